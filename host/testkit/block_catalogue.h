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

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_TESTKIT_BLOCK_CATALOGUE_H
