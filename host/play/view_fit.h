// Where the frame goes in the window: scaled by one factor to the largest size that fits the
// drawable (the window's size in pixels, which on a high-DPI screen is larger than its size in
// points), centred, the rest black.
#ifndef CORVANTILE_HOST_PLAY_VIEW_FIT_H
#define CORVANTILE_HOST_PLAY_VIEW_FIT_H

namespace corvantile::host::play {

struct ViewRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The frame_width x frame_height frame fitted into out_width x out_height, the aspect kept to
// the nearest pixel; never narrower or lower than 1 pixel.
ViewRect FitFrame(int frame_width, int frame_height, int out_width, int out_height);

}  // namespace corvantile::host::play

#endif  // CORVANTILE_HOST_PLAY_VIEW_FIT_H
