/*
 * Blends packed colours along a 256-step hue circle and fills two lookup tables with the results.
 * BuildChannelRamps asks BlendColors for each entry; that converts both ends with RgbToHsv, mixes
 * hue, saturation, value and top byte separately, and returns through HsvToRgb. Fractions are
 * truncated to whole bytes in both directions, so a round trip can shift a channel: blue 0x0000FF
 * gets hue 170 and comes back as 0x0003FF. No state is kept between calls.
 */
#include "color/color_model.h"

namespace corvantile {
namespace {

constexpr double kInv255 = 1.0 / 255.0;
constexpr double kHueScale = 42.666666666666664;  // 256 / 6
constexpr double kHueToSector = 0.0234375;        // 6 / 256, exact

inline uint32_t Byte(uint32_t word, int shift) {
    return (word >> shift) & 0xFFu;
}

// Truncation toward zero, then the low byte: -1 becomes 255.
inline uint32_t LowByte(double value) {
    // The signed cast has to come first: converting a negative double straight to an unsigned type
    // is undefined.
    return static_cast<uint32_t>(static_cast<int32_t>(value)) & 0xFFu;
}

inline uint32_t Pack(uint32_t top, uint32_t a, uint32_t b, uint32_t c) {
    return (top << 24) | (a << 16) | (b << 8) | c;
}

}  // namespace

HsvWord RgbToHsv(RgbWord colour) {
    const int r = static_cast<int>(Byte(colour, 16));
    const int g = static_cast<int>(Byte(colour, 8));
    const int b = static_cast<int>(Byte(colour, 0));
    const int max = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const int min = r < g ? (r < b ? r : b) : (g < b ? g : b);
    const double d = static_cast<double>(max - min);

    // Black has max 0, and the test keeps 0/0 out.
    const double s = max == 0 ? 0.0 : (d / max) * 255.0;
    double h = 0.0;
    if (max != min) {
        if (r == max)
            h = (g - b) / d;
        else if (g == max)
            h = (b - r) / d + 2.0;
        else
            h = (r - g) / d + 4.0;
        h = h * kHueScale;
        // Only the red branch can go negative, when blue exceeds green: (255, 0, 1) gives -0.17,
        // then 255.83, stored as hue 255.
        if (h < 0.0) h = h + 256.0;
    }
    return Pack(Byte(colour, 24), LowByte(h), LowByte(s), static_cast<uint32_t>(max));
}

RgbWord HsvToRgb(HsvWord colour) {
    const double hue = static_cast<double>(Byte(colour, 16));
    const double sat = static_cast<double>(Byte(colour, 8));
    const uint32_t v = Byte(colour, 0);
    const double value = static_cast<double>(v);

    const double s = sat * kInv255;
    const double h6 = hue * kHueToSector;
    // Hue 100 gives h6 2.34375, so sector 2 and f 0.34375. Hue is at most 255, so the default case
    // below is sector 5.
    const int sector = static_cast<int>(h6);
    // The remainder of h6 by 1: h6 lies in [0, 6), so subtracting its integer part is exact.
    const double f = h6 - sector;

    // Within a sector p is the floor set by saturation, q falls from v towards p, and t rises from
    // p towards v.
    const uint32_t p = static_cast<uint32_t>(static_cast<int32_t>(value * (1.0 - s)));
    const uint32_t q = static_cast<uint32_t>(static_cast<int32_t>(value * (1.0 - f * s)));
    const uint32_t t = static_cast<uint32_t>(static_cast<int32_t>(value * (1.0 - (1.0 - f) * s)));

    uint32_t r, g, b;
    switch (sector) {
        case 0:
            r = v;
            g = t;
            b = p;
            break;
        case 1:
            r = q;
            g = v;
            b = p;
            break;
        case 2:
            r = p;
            g = v;
            b = t;
            break;
        case 3:
            r = p;
            g = q;
            b = v;
            break;
        case 4:
            r = t;
            g = p;
            b = v;
            break;
        default:
            r = v;
            g = p;
            b = q;
            break;
    }
    return Pack(Byte(colour, 24), r, g, b);
}

RgbWord BlendColors(double weight, RgbWord toward, RgbWord from, int32_t wrap_flag) {
    const HsvWord a = RgbToHsv(toward);
    const HsvWord b = RgbToHsv(from);
    int ha = static_cast<int>(Byte(a, 16));
    const int sa = static_cast<int>(Byte(a, 8));
    const int va = static_cast<int>(Byte(a, 0));
    const int ta = static_cast<int>(Byte(a, 24));
    const int hb = static_cast<int>(Byte(b, 16));
    const int sb = static_cast<int>(Byte(b, 8));
    const int vb = static_cast<int>(Byte(b, 0));
    const int tb = static_cast<int>(Byte(b, 24));

    if (sa == 0) ha = hb;  // a grey toward takes from's hue; a grey from keeps hue 0
    const int diff = ha - hb;
    // The gap between the hues, folded into one half of the circle; the wrap flag turns it
    // around, so the path takes the other way round.
    int gap = diff >= 0 ? diff : diff + 127;
    // The gap only selects a branch below; the distance travelled comes from diff. Blue (170)
    // toward red (0) with the flag set: diff -170, gap -43, then 84, so the first branch runs the
    // hue down from 170 through green.
    if ((wrap_flag & 0xFF) != 0 && gap > -127 && gap < 126) gap = gap > 0 ? 255 - gap : gap + 127;

    const double x = weight;
    double hue;
    if (gap > 0 && gap <= 127)
        hue = hb + diff * x;
    else if (ha > hb)
        hue = hb - (255 - diff) * x;
    else
        hue = hb + (255 - (hb - ha)) * x;

    const double w = 1.0 - x;
    const uint32_t top = LowByte(tb * w + ta * x);
    const uint32_t sat = LowByte(sb * w + sa * x);
    const uint32_t val = LowByte(vb * w + va * x);
    // The hue may have gone below 0 or past 255, and LowByte brings it back onto the circle.
    // Halfway from yellow (42) to cyan (128) with the flag set, 42 - 169 * 0.5 is -42.5, which
    // becomes 214.
    return HsvToRgb(Pack(top, LowByte(hue), sat, val));
}

RgbWord BuildChannelRamps(ChannelRamp *ramp0, ChannelRamp *ramp1) {
    constexpr double kStep = 1.0 / 512.0;
    RgbWord last = 0;
    // The weights are exact multiples of 1/512 and stop at 511/512, so ramp 1 ends at hue 130,
    // colour 0x00F3FF, just short of cyan's 128.
    for (int n = 0; n < kRampLength; ++n) {
        const double x = n * kStep;
        ramp0->entries[n] = BlendColors(x, 0x00FF0000u, 0x000000FFu, 1);
        last = ramp1->entries[n] = BlendColors(x, 0x0000FFFFu, 0x00FFFF00u, 1);
    }
    return last;
}

}  // namespace corvantile
