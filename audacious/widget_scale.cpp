/*
 * Places a frame in a widget at a whole-number scale and writes every widget pixel, picture and
 * black margins alike. PaintScaled takes the step and the rectangle from FitScaled, then copies
 * row by row, repeating pixels to enlarge or skipping them to shrink.
 */
#include "audacious/widget_scale.h"

#include <algorithm>
#include <cstring>

namespace corvantile::audacious {

namespace {

// Rounds up, for a of 0 or more and b of at least 1: 640 by 300 gives 3.
int CeilDiv(int a, int b) {
    return (a + b - 1) / b;
}

}  // namespace

ScaledView FitScaled(int frame_width, int frame_height, int widget_width, int widget_height) {
    ScaledView v;
    if (frame_width < 1 || frame_height < 1 || widget_width < 1 || widget_height < 1) {
        v.width = v.height = 0;
        return v;
    }
    if (frame_width <= widget_width && frame_height <= widget_height) {
        // The tighter side decides: 640 x 480 in 1500 x 1000 gives step 2, a picture of 1280 x 960
        // at 110, 20.
        v.step = std::min(widget_width / frame_width, widget_height / frame_height);
        v.width = frame_width * v.step;
        v.height = frame_height * v.step;
    } else {
        v.down = true;
        // Rounded up so that both sides fit: 640 x 480 in 300 x 400 gives max(3, 2) = 3, a picture
        // of 214 x 160 at 43, 120.
        v.step = std::max(CeilDiv(frame_width, widget_width), CeilDiv(frame_height, widget_height));
        v.width = CeilDiv(frame_width, v.step);
        v.height = CeilDiv(frame_height, v.step);
    }
    v.x = (widget_width - v.width) / 2;
    v.y = (widget_height - v.height) / 2;
    return v;
}

void PaintScaled(const uint32_t *frame, int frame_width, int frame_height, uint32_t *out,
                 int widget_width, int widget_height, size_t stride) {
    const ScaledView v = FitScaled(frame_width, frame_height, widget_width, widget_height);
    const auto row_of = [&](int y) { return out + static_cast<size_t>(y) * stride; };
    const size_t full = static_cast<size_t>(widget_width) * sizeof(uint32_t);
    for (int y = 0; y < v.y; ++y) std::memset(row_of(y), 0, full);
    // For an empty view y and height are 0, so this loop blackens the whole widget and the frame
    // is never read.
    for (int y = v.y + v.height; y < widget_height; ++y) std::memset(row_of(y), 0, full);
    const size_t left = static_cast<size_t>(v.x);
    // Taken as the remainder, since an odd margin makes the right side one pixel wider than the
    // left.
    const size_t right = static_cast<size_t>(widget_width - v.x - v.width);
    const size_t width = static_cast<size_t>(v.width);
    for (int y = 0; y < v.height;) {
        uint32_t *to = row_of(v.y + y);
        std::memset(to, 0, left * sizeof *to);
        std::memset(to + left + width, 0, right * sizeof *to);
        uint32_t *pixels = to + left;
        if (v.down) {
            const uint32_t *from = frame + static_cast<size_t>(y) * v.step * frame_width;
            // The last read stays inside the row: with 214 columns at step 3 it is pixel 639 of
            // 640.
            for (size_t x = 0; x < width; ++x) pixels[x] = from[x * v.step];
            ++y;
            continue;
        }
        // One row of the frame widened, then copied to the step - 1 rows below it.
        const uint32_t *from = frame + static_cast<size_t>(y / v.step) * frame_width;
        for (int x = 0; x < frame_width; ++x)
            std::fill_n(pixels + static_cast<size_t>(x) * v.step, v.step, from[x]);
        // Cannot run past the picture, whose height is a multiple of step when enlarging.
        for (int k = 1; k < v.step; ++k) {
            uint32_t *below = row_of(v.y + y + k);
            std::memset(below, 0, left * sizeof *below);
            std::memcpy(below + left, pixels, width * sizeof *pixels);
            std::memset(below + left + width, 0, right * sizeof *below);
        }
        y += v.step;
    }
}

}  // namespace corvantile::audacious
