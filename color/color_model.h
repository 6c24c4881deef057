// Colour words, conversions on a 256-step hue circle, the hue-path blend and the channel ramps.
// Every step on reals is one double-precision operation in the order written; build with
// -ffp-contract=off, since a fused multiply-add changes some colours.
#ifndef CORVANTILE_COLOR_COLOR_MODEL_H
#define CORVANTILE_COLOR_COLOR_MODEL_H

#include <cstdint>

namespace corvantile {

// Bits 24-31 a top byte carried along, 16-23 red, 8-15 green, 0-7 blue: the frame's layout.
using RgbWord = uint32_t;
// Bits 24-31 the top byte, 16-23 hue (256 steps a turn, 0 red), 8-15 saturation, 0-7 value.
using HsvWord = uint32_t;

inline constexpr int kRampLength = 512;

// One colour per sample index.
struct ChannelRamp {
    RgbWord entries[kRampLength];
};

HsvWord RgbToHsv(RgbWord colour);
RgbWord HsvToRgb(HsvWord colour);

// Travels from `from` toward `toward` along the hue circle by `weight` (0..1); only the low
// byte of wrap_flag counts.
RgbWord BlendColors(double weight, RgbWord toward, RgbWord from, int32_t wrap_flag);

// Ramp 0 runs from blue toward red, ramp 1 from yellow toward cyan. Returns the last colour
// computed (ramp 1 entry 511).
RgbWord BuildChannelRamps(ChannelRamp *ramp0, ChannelRamp *ramp1);

}  // namespace corvantile

#endif  // CORVANTILE_COLOR_COLOR_MODEL_H
