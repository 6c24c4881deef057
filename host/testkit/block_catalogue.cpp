#include "host/testkit/block_catalogue.h"

#include <cmath>
#include <cstring>

namespace corvantile::host {
namespace {

constexpr int kSamples = CORVANTILE_BLOCK_SAMPLES;
using Channel = int8_t[kSamples];

void Fill(Channel ch, int8_t value) {
    std::memset(ch, static_cast<unsigned char>(value), kSamples);
}

// Rising and falling by one per sample: every move is short, so every index draws five points.
void Triangle(Channel ch, int period, int phase) {
    const int half = period / 2;
    for (int k = 0; k < kSamples; ++k) {
        const int t = (k + phase) % period;
        ch[k] = static_cast<int8_t>(t < half ? t - half / 2 : period - t - half / 2);
    }
}

void ZeroBlock(SampleBlock *) {}

void SmoothBlock(SampleBlock *b) {
    Triangle(b->samples[0], 128, 0);
    Triangle(b->samples[1], 180, 37);
}

// Moves of 60 (and 30 + 30): one point per index.
void AlternatingBlock(SampleBlock *b) {
    for (int k = 0; k < kSamples; ++k) {
        b->samples[0][k] = static_cast<int8_t>(k % 2 != 0 ? -30 : 30);
        b->samples[1][k] = static_cast<int8_t>(k % 2 != 0 ? 15 : -15);
    }
}

// The single-precision horizontal step and the double-precision vertical step each decide a
// pixel here (samples 10 and 11 of channel 0, and the indices 64 before them).
void SpikePairBlock(SampleBlock *b) {
    b->samples[0][10] = -88;
    b->samples[0][11] = -50;
    b->samples[1][200] = 70;
    b->samples[1][201] = -20;
}

// Index 5 moves from 0 to -1 with a still vertical pair: on a 640-wide frame its second point is
// exactly 319 only after rounding to single precision.
void HalfStepBlock(SampleBlock *b) {
    b->samples[0][6] = -1;
    b->samples[1][300] = 1;
}

// |DX| + |DY| = 39 draws five points, 40 draws one; index 36 sees the same move vertically.
void ThresholdBlock(SampleBlock *b) {
    b->samples[0][100] = 39;
    b->samples[1][100] = 40;
}

// Pairs that wrap: sample 448 with sample 0, sample 511 with sample 63 and its successor 0.
void WrapBlock(SampleBlock *b) {
    b->samples[0][448] = 50;
    b->samples[0][0] = 20;
    b->samples[0][511] = -40;
    b->samples[0][63] = 30;
    b->samples[1][447] = -25;
    b->samples[1][511] = 12;
    b->samples[1][0] = -3;
}

// A fixed pseudo-random sequence over the whole byte range: nearly every move is long.
void NoiseBlock(SampleBlock *b) {
    uint32_t x = 0x2545F491u;
    for (int j = 0; j < CORVANTILE_BLOCK_CHANNELS; ++j)
        for (int k = 0; k < kSamples; ++k) {
            x = x * 1103515245u + 12345u;
            b->samples[j][k] = static_cast<int8_t>(static_cast<uint8_t>(x >> 16));
        }
}

void ExtremesBlock(SampleBlock *b) {
    Fill(b->samples[0], -128);
    Fill(b->samples[1], 127);
}

void SawtoothBlock(SampleBlock *b) {
    for (int k = 0; k < kSamples; ++k) {
        b->samples[0][k] = static_cast<int8_t>(static_cast<uint8_t>(k));
        b->samples[1][k] = static_cast<int8_t>(static_cast<uint8_t>(255 - k));
    }
}

const NamedBlock kBlocks[] = {
    {"zero", ZeroBlock},
    {"smooth", SmoothBlock},
    {"alternating", AlternatingBlock},
    {"spike-pair", SpikePairBlock},
    {"half-step", HalfStepBlock},
    {"threshold", ThresholdBlock},
    {"wrap", WrapBlock},
    {"noise", NoiseBlock},
    {"extremes", ExtremesBlock},
    {"sawtooth", SawtoothBlock},
};

int8_t Clamp(long v) {
    return static_cast<int8_t>(v < -128 ? -128 : v > 127 ? 127 : v);
}

}  // namespace

const NamedBlock *FixedBlocks(size_t *count) {
    *count = sizeof kBlocks / sizeof kBlocks[0];
    return kBlocks;
}

SampleBlock MakeBlock(const NamedBlock &recipe) {
    SampleBlock block;
    std::memset(&block, 0, sizeof block);
    block.header = 0xA5C3E10Fu;  // never read; a non-zero word shows if it were
    recipe.fill(&block);
    return block;
}

bool FindFixedBlock(const char *name, SampleBlock *block) {
    for (const NamedBlock &b : kBlocks)
        if (std::strcmp(b.name, name) == 0) {
            *block = MakeBlock(b);
            return true;
        }
    return false;
}

const char *BlockShapeName(BlockShape shape) {
    static const char *const kNames[] = {"zero",  "constant",    "smooth",  "walk",  "threshold",
                                         "noise", "alternating", "extreme", "spikes"};
    return kNames[static_cast<int>(shape)];
}

void FillChannel(BlockShape shape, std::mt19937 &rng, int8_t *s) {
    auto uniform = [&rng](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(rng);
    };
    switch (shape) {
        case BlockShape::kZero: std::memset(s, 0, kSamples); break;
        case BlockShape::kConstant: std::memset(s, uniform(-128, 127), kSamples); break;
        case BlockShape::kSmooth: {  // whole periods, so the wrap from 511 to 0 is smooth too
            const double amplitude = uniform(1, 70), turns = uniform(1, 8), phase = uniform(0, 511);
            for (int k = 0; k < kSamples; ++k)
                s[k] = Clamp(std::lround(
                    amplitude * std::sin(6.283185307179586 * turns * (k + phase) / kSamples)));
            break;
        }
        case BlockShape::kWalk: {  // small steps, every move short or close to it
            long v = uniform(-60, 60);
            const int step = uniform(1, 12);
            for (int k = 0; k < kSamples; ++k) {
                v += uniform(-step, step);
                v = v < -128 ? -128 : v > 127 ? 127 : v;
                s[k] = static_cast<int8_t>(v);
            }
            break;
        }
        case BlockShape::kThreshold: {  // moves around 40, where one point turns into five
            long v = 0;
            for (int k = 0; k < kSamples; ++k) {
                v = (v > 0 ? -1 : 1) * uniform(15, 24) + uniform(-3, 3);
                s[k] = Clamp(v);
            }
            break;
        }
        case BlockShape::kNoise:
            for (int k = 0; k < kSamples; ++k) s[k] = static_cast<int8_t>(uniform(-128, 127));
            break;
        case BlockShape::kAlternating: {
            const int a = uniform(1, 128);
            for (int k = 0; k < kSamples; ++k) s[k] = Clamp(k % 2 ? -a : a);
            break;
        }
        case BlockShape::kExtreme: {
            const int values[] = {-128, 127, -127, 0, -1, 1, 64, -64, 63, -63, 65, -65};
            for (int k = 0; k < kSamples; ++k) s[k] = static_cast<int8_t>(values[uniform(0, 11)]);
            break;
        }
        case BlockShape::kSpikes:
            std::memset(s, 0, kSamples);
            for (int j = uniform(1, 12); j > 0; --j)
                s[uniform(0, 511)] = static_cast<int8_t>(uniform(-128, 127));
            break;
    }
}

const char *const kSeededBlockNames[kSeededBlockKinds] = {
    "zero", "all -128", "all 127", "alternating 127/-128", "smooth", "noise"};

void FillSeededBlock(int kind, uint64_t seed, SampleBlock *block) {
    std::memset(block, 0, sizeof *block);
    SplitMix64 random(seed);
    for (int channel = 0; channel < 2; ++channel) {
        const int offset = channel * 100 + static_cast<int>(seed % 400);
        for (int k = 0; k < kSamples; ++k) {
            int value = 0;
            switch (kind) {
                case kZeroBlock: value = 0; break;
                case kLowBlock: value = -128; break;
                case kHighBlock: value = 127; break;
                case kAlternatingBlock: value = (k & 1) != 0 ? -128 : 127; break;
                case kSmoothBlock: {
                    // A triangle wave of slope 3 through -100..100: short moves that sweep across
                    // the margins (a sample of +-64 lands on the frame's edge).
                    const int t = (3 * k + offset) % 400;
                    value = t < 200 ? t - 100 : 300 - t;
                    break;
                }
                default: value = static_cast<int>(random.Next() & 0xFF) - 128; break;
            }
            block->samples[channel][k] = static_cast<int8_t>(value);
        }
    }
}

}  // namespace corvantile::host
