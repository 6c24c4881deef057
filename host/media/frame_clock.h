// Which audio each video frame sees: the one frame-start rule of every host.
//
// Frame k starts at audio frame floor(k x rate x den / num) of the stretch of audio it is drawn
// from, where num/den is the number of frames a second, and its block is the 512 audio frames
// from there. `render` counts from the start of the render, the GStreamer element from the start
// of a stretch of timestamps, VLC's picture clock from the first block after a resync.
#ifndef CORVANTILE_HOST_FRAME_CLOCK_H
#define CORVANTILE_HOST_FRAME_CLOCK_H

#include <cstdint>

namespace corvantile::host {

// Frames per second as a fraction, num / den; both positive.
struct FrameRate {
    int64_t num = 25;
    int64_t den = 1;
};

class FrameClock {
  public:
    FrameClock() = default;
    // rate: audio frames a second. Both rates positive; rate x fps.den and fps.num below 2^62.
    FrameClock(int64_t rate, FrameRate fps) : rate_(rate), fps_(fps) {}

    int64_t rate() const { return rate_; }
    FrameRate fps() const { return fps_; }

    // The first audio frame of video frame k (k >= 0): floor(k x rate x den / num).
    int64_t FrameStart(int64_t k) const;
    // How many frames start before audio frame `end` (end >= 0): the least k whose start is at
    // or after it, ceil(end x num / (rate x den)).
    int64_t FramesBefore(int64_t end) const;
    // The last frame starting at or before audio frame `at` (at >= 0).
    int64_t FrameAt(int64_t at) const { return FramesBefore(at + 1) - 1; }

  private:
    int64_t rate_ = 0;
    FrameRate fps_;
};

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_FRAME_CLOCK_H
