// win32_render_timing [MODULE]: the Windows module's RenderFrame against its memory bound, as
// render_frame_bench measures the native one, for a Windows process (run it under Wine here).
// MODULE defaults to Corvantile.svp beside the program. The module is loaded as a player loads
// it and reached only through QueryModule's record. Prints one line per block and frame size:
// RenderFrame's and the bound's fastest time per frame, their ratio for the smooth and zero
// blocks, nanoseconds per computed point for the noisy one; then PrepareModule per call.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_inputs.h"
#include "color/color_model.h"
#include "corvantile/module_abi.h"
#include "host/loader/module_loader.h"

namespace {

using corvantile::bench::BlockKind;
using corvantile::bench::FrameSize;
using corvantile::bench::Point;

double Seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(frequency.QuadPart);
}

__attribute__((noinline)) void Bound(uint32_t *pixels, const Point *points, size_t count) {
    for (size_t i = 0; i < count; ++i) pixels[points[i].index] |= points[i].colour;
    __asm__ volatile("" ::: "memory");
}

// The fastest of many short rounds, RenderFrame's and the bound's taken in turn so that load
// from other processes falls on both alike. Seconds per frame.
void Time(RenderEntry render, uint32_t *pixels, FrameSize size, const SampleBlock *block,
          const std::vector<Point> &points, double *render_best, double *bound_best) {
    const int kRounds = 200, kFrames = 20;
    *render_best = *bound_best = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        LARGE_INTEGER t0, t1, t2;
        QueryPerformanceCounter(&t0);
        for (int i = 0; i < kFrames; ++i) render(pixels, size.width, size.height, size.width, block);
        QueryPerformanceCounter(&t1);
        for (int i = 0; i < kFrames; ++i) Bound(pixels, points.data(), points.size());
        QueryPerformanceCounter(&t2);
        const double r = Seconds(t0, t1) / kFrames, b = Seconds(t1, t2) / kFrames;
        if (r < *render_best) *render_best = r;
        if (b < *bound_best) *bound_best = b;
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 2 || (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h"))) {
        std::fprintf(stderr, "usage: %s [MODULE]   (default: Corvantile.svp beside the program)\n", argv[0]);
        return 2;
    }
    std::string path = argc == 2 ? argv[1] : "";
    if (path.empty()) {
        char self[MAX_PATH];
        const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
        path.assign(self, n);
        const size_t slash = path.find_last_of("\\/");
        path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "Corvantile.svp";
    }
    corvantile::host::LoadedModule module;
    std::string error;
    if (!corvantile::host::LoadModule(path, &module, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const ModuleRecord *record = module.record;
    record->prepare();
    corvantile::ChannelRamp ramps[2];
    corvantile::BuildChannelRamps(&ramps[0], &ramps[1]);

    std::printf("%s, fastest of 200 rounds of 20 frames\n", path.c_str());
    std::printf("%-7s %-10s %9s %15s %6s %9s\n", "block", "frame", "bound us", "RenderFrame us", "ratio",
                "ns/point");
    const FrameSize sizes[] = {{640, 480}, {1920, 1080}, {3840, 2160}};
    for (BlockKind kind : {BlockKind::kSmooth, BlockKind::kZero, BlockKind::kNoisy}) {
        const SampleBlock block = corvantile::bench::MakeBlock(kind);
        for (FrameSize size : sizes) {
            const corvantile::bench::PointList points = corvantile::bench::ListPoints(block, size, ramps);
            std::vector<uint32_t> frame(static_cast<size_t>(size.width) * size.height, 0u);
            std::vector<uint32_t> replayed(frame.size(), 0u);
            record->render(frame.data(), size.width, size.height, size.width, &block);
            for (const Point &p : points.drawn) replayed[p.index] |= p.colour;
            if (frame != replayed) {
                std::fprintf(stderr, "%s block at %dx%d: the module and the point list disagree\n",
                             corvantile::bench::BlockName(kind), size.width, size.height);
                return 1;
            }
            double render = 0, bound = 0;
            Time(record->render, frame.data(), size, &block, points.drawn, &render, &bound);
            const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
            if (kind == BlockKind::kNoisy)
                std::printf("%-7s %-10s %9.3f %15.3f %6s %9.3f\n", corvantile::bench::BlockName(kind),
                            name.c_str(), bound * 1e6, render * 1e6, "-",
                            render * 1e9 / static_cast<double>(points.computed));
            else
                std::printf("%-7s %-10s %9.3f %15.3f %6.2f %9s\n", corvantile::bench::BlockName(kind),
                            name.c_str(), bound * 1e6, render * 1e6, render / bound, "-");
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
    corvantile::host::UnloadModule(&module);
    return 0;
}
