// The lag trace written out rule by rule, one point at a time and with every rounding named, so
// the exactness test and the fuzzer (tests/fuzz) can hold the module's drawing against it.
// Deliberately slow and plain: the samples are read at their byte offsets in the block, each
// single-precision rounding is a call of Single(), and everything else is double. Header-only.
#ifndef CORVANTILE_TESTS_LAG_TRACE_RULES_H
#define CORVANTILE_TESTS_LAG_TRACE_RULES_H

#include <cstdint>
#include <cstring>

#include "color/color_model.h"
#include "corvantile/module_abi.h"

namespace corvantile::rules {

// Rounds a double to the nearest IEEE single (ties to even) and carries on with it as a double.
inline double Single(double value) { return static_cast<double>(static_cast<float>(value)); }

// Sample k of a channel: the signed byte at offset 4 + 512 * channel + k of the block.
inline int32_t Sample(const SampleBlock *block, int channel, int32_t k) {
    int8_t sample;
    std::memcpy(&sample, reinterpret_cast<const unsigned char *>(block) + 4 + 512 * channel + k, 1);
    return sample;
}

inline int32_t Magnitude(int32_t v) { return v < 0 ? -v : v; }

inline int32_t PlotLagTrace(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                            const SampleBlock *block, int channel, const ChannelRamp *ramp) {
    const int32_t hw = width / 2;  // integer division, toward zero
    const int32_t hh = height / 2;
    int32_t m = CORVANTILE_LAG_OFFSET;
    for (int32_t n = 0; n < 512; ++n) {
        // Step 1: four integers, exact as singles; an index mod 512 keeps its low 9 bits.
        const int32_t x0 = Sample(block, channel, n);
        const int32_t dx = Sample(block, channel, (n + 1) & 511) - x0;
        const int32_t y0 = Sample(block, channel, m & 511);
        const int32_t dy = Sample(block, channel, (m + 1) & 511) - y0;
        // Step 2: five points for a short move, one for a long one.
        const int32_t steps = Magnitude(dx) + Magnitude(dy) < 40 ? 5 : 1;
        // Step 3: the horizontal step rounded to single precision, the vertical one left double.
        const double mx = Single(static_cast<double>(dx) * (1.0 / steps));
        const double my = (1.0 / steps) * static_cast<double>(dy);
        // Step 4: k is a real, 0, 1, ... while below steps.
        for (double k = 0.0; k < steps; k = k + 1.0) {
            const double along_x = static_cast<double>(x0) + mx * k;
            const double along_y = static_cast<double>(y0) + my * k;
            const double px = Single((along_x * static_cast<double>(width)) * 0.0078125 +
                                     static_cast<double>(hw));
            const double py = Single((along_y * static_cast<double>(height)) * 0.0078125 +
                                     static_cast<double>(hh));
            // Strict comparisons with the exact numbers 3, width - 3 and height - 3.
            if (px > 3.0 && px < static_cast<double>(width) - 3.0 && py > 3.0 &&
                py < static_cast<double>(height) - 3.0) {
                const int64_t column = static_cast<int64_t>(px);  // truncation toward zero
                const int64_t row = static_cast<int64_t>(py);
                uint32_t *pixel = pixels + (row * pitch + column);
                *pixel = *pixel | ramp->entries[n];
            }
        }
        // Step 5.
        m = m + 1;
    }
    return 1;
}

// RenderFrame's drawing: channel 0 with ramp 0, then channel 1 with ramp 1.
inline int32_t RenderBothChannels(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                                  const SampleBlock *block, const ChannelRamp *ramp0,
                                  const ChannelRamp *ramp1) {
    rules::PlotLagTrace(pixels, width, height, pitch, block, 0, ramp0);
    rules::PlotLagTrace(pixels, width, height, pitch, block, 1, ramp1);
    return 1;
}

}  // namespace corvantile::rules

#endif  // CORVANTILE_TESTS_LAG_TRACE_RULES_H
