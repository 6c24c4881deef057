#include "draw/lag_trace.h"

#include "corvantile/module_abi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace corvantile {
namespace {

using Points = std::set<std::pair<int, int>>;  // (column, row)

struct Frame {
    Frame(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, 0u) {}
    uint32_t &At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    Points Lit() const {
        Points lit;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (pixels[static_cast<size_t>(y) * width + x] != 0) lit.insert({x, y});
        return lit;
    }
    int width, height;
    std::vector<uint32_t> pixels;
};

SampleBlock ZeroBlock() {
    SampleBlock block;
    std::memset(&block, 0, sizeof block);
    return block;
}

// A ramp lit only at index n: the frame then shows exactly the points index n draws.
ChannelRamp OneHot(int n) {
    ChannelRamp ramp{};
    ramp.entries[n] = 0x00010203u;
    return ramp;
}

// A ramp whose entries tell their index apart.
ChannelRamp Tagged() {
    ChannelRamp ramp{};
    for (int n = 0; n < 512; ++n) ramp.entries[n] = 0x00100000u + static_cast<uint32_t>(n);
    return ramp;
}

Points DrawnBy(const SampleBlock &block, int channel, int n, int width, int height) {
    Frame frame(width, height);
    const ChannelRamp ramp = OneHot(n);
    PlotLagTrace(frame.pixels.data(), width, height, width, block.samples[channel], &ramp);
    return frame.Lit();
}

TEST(PlotLagTrace, ZeroBlockLightsTheCentreWithEveryEntry) {
    const SampleBlock block = ZeroBlock();
    const ChannelRamp ramp = Tagged();
    Frame frame(100, 80);
    EXPECT_EQ(PlotLagTrace(frame.pixels.data(), 100, 80, 100, block.samples[0], &ramp), 1);
    uint32_t all = 0;
    for (uint32_t e : ramp.entries) all |= e;
    EXPECT_EQ(frame.Lit(), (Points{{50, 40}}));
    EXPECT_EQ(frame.At(50, 40), all);
}

TEST(PlotLagTrace, FivePixelCase) {
    // Only samples 10 (-88) and 11 (-50) are non-zero, in channel 1.
    SampleBlock block = ZeroBlock();
    block.samples[1][10] = -88;
    block.samples[1][11] = -50;
    const ChannelRamp ramp = Tagged();
    Frame frame(100, 80);
    PlotLagTrace(frame.pixels.data(), 100, 80, 100, block.samples[1], &ramp);

    EXPECT_EQ(frame.Lit(), (Points{{50, 40}, {4, 40}, {10, 40}, {50, 4}, {50, 8}}));
    // Index 10's fifth point: the single-precision step 7.6 lands just below column 5.
    EXPECT_EQ(frame.At(4, 40), ramp.entries[10]);
    EXPECT_EQ(frame.At(10, 40), ramp.entries[11]);
    // Index 458's fifth point: the double-precision vertical step gives exactly row 4.
    EXPECT_EQ(frame.At(50, 4), ramp.entries[458]);
    EXPECT_EQ(frame.At(50, 8), ramp.entries[459]);
    uint32_t centre = 0;
    for (int n = 0; n < 512; ++n)
        if (n != 10 && n != 11 && n != 458 && n != 459) centre |= ramp.entries[n];
    EXPECT_EQ(frame.At(50, 40), centre);

    // The other channel's samples are all zero.
    Frame other(100, 80);
    PlotLagTrace(other.pixels.data(), 100, 80, 100, block.samples[0], &ramp);
    EXPECT_EQ(other.Lit(), (Points{{50, 40}}));
}

TEST(PlotLagTrace, PointIsRoundedToSinglePrecisionBeforeTruncation) {
    // Sample 0 is 0 and sample 1 is -1: at k = 1 the double lies just below 319 and rounds to
    // exactly 319 in single precision.
    SampleBlock block = ZeroBlock();
    block.samples[0][1] = -1;
    EXPECT_EQ(DrawnBy(block, 0, 0, 640, 16),
              (Points{{320, 8}, {319, 8}, {318, 8}, {317, 8}, {316, 8}}));
}

TEST(PlotLagTrace, ShortMovesDrawFivePointsLongMovesOne) {
    struct Case { int dx, dy; size_t points; };
    const Case cases[] = {{39, 0, 5}, {40, 0, 1}, {0, 39, 5}, {0, -40, 1}, {-39, 0, 5},
                          {20, 19, 5}, {20, 20, 1}, {-20, -19, 5}, {-25, 15, 1}, {0, 0, 1}};
    for (const Case &c : cases) {
        SampleBlock block = ZeroBlock();
        block.samples[0][1] = static_cast<int8_t>(c.dx);
        block.samples[0][65] = static_cast<int8_t>(c.dy);
        // Index 0 starts at the centre; a zero move puts its five points on one pixel.
        EXPECT_EQ(DrawnBy(block, 0, 0, 1024, 1024).size(), c.points) << c.dx << "," << c.dy;
    }
}

TEST(PlotLagTrace, TinyFramesReceiveNothingOutsideTheMargin) {
    SampleBlock blocks[3] = {ZeroBlock(), ZeroBlock(), ZeroBlock()};
    for (int k = 0; k < 512; ++k) {
        blocks[1].samples[0][k] = static_cast<int8_t>(10);
        blocks[2].samples[0][k] = static_cast<int8_t>((k * 37) % 256 - 128);
    }
    const ChannelRamp ramp = Tagged();
    for (const SampleBlock &block : blocks) {
        for (int w = 0; w <= 9; ++w) {
            for (int h = 0; h <= 9; ++h) {
                Frame frame(w, h);
                PlotLagTrace(frame.pixels.data(), w, h, w, block.samples[0], &ramp);
                for (const auto &p : frame.Lit()) {
                    ASSERT_TRUE(p.first >= 3 && p.first <= w - 4 && p.second >= 3 &&
                                p.second <= h - 4)
                        << w << "x" << h << " lit " << p.first << "," << p.second;
                }
            }
        }
    }
    // Samples of 10 land at 3.5 on a 7 x 7 frame: the one pixel it can take.
    Frame seven(7, 7);
    PlotLagTrace(seven.pixels.data(), 7, 7, 7, blocks[1].samples[0], &ramp);
    EXPECT_EQ(seven.Lit(), (Points{{3, 3}}));
}

TEST(PlotLagTrace, AlternatingBlockDrawsOnePointPerIndex) {
    // |DX| = 60 everywhere; the lag of 64 keeps the parity, so the points are (30, 30) and
    // (-30, -30) only. Five points per index would light the pixels in between.
    SampleBlock block = ZeroBlock();
    for (int k = 0; k < 512; ++k) block.samples[0][k] = static_cast<int8_t>(k % 2 ? -30 : 30);
    const ChannelRamp ramp = Tagged();
    Frame frame(256, 256);
    PlotLagTrace(frame.pixels.data(), 256, 256, 256, block.samples[0], &ramp);
    EXPECT_EQ(frame.Lit(), (Points{{188, 188}, {68, 68}}));
}

TEST(PlotLagTrace, SmoothBlockDrawsFivePointsPerIndex) {
    // A triangle wave of slope 1: every move is short, and on a 1024-wide frame the sub-points
    // lie 1.6 columns apart.
    SampleBlock block = ZeroBlock();
    for (int k = 0; k < 512; ++k) block.samples[0][k] = static_cast<int8_t>(std::abs(k % 128 - 64) - 32);
    for (int n = 0; n < 512; n += 17)
        EXPECT_EQ(DrawnBy(block, 0, n, 1024, 1024).size(), 5u) << n;
}

TEST(PlotLagTrace, WrapsWithinTheBlock) {
    struct Case { int sample, value, n; Points points; };
    const std::vector<Case> cases = {
        // Sample 448 is paired with sample 0; sample 1 (0) pulls it back toward the centre row.
        {0, 20, 448, {{50, 52}, {50, 50}, {50, 47}, {50, 45}, {50, 42}}},
        // Sample 511 is paired with sample 63.
        {63, 20, 511, {{50, 52}, {50, 50}, {50, 47}, {50, 45}, {50, 42}}},
        // Sample 511 fills toward sample 0.
        {0, 20, 511, {{50, 40}, {53, 40}, {56, 40}, {59, 40}, {62, 40}}},
    };
    for (const Case &c : cases) {
        SampleBlock block = ZeroBlock();
        block.samples[0][c.sample] = static_cast<int8_t>(c.value);
        EXPECT_EQ(DrawnBy(block, 0, c.n, 100, 80), c.points) << "index " << c.n;
    }
}

TEST(PlotLagTrace, NegativePitchFlipsRowsInMemory) {
    SampleBlock block = ZeroBlock();
    for (int k = 0; k < 512; ++k) {
        block.samples[0][k] = static_cast<int8_t>(40 * std::sin(k * 0.0491));
        block.samples[1][k] = static_cast<int8_t>(50 * std::cos(k * 0.0245) + (k % 7));
    }
    const ChannelRamp ramp = Tagged();
    const int w = 97, h = 61;
    Frame up(w, h), down(w, h);
    for (int channel = 0; channel < 2; ++channel) {
        PlotLagTrace(up.pixels.data(), w, h, w, block.samples[channel], &ramp);
        // The pointer addresses the last row of memory; rows go toward lower addresses.
        PlotLagTrace(down.pixels.data() + static_cast<size_t>(h - 1) * w, w, h, -w, block.samples[channel], &ramp);
    }
    ASSERT_GT(up.Lit().size(), 20u);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(down.At(x, h - 1 - y), up.At(x, y)) << x << "," << y;
}

TEST(PlotLagTrace, SecondCallChangesNothing) {
    SampleBlock block = ZeroBlock();
    for (int k = 0; k < 512; ++k) block.samples[0][k] = static_cast<int8_t>((k * 73) % 101 - 50);
    const ChannelRamp ramp = Tagged();
    Frame frame(320, 200);
    PlotLagTrace(frame.pixels.data(), 320, 200, 320, block.samples[0], &ramp);
    const std::vector<uint32_t> once = frame.pixels;
    PlotLagTrace(frame.pixels.data(), 320, 200, 320, block.samples[0], &ramp);
    EXPECT_EQ(frame.pixels, once);
}

TEST(PlotLagTrace, NullPointersDrawNothing) {
    const SampleBlock block = ZeroBlock();
    const ChannelRamp ramp = Tagged();
    Frame frame(100, 80);
    EXPECT_EQ(PlotLagTrace(nullptr, 100, 80, 100, block.samples[0], &ramp), 1);
    EXPECT_EQ(PlotLagTrace(frame.pixels.data(), 100, 80, 100, nullptr, &ramp), 1);
    EXPECT_TRUE(frame.Lit().empty());
}

}  // namespace
}  // namespace corvantile
