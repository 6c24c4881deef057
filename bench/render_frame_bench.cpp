// RenderFrame and each copy of the drawing loops against their memory bound.
//
// For each block (smooth, zero, noisy) and frame size:
//   RenderFrame/<block>/<size>   both channels drawn by the module's entry, on the copy this
//                                processor takes by default;
//   Copy/<copy>/<block>/<size>   the same work on one copy (plain, avx2, avx512), for every copy
//                                this processor and system can run.
// Every iteration draws one frame and then runs the bound on the same frame: the same points
// ORed in from a precomputed list of (pixel index, colour), one entry per drawn point, the
// memory traffic alone with no arithmetic. The benchmark's time is the drawing's; the counters
// hold the fastest frame of each (fastest_us, bound_us), taken in turn so that load from other
// processes falls on both alike, and their ratio (or, for the noisy block, nanoseconds per
// computed point). After the run a summary prints the processor, the default copy, the copies
// that cannot run here, and a table of every drawing against the fastest bound of its case.
// PrepareModule is timed per call.
#include <benchmark/benchmark.h>

#include <chrono>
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

// One frame buffer per size, kept for the whole run: every drawing and its bound OR into the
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

[[noreturn]] void Fail(const Case &c, const std::string &what) {
    std::fprintf(stderr, "%s block at %dx%d: %s\n", BlockName(c.kind), c.size.width, c.size.height,
                 what.c_str());
    std::exit(2);
}

// Builds a case and checks that it is what its name says and that the bound replays exactly
// RenderFrame's points, and every copy's.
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

    std::vector<uint32_t> replayed(static_cast<size_t>(size.width) * size.height, 0u);
    for (const Point &p : c.points.drawn) replayed[p.index] |= p.colour;
    std::vector<uint32_t> rendered(replayed.size(), 0u);
    RenderFrame(rendered.data(), size.width, size.height, size.width, &c.block);
    if (rendered != replayed) Fail(c, "RenderFrame and the point list disagree");
    for (TracePath copy : kCopies) {
        if (!TracePathAvailable(copy)) continue;
        std::fill(rendered.begin(), rendered.end(), 0u);
        DrawBothOn(copy, rendered.data(), size, c.block, c.ramps);
        if (rendered != replayed)
            Fail(c,
                 std::string("the ") + TracePathName(copy) + " copy and the point list disagree");
    }
    return made;
}

__attribute__((noinline)) void Bound(uint32_t *pixels, const Point *points, size_t count) {
    for (size_t i = 0; i < count; ++i) pixels[points[i].index] |= points[i].colour;
}

// One frame drawn as RenderFrame draws it (kAuto: through the entry itself) or on one copy.
void DrawFrame(const Case &c, uint32_t *pixels, TracePath copy) {
    if (copy == TracePath::kAuto)
        RenderFrame(pixels, c.size.width, c.size.height, c.size.width, &c.block);
    else
        DrawBothOn(copy, pixels, c.size, c.block, c.ramps);
}

void BM_Frame(benchmark::State &state, const Case *c, TracePath copy) {
    using Clock = std::chrono::steady_clock;
    uint32_t *pixels = FrameFor(c->size).data();
    double fastest = 1e9, bound = 1e9;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        DrawFrame(*c, pixels, copy);
        benchmark::ClobberMemory();
        const Clock::time_point t1 = Clock::now();
        Bound(pixels, c->points.drawn.data(), c->points.drawn.size());
        benchmark::ClobberMemory();
        const Clock::time_point t2 = Clock::now();
        const double draw = std::chrono::duration<double>(t1 - t0).count();
        const double replay = std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(draw);
        fastest = draw < fastest ? draw : fastest;
        bound = replay < bound ? replay : bound;
    }
    state.counters["fastest_us"] = fastest * 1e6;
    state.counters["bound_us"] = bound * 1e6;
    if (c->kind == BlockKind::kNoisy)
        state.counters["ns_per_point"] = fastest * 1e9 / static_cast<double>(c->points.computed);
    else
        state.counters["ratio"] = fastest / bound;
}

void BM_PrepareModule(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(PrepareModule());
}

std::string CaseName(const Case &c) {
    return std::string(BlockName(c.kind)) + "/" + std::to_string(c.size.width) + "x" +
           std::to_string(c.size.height);
}

std::string DrawingName(TracePath copy) {
    return copy == TracePath::kAuto ? std::string("RenderFrame")
                                    : std::string("Copy/") + TracePathName(copy);
}

// Prints as the console reporter does and keeps, per benchmark, the fastest frames seen in any
// of its runs (repetitions included).
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    struct Fastest {
        double frame_us = 0, bound_us = 0;
    };
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            if (run.run_name.function_name == "PrepareModule") {
                const double us = run.real_accumulated_time * 1e6 / static_cast<double>(run.iterations);
                if (prepare_us_ == 0 || us < prepare_us_) prepare_us_ = us;
            }
            auto frame = run.counters.find("fastest_us"), bound = run.counters.find("bound_us");
            if (frame == run.counters.end() || bound == run.counters.end()) continue;
            Fastest &f = fastest_[run.run_name.function_name];
            if (f.frame_us == 0 || frame->second.value < f.frame_us) f.frame_us = frame->second.value;
            if (f.bound_us == 0 || bound->second.value < f.bound_us) f.bound_us = bound->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double PrepareUs() const { return prepare_us_; }
    Fastest Of(const std::string &name) const {
        auto it = fastest_.find(name);
        return it == fastest_.end() ? Fastest() : it->second;
    }

  private:
    std::map<std::string, Fastest> fastest_;
    double prepare_us_ = 0;
};

}  // namespace
}  // namespace corvantile::bench

int main(int argc, char **argv) {
    using namespace corvantile::bench;
    using corvantile::TracePath;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;

    PrepareModule();
    std::vector<TracePath> drawings = {TracePath::kAuto};
    for (TracePath copy : kCopies)
        if (corvantile::TracePathAvailable(copy)) drawings.push_back(copy);
    std::vector<std::unique_ptr<Case>> cases;
    for (BlockKind kind : kBlocks) {
        for (FrameSize size : kSizes) {
            cases.push_back(Setup(kind, size));
            const Case *c = cases.back().get();
            for (TracePath drawing : drawings)
                benchmark::RegisterBenchmark((DrawingName(drawing) + "/" + CaseName(*c)).c_str(),
                                             BM_Frame, c, drawing)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseManualTime();
        }
    }
    benchmark::RegisterBenchmark("PrepareModule", BM_PrepareModule)->Unit(benchmark::kMicrosecond);

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nProcessor: %s. RenderFrame takes the %s copy here.\n", ProcessorModel().c_str(),
                corvantile::TracePathName(corvantile::DefaultTracePath()));
    for (TracePath copy : kCopies)
        if (!corvantile::TracePathAvailable(copy))
            std::printf("Not run: the %s copy (%s).\n", corvantile::TracePathName(copy),
                        WhyNotRun(copy));
    std::printf(
        "Fastest frames in microseconds, each against the fastest bound of its case (x the bound;\n"
        "ns per computed point for the noisy block). A drawing left out by --benchmark_filter\n"
        "prints a dash.\n");
    std::printf("%-7s %-10s %9s", "block", "frame", "bound");
    for (TracePath drawing : drawings) std::printf(" %19s", DrawingName(drawing).c_str());
    std::printf("\n");
    for (const auto &c : cases) {
        double bound = 0;
        for (TracePath drawing : drawings) {
            const double b = reporter.Of(DrawingName(drawing) + "/" + CaseName(*c)).bound_us;
            if (b > 0 && (bound == 0 || b < bound)) bound = b;
        }
        if (bound == 0) continue;  // filtered out
        const std::string frame = std::to_string(c->size.width) + "x" + std::to_string(c->size.height);
        std::printf("%-7s %-10s %9.3f", BlockName(c->kind), frame.c_str(), bound);
        for (TracePath drawing : drawings) {
            const double us = reporter.Of(DrawingName(drawing) + "/" + CaseName(*c)).frame_us;
            if (us == 0)
                std::printf(" %19s", "-");
            else if (c->kind == BlockKind::kNoisy)
                std::printf(" %8.3f %5.2f ns/pt", us,
                            us * 1e3 / static_cast<double>(c->points.computed));
            else
                std::printf(" %8.3f %6.2f x   ", us, us / bound);
        }
        std::printf("\n");
    }
    if (reporter.PrepareUs() > 0) std::printf("PrepareModule: %.3f us per call\n", reporter.PrepareUs());
    return 0;
}
