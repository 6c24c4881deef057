// win32_render_timing [MODULE]: the Windows module's RenderFrame, and each copy of its drawing
// loops, against the memory bound, as render_frame_bench measures the native ones, for a Windows
// process (run it under Wine here). MODULE defaults to Corvantile.svp beside the program.
//
// The module is loaded as a player loads it and reached only through QueryModule's record: that
// is the "DLL" column, on the copy the DLL picks here. The module picks one copy and reads
// nothing that could make it take another, so the program also links the module's own objects,
// compiled as for the DLL (cmake/win32-module.cmake), and times each copy this processor can run
// through them. Prints the processor, the copy the DLL takes, the copies that cannot run, then
// one line per block and frame size: the bound's fastest time per frame and each drawing's, with
// its ratio to that bound for the smooth and zero blocks and nanoseconds per computed point for
// the noisy one; then PrepareModule per call.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "color/color_model.h"
#include "corvantile/module_abi.h"
#include "draw/lag_trace.h"
#include "host/loader/module_handle.h"

namespace {

using corvantile::TracePath;
using corvantile::bench::BlockKind;
using corvantile::bench::FrameSize;
using corvantile::bench::Point;

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) /
           static_cast<double>(frequency.QuadPart);
}

__attribute__((noinline)) void Bound(uint32_t *pixels, const Point *points, size_t count) {
    for (size_t i = 0; i < count; ++i) pixels[points[i].index] |= points[i].colour;
    __asm__ volatile("" ::: "memory");
}

// What one column draws: the DLL's entry (copy kAuto) or one copy of the linked objects.
struct Drawing {
    TracePath copy;
    RenderEntry render;
    const corvantile::ChannelRamp *ramps;
};

void Draw(const Drawing &d, uint32_t *pixels, FrameSize size, const SampleBlock &block) {
    if (d.copy == TracePath::kAuto)
        d.render(pixels, size.width, size.height, size.width, &block);
    else
        corvantile::bench::DrawBothOn(d.copy, pixels, size, block, d.ramps);
}

// The fastest of many short rounds, every drawing's and the bound's taken in turn so that load
// from other processes falls on all alike. Seconds per frame.
void Time(const std::vector<Drawing> &drawings, uint32_t *pixels, FrameSize size,
          const SampleBlock &block, const std::vector<Point> &points, std::vector<double> *best,
          double *bound_best) {
    const int kRounds = 200, kFrames = 20;
    best->assign(drawings.size(), 1e9);
    *bound_best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        for (size_t d = 0; d < drawings.size(); ++d) {
            LARGE_INTEGER t0, t1;
            QueryPerformanceCounter(&t0);
            for (int i = 0; i < kFrames; ++i) Draw(drawings[d], pixels, size, block);
            QueryPerformanceCounter(&t1);
            const double s = Seconds(t0, t1) / kFrames;
            if (s < (*best)[d]) (*best)[d] = s;
        }
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        for (int i = 0; i < kFrames; ++i) Bound(pixels, points.data(), points.size());
        QueryPerformanceCounter(&t1);
        const double b = Seconds(t0, t1) / kFrames;
        if (b < *bound_best) *bound_best = b;
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 2 ||
        (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))) {
        std::fprintf(stderr, "usage: %s [MODULE]   (default: Corvantile.svp beside the program)\n",
                     argv[0]);
        return 2;
    }
    std::string path = argc == 2 ? argv[1] : "";
    if (path.empty()) {
        char self[MAX_PATH];
        const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
        path.assign(self, n);
        const size_t slash = path.find_last_of("\\/");
        path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
               "Corvantile.svp";
    }
    corvantile::host::ModuleHandle module;
    std::string error;
    if (!module.Open(path, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const ModuleRecord *record = module.record();
    corvantile::ChannelRamp ramps[2];
    corvantile::BuildChannelRamps(&ramps[0], &ramps[1]);

    std::vector<Drawing> drawings = {{TracePath::kAuto, record->render, ramps}};
    for (TracePath copy : corvantile::bench::kCopies)
        if (corvantile::TracePathAvailable(copy)) drawings.push_back({copy, nullptr, ramps});

    std::printf("%s, fastest of 200 rounds of 20 frames\n", path.c_str());
    std::printf("Processor: %s. The DLL takes the %s copy here.\n",
                corvantile::bench::ProcessorModel().c_str(),
                corvantile::TracePathName(corvantile::DefaultTracePath()));
    for (TracePath copy : corvantile::bench::kCopies)
        if (!corvantile::TracePathAvailable(copy))
            std::printf("Not run: the %s copy (%s).\n", corvantile::TracePathName(copy),
                        corvantile::bench::WhyNotRun(copy));
    std::printf("Microseconds per frame, x the bound (ns per computed point for the noisy block)\n");
    std::printf("%-7s %-10s %9s", "block", "frame", "bound");
    for (const Drawing &d : drawings)
        std::printf(" %19s", d.copy == TracePath::kAuto ? "DLL" : corvantile::TracePathName(d.copy));
    std::printf("\n");

    const FrameSize sizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};
    for (BlockKind kind : {BlockKind::kSmooth, BlockKind::kZero, BlockKind::kNoisy}) {
        const SampleBlock block = corvantile::bench::MakeBlock(kind);
        for (FrameSize size : sizes) {
            const corvantile::bench::PointList points =
                corvantile::bench::ListPoints(block, size, ramps);
            std::vector<uint32_t> replayed(static_cast<size_t>(size.width) * size.height, 0u);
            for (const Point &p : points.drawn) replayed[p.index] |= p.colour;
            std::vector<uint32_t> frame(replayed.size(), 0u);
            for (const Drawing &d : drawings) {
                std::fill(frame.begin(), frame.end(), 0u);
                Draw(d, frame.data(), size, block);
                if (frame != replayed) {
                    std::fprintf(stderr, "%s block at %dx%d: the %s drawing and the point list disagree\n",
                                 corvantile::bench::BlockName(kind), size.width, size.height,
                                 d.copy == TracePath::kAuto ? "DLL's" : corvantile::TracePathName(d.copy));
                    return 1;
                }
            }
            std::vector<double> best;
            double bound = 0;
            Time(drawings, frame.data(), size, block, points.drawn, &best, &bound);
            const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
            std::printf("%-7s %-10s %9.3f", corvantile::bench::BlockName(kind), name.c_str(), bound * 1e6);
            for (double s : best) {
                if (kind == BlockKind::kNoisy)
                    std::printf(" %8.3f %5.2f ns/pt", s * 1e6,
                                s * 1e9 / static_cast<double>(points.computed));
                else
                    std::printf(" %8.3f %6.2f x   ", s * 1e6, s / bound);
            }
            std::printf("\n");
        }
    }
    double prepare = 1e9;
    for (int round = 0; round < 50; ++round) {
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        for (int i = 0; i < 100; ++i) record->prepare();
        QueryPerformanceCounter(&t1);
        const double t = Seconds(t0, t1) / 100;
        if (t < prepare) prepare = t;
    }
    std::printf("PrepareModule: %.3f us per call\n", prepare * 1e6);
    return 0;
}
