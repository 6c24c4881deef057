// Which audio each video frame of the element sees, and when it can be drawn.
//
// Frame k of a stretch of audio starts at audio frame floor(k x rate x fps_d / fps_n), by the host
// core's frame clock as in `corvantile-host render`, and its block is the 512 audio frames from
// there. The element hands the base class one piece of audio per video frame so that the base class
// draws exactly once per piece, with its window starting where the frame starts (see
// gst_corvantile.cpp): the window is longer than any frame's share of the audio and at least a
// block long, and frame k can be drawn once the audio up to the start of frame k + 1 plus one
// window has arrived.
#ifndef CORVANTILE_GSTREAMER_FRAME_CADENCE_H
#define CORVANTILE_GSTREAMER_FRAME_CADENCE_H

#include <cstdint>

#include "host/media/frame_clock.h"

namespace corvantile::gst {

class FrameCadence {
  public:
    // False, leaving the cadence as it was, when a video frame would hold less than one audio
    // frame (the frame rate above the audio rate) or a window would not fit 32 bits of bytes.
    bool Configure(int rate, int fps_n, int fps_d, int bytes_per_frame);
    bool configured() const { return rate_ > 0; }

    int rate() const { return rate_; }
    // The audio frame where video frame k starts.
    uint64_t FrameStart(uint64_t k) const;
    // Nanoseconds from the start of the stretch to video frame k.
    uint64_t FrameTime(uint64_t k) const;
    // Nanoseconds of audio frames.
    uint64_t AudioTime(uint64_t frames) const;
    // Audio frames the base class is to hand over per video frame: at least 512, and more than
    // the most any video frame spans.
    uint64_t window() const { return window_; }
    // The audio frame up to which audio must have arrived before frame k is drawn.
    uint64_t DrawableAfter(uint64_t k) const { return FrameStart(k + 1) + window_; }
    // How much later than its own time the last frame is drawn, at most: the audio the element
    // holds beyond a frame's start (one frame's share and a window), in nanoseconds.
    uint64_t Latency() const { return AudioTime(most_per_frame_ + window_); }

  private:
    int rate_ = 0;
    host::FrameClock clock_;
    int fps_n_ = 0;
    int fps_d_ = 0;
    uint64_t most_per_frame_ = 0;
    uint64_t window_ = 0;
};

}  // namespace corvantile::gst

#endif  // CORVANTILE_GSTREAMER_FRAME_CADENCE_H
