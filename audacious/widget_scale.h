// How the plug-in's widget shows a frame: scaled by the largest whole step that fits, each frame
// pixel a step x step square (nearest sampling, nothing blended), centred, the rest black. A
// widget smaller than the frame shows every n-th pixel of every n-th row, n the smallest step
// that fits.
#ifndef CORVANTILE_AUDACIOUS_WIDGET_SCALE_H
#define CORVANTILE_AUDACIOUS_WIDGET_SCALE_H

#include <cstddef>
#include <cstdint>

namespace corvantile::audacious {

struct ScaledView {
    int step = 1;       // widget pixels per frame pixel (up), or frame pixels per widget pixel
    bool down = false;  // the widget is narrower or lower than the frame
    int x = 0;          // where the picture lies in the widget, and its size
    int y = 0;
    int width = 0;
    int height = 0;
};

// The picture of a frame_width x frame_height frame in a widget_width x widget_height widget;
// empty (0 x 0) when either has no pixels.
ScaledView FitScaled(int frame_width, int frame_height, int widget_width, int widget_height);

// The whole widget's pixels: the frame scaled by FitScaled, black around it. `stride` counts
// pixels from one row of `out` to the next.
void PaintScaled(const uint32_t *frame, int frame_width, int frame_height, uint32_t *out,
                 int widget_width, int widget_height, size_t stride);

}  // namespace corvantile::audacious

#endif  // CORVANTILE_AUDACIOUS_WIDGET_SCALE_H
