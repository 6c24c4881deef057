// RenderFrame against its memory bound.
//
// For each block (smooth, zero, noisy) and frame size, two benchmarks on the same frame:
//   RenderFrame/<block>/<size>  both channels drawn by the module's entry;
//   Bound/<block>/<size>        the same points ORed in from a precomputed list of
//                               (pixel index, colour), one entry per drawn point: the cost of
//                               the memory traffic alone, with no arithmetic.
// After the run a summary prints RenderFrame / Bound for the smooth and zero blocks and the
// nanoseconds per computed point for the noisy one. PrepareModule is timed per call.
//
// Without --benchmark_repetitions each benchmark runs 5 times for 0.1 s and the summary uses the
// fastest repetition, which load from other processes disturbs least; only the aggregates are
// printed per benchmark.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "color/color_model.h"
#include "plugin/module_record.h"

namespace corvantile::bench {
namespace {

struct FrameSize {
    int32_t width, height;
};

const FrameSize kSizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};
const BlockKind kBlocks[] = {BlockKind::kSmooth, BlockKind::kZero, BlockKind::kNoisy};

struct Point {
    ptrdiff_t index;
    uint32_t colour;
};

struct PointList {
    std::vector<Point> drawn;  // one entry per point ORed into the frame, in drawing order
    long computed = 0;         // points computed, inside the frame or not
};

// The drawing rules once more, listing the points instead of drawing them. Setup() checks that
// the list ORs in exactly what RenderFrame draws.
PointList ListPoints(const SampleBlock &block, FrameSize size, const ChannelRamp ramps[2]) {
    PointList list;
    const int32_t width = size.width, height = size.height;
    for (int channel = 0; channel < 2; ++channel) {
        const int8_t *s = block.samples[channel];
        for (int n = 0; n < 512; ++n) {
            const int m = n + LagOffset;
            const float x0 = s[n], dx = static_cast<float>(s[(n + 1) & 511] - s[n]);
            const float y0 = s[m & 511], dy = static_cast<float>(s[(m + 1) & 511] - s[m & 511]);
            const int steps = std::abs(static_cast<int>(dx)) + std::abs(static_cast<int>(dy)) < 40 ? 5 : 1;
            const float mx = static_cast<float>(dx * (1.0 / steps));
            const double my = (1.0 / steps) * dy;
            for (double k = 0; k < steps; k += 1) {
                const float px = static_cast<float>(((x0 + mx * k) * width) * 0.0078125 + width / 2);
                const float py = static_cast<float>(((y0 + my * k) * height) * 0.0078125 + height / 2);
                ++list.computed;
                if (px > 3 && px < width - 3.0 && py > 3 && py < height - 3.0)
                    list.drawn.push_back({static_cast<ptrdiff_t>(static_cast<int32_t>(py)) * width +
                                              static_cast<int32_t>(px),
                                          ramps[channel].entries[n]});
            }
        }
    }
    return list;
}

// One frame buffer per size, kept for the whole run: RenderFrame and its bound OR into the
// same memory.
std::vector<uint32_t> &FrameFor(FrameSize size) {
    static std::map<long, std::unique_ptr<std::vector<uint32_t>>> frames;
    std::unique_ptr<std::vector<uint32_t>> &frame = frames[size.width * 100000L + size.height];
    if (!frame) frame.reset(new std::vector<uint32_t>(static_cast<size_t>(size.width) * size.height, 0u));
    return *frame;
}

struct Case {
    BlockKind kind;
    FrameSize size;
    SampleBlock block;
    PointList points;
};

[[noreturn]] void Fail(const Case &c, const char *what) {
    std::fprintf(stderr, "%s block at %dx%d: %s\n", BlockName(c.kind), c.size.width, c.size.height, what);
    std::exit(2);
}

// Builds a case and checks that it is what its name says and that the bound replays exactly
// RenderFrame's points.
Case Setup(BlockKind kind, FrameSize size, const ChannelRamp ramps[2]) {
    Case c{kind, size, MakeBlock(kind), {}};
    c.points = ListPoints(c.block, size, ramps);
    const size_t drawn = c.points.drawn.size();
    if (kind == BlockKind::kSmooth && (c.points.computed != 5120 || drawn != 5120))
        Fail(c, "does not draw five points per index, all inside");
    if (kind == BlockKind::kZero) {
        for (const Point &p : c.points.drawn)
            if (p.index != c.points.drawn[0].index) Fail(c, "does not draw on one pixel");
        if (drawn != 5120) Fail(c, "does not draw five points per index");
    }
    if (kind == BlockKind::kNoisy && (c.points.computed > 1280 || 2 * drawn > 1024))
        Fail(c, "draws too many points, or too many inside");

    std::vector<uint32_t> rendered(static_cast<size_t>(size.width) * size.height, 0u);
    std::vector<uint32_t> replayed(rendered.size(), 0u);
    RenderFrame(rendered.data(), size.width, size.height, size.width, &c.block);
    for (const Point &p : c.points.drawn) replayed[p.index] |= p.colour;
    if (rendered != replayed) Fail(c, "RenderFrame and the point list disagree");
    return c;
}

void BM_RenderFrame(benchmark::State &state, const Case *c) {
    std::vector<uint32_t> &frame = FrameFor(c->size);
    for (auto _ : state) {
        RenderFrame(frame.data(), c->size.width, c->size.height, c->size.width, &c->block);
        benchmark::ClobberMemory();
    }
    state.counters["points"] = static_cast<double>(c->points.computed);
}

void BM_Bound(benchmark::State &state, const Case *c) {
    std::vector<uint32_t> &frame = FrameFor(c->size);
    uint32_t *pixels = frame.data();
    const Point *points = c->points.drawn.data();
    const size_t count = c->points.drawn.size();
    for (auto _ : state) {
        benchmark::DoNotOptimize(pixels);
        for (size_t i = 0; i < count; ++i) pixels[points[i].index] |= points[i].colour;
        benchmark::ClobberMemory();
    }
    state.counters["points"] = static_cast<double>(count);
}

void BM_PrepareModule(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(PrepareModule());
}

std::string CaseName(const char *what, const Case &c) {
    return std::string(what) + "/" + BlockName(c.kind) + "/" + std::to_string(c.size.width) + "x" +
           std::to_string(c.size.height);
}

double Fastest(const std::vector<double> &v) {
    double best = v.empty() ? 0 : v[0];
    for (double x : v) best = x < best ? x : best;
    return best;
}

// Prints as the console reporter does and keeps each benchmark's fastest repetition (ns): the
// "min" aggregate when repetitions are on, else the fastest single run.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
            if (run.run_type == Run::RT_Iteration) runs_[run.run_name.function_name].push_back(ns);
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                min_[run.run_name.function_name] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double Ns(const std::string &name) const {
        auto min = min_.find(name);
        if (min != min_.end()) return min->second;
        auto it = runs_.find(name);
        return it == runs_.end() ? 0 : Fastest(it->second);
    }

  private:
    std::map<std::string, std::vector<double>> runs_;
    std::map<std::string, double> min_;
};

}  // namespace
}  // namespace corvantile::bench

int main(int argc, char **argv) {
    using namespace corvantile::bench;
    std::vector<char *> args(argv, argv + argc);
    bool repetitions_given = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) repetitions_given = true;
    char repetitions[] = "--benchmark_repetitions=5";
    char min_time[] = "--benchmark_min_time=0.1";
    char aggregates_only[] = "--benchmark_display_aggregates_only=true";
    if (!repetitions_given) {
        args.insert(args.begin() + 1, {repetitions, min_time, aggregates_only});
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;

    PrepareModule();
    corvantile::ChannelRamp ramps[2];
    corvantile::BuildChannelRamps(&ramps[0], &ramps[1]);

    std::vector<std::unique_ptr<Case>> cases;
    for (BlockKind kind : kBlocks) {
        for (FrameSize size : kSizes) {
            cases.emplace_back(new Case(Setup(kind, size, ramps)));
            const Case *c = cases.back().get();
            benchmark::RegisterBenchmark(CaseName("RenderFrame", *c).c_str(), BM_RenderFrame, c)
                ->Unit(benchmark::kMicrosecond)
                ->ComputeStatistics("min", Fastest);
            benchmark::RegisterBenchmark(CaseName("Bound", *c).c_str(), BM_Bound, c)
                ->Unit(benchmark::kMicrosecond)
                ->ComputeStatistics("min", Fastest);
        }
    }
    benchmark::RegisterBenchmark("PrepareModule", BM_PrepareModule)
        ->Unit(benchmark::kMicrosecond)
        ->ComputeStatistics("min", Fastest);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nRenderFrame against its bound (fastest repetition of each):\n");
    std::printf("%-7s %-10s %14s %12s %8s %14s\n", "block", "frame", "RenderFrame us", "bound us",
                "ratio", "ns/point");
    for (const auto &c : cases) {
        const double render = reporter.Ns(CaseName("RenderFrame", *c));
        const double bound = reporter.Ns(CaseName("Bound", *c));
        if (render == 0) continue;  // filtered out
        const std::string frame = std::to_string(c->size.width) + "x" + std::to_string(c->size.height);
        if (c->kind == BlockKind::kNoisy)
            std::printf("%-7s %-10s %14.3f %12.3f %8s %14.3f\n", BlockName(c->kind), frame.c_str(),
                        render / 1e3, bound / 1e3, "-", render / static_cast<double>(c->points.computed));
        else
            std::printf("%-7s %-10s %14.3f %12.3f %8.2f %14s\n", BlockName(c->kind), frame.c_str(),
                        render / 1e3, bound / 1e3, bound > 0 ? render / bound : 0.0, "-");
    }
    const double prepare = reporter.Ns("PrepareModule");
    if (prepare > 0) std::printf("PrepareModule: %.3f us per call\n", prepare / 1e3);
    return 0;
}
