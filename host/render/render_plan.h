// Which frames a render draws and which audio each one sees.
//
// Frame k starts at audio frame first + floor(k x rate / fps) (the frame clock of
// host/media/frame_clock.h, counted from `first`), and frames are drawn while that lies before
// `end`. Times given in seconds are rounded to the nearest audio frame.
#ifndef CORVANTILE_HOST_RENDER_PLAN_H
#define CORVANTILE_HOST_RENDER_PLAN_H

#include <cstdint>
#include <string>

#include "host/media/audio_source.h"
#include "host/media/frame_clock.h"
#include "host/render/render_options.h"

namespace corvantile::host {

struct RenderPlan {
    int64_t first = 0;   // audio frame of video frame 0 (--start)
    int64_t end = 0;     // audio frame where the render stops (--duration, or the end)
    int64_t frames = 0;  // video frames drawn
    int64_t still = 0;   // the video frame a .png shows (--at)
    int rate = 0;
    int fps = 0;
    FrameClock clock;  // rate and fps, counted from `first`
};

// Checks --start, --duration and --at against the audio: the start lies before the end of the
// audio, a duration reaching past the end stops there, and --at lies in [start, end) of the
// render (default: its middle). False with a one-line reason otherwise.
bool MakeRenderPlan(const RenderOptions &options, const AudioInfo &audio, RenderPlan *plan,
                    std::string *error);

// The first audio frame of video frame k.
int64_t FrameStart(const RenderPlan &plan, int64_t k);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_RENDER_PLAN_H
