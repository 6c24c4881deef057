#include "draw/lag_trace.h"

#include <cstddef>

namespace corvantile {

int32_t PlotLagTrace(uint32_t *pixels, int32_t width, int32_t height, int32_t pitch,
                     const SampleBlock *block, int channel, const ChannelRamp *ramp) {
    if (pixels == nullptr || block == nullptr) return 1;
    const int8_t *s = block->samples[channel];
    const double hw = width / 2;
    const double hh = height / 2;
    // Bounds as exact doubles: width - 3 in 32-bit integers could overflow.
    const double right = static_cast<double>(width) - 3.0;
    const double bottom = static_cast<double>(height) - 3.0;
    const double w = width;
    const double h = height;
    int32_t m = LagOffset;

    for (int n = 0; n < 512; ++n, ++m) {
        const float x0 = s[n];
        const float dx = static_cast<float>(s[(n + 1) & 511]) - x0;
        const float y0 = s[m & 511];
        const float dy = static_cast<float>(s[(m + 1) & 511]) - y0;
        const int adx = dx < 0 ? -static_cast<int>(dx) : static_cast<int>(dx);
        const int ady = dy < 0 ? -static_cast<int>(dy) : static_cast<int>(dy);
        const int steps = adx + ady < 40 ? 5 : 1;
        // The horizontal step is rounded to single precision, the vertical one stays double: a
        // single-precision vertical step lands some points one row off.
        const double inv = 1.0 / steps;
        const float mx = static_cast<float>(dx * inv);
        const double my = inv * dy;
        const RgbWord colour = ramp->entries[n];
        for (double k = 0.0; k < steps; k += 1.0) {
            const float px = static_cast<float>(((x0 + mx * k) * w) * 0.0078125 + hw);
            const float py = static_cast<float>(((y0 + my * k) * h) * 0.0078125 + hh);
            if (px > 3.0f && px < right && py > 3.0f && py < bottom) {
                const ptrdiff_t index = static_cast<ptrdiff_t>(static_cast<int32_t>(py)) * pitch +
                                        static_cast<int32_t>(px);
                pixels[index] |= colour;
            }
        }
    }
    return 1;
}

}  // namespace corvantile
