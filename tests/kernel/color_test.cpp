#include "color/color_model.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/kernel/hue_path_rules.h"

namespace corvantile {
namespace {

uint32_t Hue(HsvWord w) { return (w >> 16) & 0xFF; }
uint32_t Sat(HsvWord w) { return (w >> 8) & 0xFF; }
uint32_t Val(HsvWord w) { return w & 0xFF; }
uint32_t Top(uint32_t w) { return w >> 24; }
uint32_t Word(uint32_t top, uint32_t a, uint32_t b, uint32_t c) {
    return (top << 24) | (a << 16) | (b << 8) | c;
}

TEST(RgbToHsv, PureColoursLandOnTheirHues) {
    struct Case { RgbWord rgb; uint32_t hue; };
    const Case cases[] = {{0xFF0000, 0}, {0xFFFF00, 42}, {0x00FF00, 85},
                          {0x00FFFF, 128}, {0x0000FF, 170}, {0xFF00FF, 213}};
    for (const Case &c : cases) {
        const HsvWord hsv = RgbToHsv(0xA5000000u | c.rgb);
        EXPECT_EQ(Hue(hsv), c.hue) << std::hex << c.rgb;
        EXPECT_EQ(Sat(hsv), 255u) << std::hex << c.rgb;
        EXPECT_EQ(Val(hsv), 255u) << std::hex << c.rgb;
        EXPECT_EQ(Top(hsv), 0xA5u) << "the top byte is carried along";
    }
}

TEST(RgbToHsv, EqualMaximaCountRedBeforeGreenBeforeBlue) {
    // Red = green = 200 > blue: the red branch gives (G - B) / D = 1, one sector up: yellow.
    EXPECT_EQ(Hue(RgbToHsv(Word(0, 200, 200, 10))), 42u);
    // Green = blue > red: the green branch, (B - R) / D + 2 = 3: cyan.
    EXPECT_EQ(Hue(RgbToHsv(Word(0, 10, 200, 200))), 128u);
    // Red = blue > green: red branch, (G - B) / D = -1, wrapped: magenta side.
    EXPECT_EQ(Hue(RgbToHsv(Word(0, 200, 10, 200))), 213u);
}

TEST(RgbToHsv, GreysHaveNoHueAndNoSaturation) {
    for (uint32_t level = 0; level < 256; ++level) {
        const HsvWord hsv = RgbToHsv(Word(0x3C, level, level, level));
        EXPECT_EQ(hsv, Word(0x3C, 0, 0, level)) << level;
    }
}

TEST(HsvToRgb, ZeroSaturationGivesGreyForEveryHue) {
    for (uint32_t hue = 0; hue < 256; ++hue)
        for (uint32_t value : {0u, 1u, 77u, 128u, 254u, 255u})
            ASSERT_EQ(HsvToRgb(Word(0x81, hue, 0, value)), Word(0x81, value, value, value))
                << hue << " " << value;
}

TEST(HsvToRgb, InnerProductIsRoundedBeforeTheSubtraction) {
    // Exact arithmetic would give 212 in the first case; so would a fused multiply-add.
    struct Case { uint32_t hue, sat, val, r, g, b; };
    const Case cases[] = {{0, 43, 255, 255, 211, 211},
                          {0, 59, 255, 255, 195, 195},
                          {0, 60, 153, 153, 116, 116},
                          {170, 255, 255, 0, 3, 255},  // blue does not survive the round trip
                          // A contracted (fused) multiply-add changes each of these by one.
                          {1, 136, 240, 240, 114, 112},
                          {1, 204, 32, 32, 7, 6},
                          {1, 238, 192, 192, 16, 12},
                          {2, 96, 170, 170, 108, 106}};
    for (const Case &c : cases)
        EXPECT_EQ(HsvToRgb(Word(0, c.hue, c.sat, c.val)), Word(0, c.r, c.g, c.b))
            << c.hue << "," << c.sat << "," << c.val;
}

TEST(HsvToRgb, SectorsPickTheirChannels) {
    // Hue 21 lies mid-sector 0 (red high, green rising); 234 mid-sector 5 (red high, blue falling).
    const RgbWord s0 = HsvToRgb(Word(0, 21, 255, 255));
    EXPECT_EQ((s0 >> 16) & 0xFF, 255u);
    EXPECT_EQ(s0 & 0xFF, 0u);
    EXPECT_GT((s0 >> 8) & 0xFF, 100u);
    const RgbWord s5 = HsvToRgb(Word(0, 234, 255, 255));
    EXPECT_EQ((s5 >> 16) & 0xFF, 255u);
    EXPECT_EQ((s5 >> 8) & 0xFF, 0u);
    EXPECT_GT(s5 & 0xFF, 100u);
}

TEST(BlendColors, WeightZeroIsTheRoundTripOfFrom) {
    for (RgbWord from : {0x000000FFu, 0x00FFFF00u, 0x12345678u, 0x00808080u, 0xFF10E0A0u})
        for (RgbWord toward : {0x00FF0000u, 0x0000FFFFu, 0x00202020u})
            EXPECT_EQ(BlendColors(0.0, toward, from, 1), HsvToRgb(RgbToHsv(from)))
                << std::hex << from << " " << toward;
}

TEST(BlendColors, GreyTowardTakesTheHueOfFrom) {
    // Toward grey: the hue stays at green (85) while saturation and value blend halfway.
    EXPECT_EQ(BlendColors(0.5, 0x00404040u, 0x0000FF00u, 1), HsvToRgb(Word(0, 85, 127, 159)));
    // From grey: hue 0 is the start; toward blue (diff 170) takes the down path, 0 - 85 x,
    // which at x = 0.5 is -42.5: hue byte 214.
    EXPECT_EQ(BlendColors(0.5, 0x000000FFu, 0x00404040u, 1), HsvToRgb(Word(0, 214, 127, 159)));
}

TEST(BlendColors, HuePathRunsBelowZeroIntoTheTopOfTheCircle) {
    // From red (0) toward yellow (42): diff 42 takes the down path, 0 - 213 x; at x = 0.5 that
    // is -106.5, truncated to -106, whose low byte is 150.
    EXPECT_EQ(BlendColors(0.5, 0x00FFFF00u, 0x00FF0000u, 1), HsvToRgb(Word(0, 150, 255, 255)));
}

using rules::HuePath;
using rules::Path;

TEST(BlendColors, FullWeightEndsWhereThePathTableSays) {
    // Every hue RgbToHsv can produce from a saturated colour, paired with every other.
    std::vector<RgbWord> colours;
    std::set<uint32_t> seen;
    for (uint32_t h = 0; h < 256; ++h) {
        const RgbWord rgb = HsvToRgb(Word(0, h, 255, 255));
        if (seen.insert(Hue(RgbToHsv(rgb))).second) colours.push_back(rgb);
    }
    ASSERT_GT(colours.size(), 200u);
    int checked = 0;
    for (RgbWord toward : colours) {
        for (RgbWord from : colours) {
            const HsvWord a = RgbToHsv(toward);
            const int diff = static_cast<int>(Hue(a)) - static_cast<int>(Hue(RgbToHsv(from)));
            uint32_t end = Hue(a);
            if (HuePath(diff, true) == Path::kDown) end = (end + 1) & 0xFF;
            if (HuePath(diff, true) == Path::kUp) end = (end - 1) & 0xFF;
            ASSERT_EQ(BlendColors(1.0, toward, from, 1), HsvToRgb(Word(0, end, Sat(a), Val(a))))
                << "diff " << diff;
            ++checked;
        }
    }
    EXPECT_EQ(checked, static_cast<int>(colours.size() * colours.size()));
}

TEST(BlendColors, OnlyTheLowByteOfTheWrapFlagCounts) {
    // From red toward yellow (diff 42): the down path when wrapped, direct when not.
    const RgbWord wrapped = BlendColors(0.25, 0x00FFFF00u, 0x00FF0000u, 1);
    const RgbWord unwrapped = BlendColors(0.25, 0x00FFFF00u, 0x00FF0000u, 0);
    ASSERT_NE(wrapped, unwrapped);
    EXPECT_EQ(BlendColors(0.25, 0x00FFFF00u, 0x00FF0000u, 0x100), unwrapped);
    EXPECT_EQ(BlendColors(0.25, 0x00FFFF00u, 0x00FF0000u, 0x7F01), wrapped);
    EXPECT_EQ(BlendColors(0.25, 0x00FFFF00u, 0x00FF0000u, -1), wrapped);
}

TEST(BlendColors, TopByteBlendsLikeSaturationAndValue) {
    EXPECT_EQ(Top(BlendColors(0.5, 0xC8FF0000u, 0x00FF0000u, 1)), 100u);
    EXPECT_EQ(Top(BlendColors(1.0, 0xC8FF0000u, 0x10FF0000u, 1)), 0xC8u);
}

class Ramps : public ::testing::Test {
  protected:
    void SetUp() override { last_ = BuildChannelRamps(&ramp0_, &ramp1_); }
    ChannelRamp ramp0_{};
    ChannelRamp ramp1_{};
    RgbWord last_ = 0;
};

TEST_F(Ramps, TableEntries) {
    struct Case { int n; RgbWord r0, r1; };
    const Case cases[] = {{0, 0x0003FF, 0xFFFB00},   {128, 0x00FFF9, 0xFF0000},
                          {256, 0x01FF00, 0xFF00FB}, {384, 0xFFFB00, 0x0700FF},
                          {511, 0xFF0000, 0x00F3FF}};
    for (const Case &c : cases) {
        EXPECT_EQ(ramp0_.entries[c.n], c.r0) << "ramp 0 entry " << c.n;
        EXPECT_EQ(ramp1_.entries[c.n], c.r1) << "ramp 1 entry " << c.n;
    }
    EXPECT_EQ(last_, ramp1_.entries[511]);
}

TEST_F(Ramps, HuesFallAlongTheirPaths) {
    for (int n = 0; n < 512; ++n) {
        const double x = n / 512.0;
        const uint32_t h0 = static_cast<uint32_t>(static_cast<int>(170 - 170 * x));
        const uint32_t h1 = static_cast<uint32_t>(static_cast<int>(42 - 169 * x)) & 0xFF;
        ASSERT_EQ(ramp0_.entries[n], HsvToRgb(Word(0, h0, 255, 255))) << n;
        ASSERT_EQ(ramp1_.entries[n], HsvToRgb(Word(0, h1, 255, 255))) << n;
    }
    EXPECT_EQ(ramp0_.entries[509], 0xFF0000u);
    EXPECT_EQ(ramp1_.entries[125], 0xFF0000u);
    EXPECT_EQ(ramp1_.entries[130], 0xFF0000u);
    EXPECT_EQ(ramp1_.entries[131], HsvToRgb(Word(0, 255, 255, 255)));
}

TEST_F(Ramps, EachRampCoversEveryChannel) {
    RgbWord or0 = 0, or1 = 0;
    for (int n = 0; n < 512; ++n) {
        or0 |= ramp0_.entries[n];
        or1 |= ramp1_.entries[n];
    }
    EXPECT_EQ(or0, 0x00FFFFFFu);
    EXPECT_EQ(or1, 0x00FFFFFFu);
}

TEST_F(Ramps, RebuildingGivesTheSameRamps) {
    ChannelRamp again0{}, again1{};
    BuildChannelRamps(&again0, &again1);
    for (int n = 0; n < 512; ++n) {
        ASSERT_EQ(again0.entries[n], ramp0_.entries[n]);
        ASSERT_EQ(again1.entries[n], ramp1_.entries[n]);
    }
}

}  // namespace
}  // namespace corvantile
