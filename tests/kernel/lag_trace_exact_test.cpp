// The drawing code against the plain reference written point by point from the drawing rules:
// identical frames, bit for bit, on thousands of seeded blocks and frame geometries.
#include "draw/lag_trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/testkit/block_catalogue.h"
#include "tests/kernel/lag_trace_rules.h"

namespace corvantile {
namespace {

using host::BlockShape;
using host::BlockShapeName;
using host::FillChannel;
using Shape = BlockShape;
constexpr const BlockShape (&kShapes)[9] = host::kBlockShapes;

struct Geometry {
    int32_t width, height, pitch;  // a negative pitch puts the pointer on the last row of memory
};

std::string Describe(Geometry g, const char *shape, uint32_t seed) {
    return std::to_string(g.width) + "x" + std::to_string(g.height) + " pitch " + std::to_string(g.pitch) +
           ", " + shape + " block, seed " + std::to_string(seed);
}

const TracePath kPaths[] = {TracePath::kAuto, TracePath::kPlain, TracePath::kWide, TracePath::kLargeFrame};
const char *const kPathNames[] = {"auto", "plain", "wide", "large-frame"};

// Draws both channels with the reference and, on every path this machine runs, with the drawing
// code, each into its own copy of the same non-blank frame with guard words on both sides, and
// compares every word.
::testing::AssertionResult SameDrawing(const SampleBlock &block, Geometry g, const ChannelRamp ramps[2],
                                       uint32_t fill_seed) {
    const size_t guard = 64;
    const size_t span = g.height > 0 ? static_cast<size_t>(g.height - 1) * static_cast<size_t>(std::abs(g.pitch)) +
                                           static_cast<size_t>(g.width)
                                     : 0;
    // Kept between calls: allocating and faulting in fresh frames would cost more than drawing.
    static std::vector<uint32_t> before, plain, fast;
    before.resize(span + 2 * guard);
    uint32_t x = fill_seed | 1u;
    for (uint32_t &word : before) {  // sparse bits, so ORed colours still change most words
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        word = x & 0x01010101u;
    }
    const size_t origin = guard + (g.pitch < 0 ? span - static_cast<size_t>(g.width) : 0);
    plain = before;
    for (int channel = 0; channel < 2; ++channel) {
        const int32_t b = rules::PlotLagTrace(plain.data() + origin, g.width, g.height, g.pitch, &block,
                                              channel, &ramps[channel]);
        if (b != 1) return ::testing::AssertionFailure() << "the reference returned " << b;
    }
    for (size_t p = 0; p < sizeof kPaths / sizeof kPaths[0]; ++p) {
        if (!TracePathAvailable(kPaths[p])) continue;
        fast = before;
        for (int channel = 0; channel < 2; ++channel) {
            const int32_t a = PlotLagTraceOn(kPaths[p], fast.data() + origin, g.width, g.height, g.pitch,
                                             block.samples[channel], &ramps[channel]);
            if (a != 1) return ::testing::AssertionFailure() << kPathNames[p] << " path returned " << a;
        }
        if (std::memcmp(fast.data(), plain.data(), fast.size() * sizeof fast[0]) == 0) continue;
        for (size_t i = 0; i < fast.size(); ++i) {
            if (fast[i] != plain[i]) {
                const ptrdiff_t offset = static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(origin);
                return ::testing::AssertionFailure()
                       << kPathNames[p] << " path, word " << offset << " from the pointer: drawn 0x"
                       << std::hex << fast[i] << ", reference 0x" << plain[i];
            }
        }
    }
    return ::testing::AssertionSuccess();
}

ChannelRamp RandomRamp(std::mt19937 &rng) {
    ChannelRamp ramp;
    for (RgbWord &entry : ramp.entries) entry = static_cast<RgbWord>(rng());
    return ramp;
}

// The pitch variants of one size: packed, padded, overlapping rows, and both mirrored.
std::vector<int32_t> Pitches(int32_t width, std::mt19937 &rng) {
    const int32_t pad = std::uniform_int_distribution<int32_t>(1, 40)(rng);
    return {width, width + pad, -width, -(width + pad), width / 2};
}

TEST(LagTraceExact, SeededBlocksAndGeometries) {
    int failures = 0;
    for (uint32_t seed = 1; seed <= 3000 && failures < 5; ++seed) {
        std::mt19937 rng(seed);
        auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const Shape shape = kShapes[uniform(0, 8)];
        SampleBlock block;
        block.header = static_cast<uint32_t>(rng());
        FillChannel(shape, rng, block.samples[0]);
        // The second channel mostly shares the first one's shape, sometimes not.
        FillChannel(uniform(0, 3) ? shape : kShapes[uniform(0, 8)], rng, block.samples[1]);
        const ChannelRamp ramps[2] = {RandomRamp(rng), RandomRamp(rng)};

        Geometry g;
        switch (uniform(0, 9)) {
            case 0: case 1: case 2:  // tiny and odd, around the 3-pixel margins
                g.width = uniform(0, 17);
                g.height = uniform(0, 17);
                break;
            case 3:  // sizes whose scale puts points exactly on the margins
                g.width = 128 * uniform(1, 8) + uniform(-1, 1);
                g.height = 64 * uniform(1, 6) + uniform(-1, 1);
                break;
            case 4: case 5:  // wide, up to a few thousand columns
                g.width = uniform(1000, 4000);
                g.height = uniform(7, 200);
                break;
            default:
                g.width = uniform(7, 700);
                g.height = uniform(7, 500);
                break;
        }
        const std::vector<int32_t> pitches = Pitches(g.width, rng);
        g.pitch = pitches[static_cast<size_t>(uniform(0, static_cast<int>(pitches.size()) - 1))];
        const ::testing::AssertionResult same = SameDrawing(block, g, ramps, seed);
        if (!same) {
            ++failures;
            ADD_FAILURE() << Describe(g, BlockShapeName(shape), seed) << ": " << same.message();
        }
    }
}

TEST(LagTraceExact, EveryShapeOnFixedGeometries) {
    const Geometry sizes[] = {{7, 7, 7},       {8, 8, 8},         {9, 13, 9},       {100, 80, 100},
                              {127, 129, 127}, {128, 128, 128},   {129, 127, 129},  {640, 480, 640},
                              {641, 479, 700}, {1024, 64, -1024}, {1920, 9, 1920},  {2047, 31, -2050},
                              {3840, 16, 3840}, {3001, 7, 3001},  {7, 3001, 7},     {300, 200, 0}};
    for (size_t shape = 0; shape < sizeof kShapes / sizeof kShapes[0]; ++shape) {
        for (const Geometry &g : sizes) {
            const uint32_t seed = static_cast<uint32_t>(7919 * shape + 31 * g.width + g.height);
            std::mt19937 rng(seed);
            SampleBlock block{};
            FillChannel(kShapes[shape], rng, block.samples[0]);
            FillChannel(kShapes[shape], rng, block.samples[1]);
            const ChannelRamp ramps[2] = {RandomRamp(rng), RandomRamp(rng)};
            EXPECT_TRUE(SameDrawing(block, g, ramps, seed)) << Describe(g, BlockShapeName(kShapes[shape]), seed);
        }
    }
}

// Columns past 2^24 are not all single-precision values, so the right margin is no longer one.
TEST(LagTraceExact, FrameWiderThanSinglePrecisionIntegers) {
    const Geometry g = {(1 << 24) + 13, 8, 1};
    std::mt19937 rng(24);
    for (Shape shape : {Shape::kSmooth, Shape::kExtreme, Shape::kNoise}) {
        SampleBlock block{};
        FillChannel(shape, rng, block.samples[0]);
        FillChannel(shape, rng, block.samples[1]);
        const ChannelRamp ramps[2] = {RandomRamp(rng), RandomRamp(rng)};
        EXPECT_TRUE(SameDrawing(block, g, ramps, 24)) << Describe(g, BlockShapeName(shape), 24);
    }
}

}  // namespace
}  // namespace corvantile
