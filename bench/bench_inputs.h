// The sample blocks the drawing benchmarks run on and the list of points their bound replays,
// shared by the benchmark, the Windows timing program and the one-frame program measured under
// callgrind, so all count the same work.
#ifndef CORVANTILE_BENCH_BENCH_INPUTS_H
#define CORVANTILE_BENCH_BENCH_INPUTS_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

#include "color/color_model.h"
#include "corvantile/module_abi.h"
#include "draw/lag_trace.h"
#include "host/testkit/block_catalogue.h"

namespace corvantile::bench {

enum class BlockKind { kSmooth, kZero, kNoisy };

inline const char *BlockName(BlockKind kind) {
    switch (kind) {
        case BlockKind::kSmooth: return "smooth";
        case BlockKind::kZero: return "zero";
        case BlockKind::kNoisy: return "noisy";
    }
    return "?";
}

// The blocks of the shared catalogue (host/testkit/block_catalogue.h):
// smooth: triangles of amplitude 32 and 45, so every index (the wrap from 511 to 0 included)
//         moves by one unit and draws five points, all inside any frame of 640 x 480 or larger;
// zero:   every point of both channels on the centre pixel;
// noisy:  the catalogue's noise, a fixed pseudo-random sequence over the whole byte range:
//         nearly every move is long (one point per index) and most points fall outside.
inline SampleBlock MakeBlock(BlockKind kind) {
    SampleBlock block;
    std::memset(&block, 0, sizeof block);
    host::FindFixedBlock(kind == BlockKind::kNoisy ? "noise" : BlockName(kind), &block);
    return block;
}

struct FrameSize {
    int32_t width, height;
};

struct Point {
    ptrdiff_t index;
    uint32_t colour;
};

struct PointList {
    std::vector<Point> drawn;  // one entry per point ORed into the frame, in drawing order
    long computed = 0;         // points computed, inside the frame or not
};

// The drawing rules once more, listing the points instead of drawing them: the bound replays
// the list. The programs check that it ORs in exactly what RenderFrame draws.
inline PointList ListPoints(const SampleBlock &block, FrameSize size, const ChannelRamp ramps[2]) {
    PointList list;
    const int32_t width = size.width, height = size.height;
    for (int channel = 0; channel < 2; ++channel) {
        const int8_t *s = block.samples[channel];
        for (int n = 0; n < 512; ++n) {
            const int m = n + CORVANTILE_LAG_OFFSET;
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

// The copies of the drawing loops, in the order the programs list them.
inline constexpr TracePath kCopies[] = {TracePath::kPlain, TracePath::kAvx2, TracePath::kAvx512};

// Why a copy does not run here, for the programs' summaries.
inline const char *WhyNotRun(TracePath copy) {
    if (PathRunsOn(copy, ReadProcessorFeatures())) return "this build leaves it out";
    return copy == TracePath::kAvx512
               ? "this processor or system lacks AVX-512 F, DQ, VL or BW, or does not "
                 "save the opmask and ZMM registers"
               : "this processor or system lacks AVX2, or does not save the AVX registers";
}

// Both channels drawn as RenderFrame draws them, on one copy.
inline void DrawBothOn(TracePath copy, uint32_t *pixels, FrameSize size, const SampleBlock &block,
                       const ChannelRamp ramps[2]) {
    for (int channel = 0; channel < 2; ++channel)
        PlotLagTraceOn(copy, pixels, size.width, size.height, size.width, block.samples[channel],
                       &ramps[channel]);
}

// The processor's name as cpuid gives it, or "unknown".
inline std::string ProcessorModel() {
    std::string name;
#if defined(__i386__) || defined(__x86_64__)
    unsigned words[12] = {};
    if (__get_cpuid_max(0x80000000u, nullptr) >= 0x80000004u) {
        for (unsigned leaf = 0; leaf < 3; ++leaf)
            __get_cpuid(0x80000002u + leaf, &words[4 * leaf], &words[4 * leaf + 1],
                        &words[4 * leaf + 2], &words[4 * leaf + 3]);
        char text[sizeof words + 1] = {};
        std::memcpy(text, words, sizeof words);
        name = text;
        while (!name.empty() && name.back() == ' ') name.pop_back();
        while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    }
#endif
    return name.empty() ? "unknown" : name;
}

}  // namespace corvantile::bench

#endif  // CORVANTILE_BENCH_BENCH_INPUTS_H
