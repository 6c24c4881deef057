// The sample blocks the drawing benchmarks run on, shared by the benchmark and the one-frame
// program measured under callgrind, so both count the same work.
#ifndef CORVANTILE_BENCH_BENCH_INPUTS_H
#define CORVANTILE_BENCH_BENCH_INPUTS_H

#include <cmath>
#include <cstdint>
#include <cstring>

#include "plugin/module_record.h"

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

// smooth: slow sines of amplitude 50 and 45, whole periods over the block, so every index
//         (the wrap from 511 to 0 included) moves by a few units and draws five points, all
//         inside any frame of 640 x 480 or larger;
// zero:   every point of both channels on the centre pixel;
// noisy:  a fixed pseudo-random sequence over the whole byte range: nearly every move is
//         long (one point per index) and most points fall outside the frame.
inline SampleBlock MakeBlock(BlockKind kind) {
    SampleBlock block;
    std::memset(&block, 0, sizeof block);
    const double kTurn = 6.283185307179586;
    uint32_t state = 0x2545F491u;
    for (int k = 0; k < 512; ++k) {
        switch (kind) {
            case BlockKind::kSmooth:
                block.samples[0][k] = static_cast<int8_t>(std::lround(50.0 * std::sin(kTurn * 3 * k / 512)));
                block.samples[1][k] = static_cast<int8_t>(std::lround(45.0 * std::cos(kTurn * 5 * k / 512)));
                break;
            case BlockKind::kZero:
                break;
            case BlockKind::kNoisy:
                for (int channel = 0; channel < 2; ++channel) {
                    state ^= state << 13;
                    state ^= state >> 17;
                    state ^= state << 5;
                    block.samples[channel][k] = static_cast<int8_t>(state >> 24);
                }
                break;
        }
    }
    return block;
}

}  // namespace corvantile::bench

#endif  // CORVANTILE_BENCH_BENCH_INPUTS_H
