// The sample blocks every driver of a module draws with: a fixed list of named blocks, built
// with integer arithmetic only so that every platform hands a module the same bytes (digests of
// two builds compare line by line), and seeded shapes for the exhaustive comparisons.
#ifndef CORVANTILE_HOST_TESTKIT_BLOCK_CATALOGUE_H
#define CORVANTILE_HOST_TESTKIT_BLOCK_CATALOGUE_H

#include <cstddef>
#include <cstdint>
#include <random>

#include "corvantile/module_abi.h"

namespace corvantile::host {

struct NamedBlock {
    const char *name;                  // no white space: "zero", "smooth", ...
    void (*fill)(SampleBlock *block);  // fills a zeroed block
};

// zero, smooth (every index five points), alternating (every index one point), spike-pair,
// half-step, threshold (39 and 40), wrap (448 with 0, 511 with 63), noise, extremes, sawtooth.
const NamedBlock *FixedBlocks(size_t *count);
// The fixed block of that name; false when there is none.
bool FindFixedBlock(const char *name, SampleBlock *block);
// The block a recipe fills, its header set to a non-zero word no module may read.
SampleBlock MakeBlock(const NamedBlock &recipe);

// Shapes of one channel for seeded comparisons. The same seed gives the same samples with the
// same standard library; across platforms only the fixed blocks are guaranteed identical.
enum class BlockShape {
    kZero,
    kConstant,
    kSmooth,
    kWalk,
    kThreshold,
    kNoise,
    kAlternating,
    kExtreme,
    kSpikes
};
inline constexpr BlockShape kBlockShapes[] = {
    BlockShape::kZero,        BlockShape::kConstant,  BlockShape::kSmooth,
    BlockShape::kWalk,        BlockShape::kThreshold, BlockShape::kNoise,
    BlockShape::kAlternating, BlockShape::kExtreme,   BlockShape::kSpikes};
const char *BlockShapeName(BlockShape shape);
// Fills one channel's CORVANTILE_BLOCK_SAMPLES samples from rng.
void FillChannel(BlockShape shape, std::mt19937 &rng, int8_t *samples);

// splitmix64: the same numbers for a seed on every platform and standard library.
class SplitMix64 {
  public:
    explicit SplitMix64(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n - 1
    int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint64_t>(n)); }

  private:
    uint64_t state_;
};

// Blocks from a seed, the same bytes for a seed on every platform: the validator's battery, a
// new one with every seed. The names are what its reports print.
enum SeededBlockKind {
    kZeroBlock,
    kLowBlock,
    kHighBlock,
    kAlternatingBlock,
    kSmoothBlock,
    kNoiseBlock
};
inline constexpr int kSeededBlockKinds = 6;
extern const char *const kSeededBlockNames[kSeededBlockKinds];
void FillSeededBlock(int kind, uint64_t seed, SampleBlock *block);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_TESTKIT_BLOCK_CATALOGUE_H
