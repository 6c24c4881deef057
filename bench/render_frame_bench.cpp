// RenderFrame against its memory bound.
//
// For each block (smooth, zero, noisy) and frame size, two benchmarks on the same frame:
//   RenderFrame/<block>/<size>  both channels drawn by the module's entry;
//   Bound/<block>/<size>        the same points ORed in from a precomputed list of
//                               (pixel index, colour), one entry per drawn point: the cost of
//                               the memory traffic alone, with no arithmetic.
//   PlainPath/<block>/<size>    RenderFrame's work on the path of processors without AVX2.
// After the run a summary prints RenderFrame / Bound for the smooth and zero blocks and the
// nanoseconds per computed point for the noisy one, for both paths. PrepareModule is timed per
// call.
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
#include "draw/lag_trace.h"
#include "plugin/module_record.h"

namespace corvantile::bench {
namespace {

const FrameSize kSizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};
const BlockKind kBlocks[] = {BlockKind::kSmooth, BlockKind::kZero, BlockKind::kNoisy};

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
    ChannelRamp ramps[2];  // the module's, as PrepareModule builds them
};

[[noreturn]] void Fail(const Case &c, const char *what) {
    std::fprintf(stderr, "%s block at %dx%d: %s\n", BlockName(c.kind), c.size.width, c.size.height, what);
    std::exit(2);
}

// Builds a case and checks that it is what its name says and that the bound replays exactly
// RenderFrame's points, and the plain path's.
std::unique_ptr<Case> Setup(BlockKind kind, FrameSize size) {
    std::unique_ptr<Case> made(new Case{kind, size, MakeBlock(kind), {}, {}});
    Case &c = *made;
    BuildChannelRamps(&c.ramps[0], &c.ramps[1]);
    c.points = ListPoints(c.block, size, c.ramps);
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
    std::vector<uint32_t> plain(rendered.size(), 0u), replayed(rendered.size(), 0u);
    RenderFrame(rendered.data(), size.width, size.height, size.width, &c.block);
    for (int channel = 0; channel < 2; ++channel)
        PlotLagTraceOn(TracePath::kPlain, plain.data(), size.width, size.height, size.width, &c.block,
                       channel, &c.ramps[channel]);
    for (const Point &p : c.points.drawn) replayed[p.index] |= p.colour;
    if (rendered != replayed || plain != replayed) Fail(c, "RenderFrame and the point list disagree");
    return made;
}

void BM_RenderFrame(benchmark::State &state, const Case *c) {
    std::vector<uint32_t> &frame = FrameFor(c->size);
    for (auto _ : state) {
        RenderFrame(frame.data(), c->size.width, c->size.height, c->size.width, &c->block);
        benchmark::ClobberMemory();
    }
    state.counters["points"] = static_cast<double>(c->points.computed);
}

// RenderFrame's work on the path for processors without AVX2 (SSE2 on x86), whatever this one has.
void BM_PlainPath(benchmark::State &state, const Case *c) {
    std::vector<uint32_t> &frame = FrameFor(c->size);
    for (auto _ : state) {
        for (int channel = 0; channel < 2; ++channel)
            PlotLagTraceOn(TracePath::kPlain, frame.data(), c->size.width, c->size.height, c->size.width,
                           &c->block, channel, &c->ramps[channel]);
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
    std::vector<std::unique_ptr<Case>> cases;
    for (BlockKind kind : kBlocks) {
        for (FrameSize size : kSizes) {
            cases.push_back(Setup(kind, size));
            const Case *c = cases.back().get();
            benchmark::RegisterBenchmark(CaseName("RenderFrame", *c).c_str(), BM_RenderFrame, c)
                ->Unit(benchmark::kMicrosecond)
                ->ComputeStatistics("min", Fastest);
            benchmark::RegisterBenchmark(CaseName("PlainPath", *c).c_str(), BM_PlainPath, c)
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

    using corvantile::TracePath;
    const bool wide = corvantile::TracePathAvailable(TracePath::kWide);
    std::printf("\nRenderFrame against its bound, fastest repetition of each. RenderFrame runs on the %s\n"
                "path here; \"plain\" is the path of processors without AVX2.\n",
                wide ? "AVX2" : "plain");
    std::printf("%-7s %-10s %9s %15s %6s %9s %9s %6s %9s\n", "block", "frame", "bound us",
                "RenderFrame us", "ratio", "ns/point", "plain us", "ratio", "ns/point");
    for (const auto &c : cases) {
        const double render = reporter.Ns(CaseName("RenderFrame", *c));
        const double plain = reporter.Ns(CaseName("PlainPath", *c));
        const double bound = reporter.Ns(CaseName("Bound", *c));
        if (render == 0 || plain == 0 || bound == 0) continue;  // filtered out
        const std::string frame = std::to_string(c->size.width) + "x" + std::to_string(c->size.height);
        const double points = static_cast<double>(c->points.computed);
        if (c->kind == BlockKind::kNoisy)
            std::printf("%-7s %-10s %9.3f %15.3f %6s %9.3f %9.3f %6s %9.3f\n", BlockName(c->kind),
                        frame.c_str(), bound / 1e3, render / 1e3, "-", render / points, plain / 1e3, "-",
                        plain / points);
        else
            std::printf("%-7s %-10s %9.3f %15.3f %6.2f %9s %9.3f %6.2f %9s\n", BlockName(c->kind),
                        frame.c_str(), bound / 1e3, render / 1e3, render / bound, "-", plain / 1e3,
                        plain / bound, "-");
    }
    const double prepare = reporter.Ns("PrepareModule");
    if (prepare > 0) std::printf("PrepareModule: %.3f us per call\n", prepare / 1e3);
    return 0;
}
