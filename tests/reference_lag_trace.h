// The lag trace written straight from the drawing rules, one point at a time, for comparing
// faster drawing code against. Header-only so tests, fuzzers and benchmarks can share it.
#ifndef CORVANTILE_TESTS_REFERENCE_LAG_TRACE_H
#define CORVANTILE_TESTS_REFERENCE_LAG_TRACE_H

#include <cstddef>
#include <cstdint>

#include "color/color_model.h"
#include "plugin/module_record.h"

namespace corvantile::reference {

// Point n takes sample n as x and sample n + 64 as y, both wrapping at 512, and draws in ramp
// entry n. It returns 1 for null pixels or block too, having drawn nothing.
inline int32_t PlotLagTrace(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                            const SampleBlock *block, int channel, const ChannelRamp *ramp) {
    if (pixels == nullptr || block == nullptr) return 1;
    const int8_t *s = block->samples[channel];
    const int32_t hw = width / 2;
    const int32_t hh = height / 2;
    int32_t m = 64;
    for (int32_t n = 0; n < 512; ++n) {
        const float x0 = static_cast<float>(s[n]);
        const float dx = static_cast<float>(s[(n + 1) & 511] - s[n]);
        const float y0 = static_cast<float>(s[m & 511]);
        const float dy = static_cast<float>(s[(m + 1) & 511] - s[m & 511]);
        const double sum = (dx < 0 ? -dx : dx) + static_cast<double>(dy < 0 ? -dy : dy);
        // Close neighbours, whose x and y differences sum to less than 40, are joined by five
        // points. Otherwise the sample's own point is drawn alone.
        const int steps = sum < 40.0 ? 5 : 1;
        const float mx = static_cast<float>(static_cast<double>(dx) * (1.0 / steps));
        const double my = (1.0 / steps) * static_cast<double>(dy);
        for (double k = 0.0; k < steps; k += 1.0) {
            const double ex = static_cast<double>(x0) + static_cast<double>(mx) * k;
            // Samples are scaled by width / 128 around the middle, so with a width of 640 a sample
            // of 64 lands at 640 and is clipped below. The mix of float and double fixes the
            // rounding; changing a type can move a point by a pixel.
            const float px = static_cast<float>((ex * width) * 0.0078125 + hw);
            const double ey = static_cast<double>(y0) + my * k;
            const float py = static_cast<float>((ey * height) * 0.0078125 + hh);
            if (px > 3.0 && px < static_cast<double>(width) - 3.0 && py > 3.0 &&
                py < static_cast<double>(height) - 3.0) {
                const ptrdiff_t index =
                    static_cast<ptrdiff_t>(static_cast<int32_t>(py)) * pitch +
                    static_cast<ptrdiff_t>(static_cast<int32_t>(px));
                // Colours are ORed, so crossing points add up.
                pixels[index] |= ramp->entries[n];
            }
        }
        m = m + 1;
    }
    return 1;
}

}  // namespace corvantile::reference

#endif  // CORVANTILE_TESTS_REFERENCE_LAG_TRACE_H
