/*
 * Cuts a stream of dated audio blocks into windows of samples, one per picture. Append stores the
 * kept channels and advances received_; Next hands out the window of picture next_ once it is
 * complete. Both end in Trim, which frees samples that lie before the next picture. Restart zeroes
 * the counters and empties samples_ together, since base_ and received_ describe what that buffer
 * holds.
 */
#include "vlc/picture_clock.h"

#include <algorithm>

#include "host/media/sample_blocks.h"

namespace corvantile::vlc {

using host::kBlockFrames;

int64_t PictureFirstFrame(int64_t k, int rate, int fps) {
    return host::FrameClock(rate, host::FrameRate{fps, 1}).FrameStart(k);
}

// Working from the origin each time keeps rounding from adding up: frame 735 at 44100 Hz falls
// 16666 ticks after it.
int64_t FrameDate(int64_t origin, int64_t frame, int rate) {
    return origin + frame * kTicksPerSecond / rate;
}

PictureClock::PictureClock(int rate, int fps, int channels)
    : rate_(rate),
      frames_(rate, host::FrameRate{fps, 1}),
      in_channels_(channels),
      kept_(channels >= 2 ? 2 : 1) {}

void PictureClock::Restart(int64_t date) {
    started_ = true;
    origin_ = date;
    received_ = 0;
    next_ = 0;
    base_ = 0;
    samples_.clear();
}

void PictureClock::Reset() {
    Restart(0);
    // Must follow Restart, which sets the flag; cleared, it makes the next block fix the origin
    // whatever its date.
    started_ = false;
}

void PictureClock::Append(const float *interleaved, int64_t frames, int64_t date,
                          bool discontinuity) {
    if (frames <= 0) return;
    const int64_t expected = FrameDate(origin_, received_, rate_);
    const int64_t drift = date > expected ? date - expected : expected - date;
    // At 48000 Hz with 4800 frames received, the next block is expected 100000 ticks after the
    // origin: one at 140000 continues the count, one at 140001 restarts it.
    if (!started_ || discontinuity || drift > kResyncTolerance) Restart(date);

    const size_t old = samples_.size();
    samples_.resize(old + static_cast<size_t>(frames) * static_cast<size_t>(kept_));
    float *out = samples_.data() + old;
    for (int64_t f = 0; f < frames; ++f) {
        const float *frame = interleaved + f * in_channels_;
        for (int c = 0; c < kept_; ++c) *out++ = frame[c];
    }
    received_ += frames;

    // A stalled video output must not make the audio pile up without bound.
    const int64_t oldest = received_ - kMaxBacklogSeconds * rate_;
    next_ = std::max(next_, frames_.FramesBefore(oldest));
    Trim();
}

void PictureClock::Trim() {
    // With few pictures per second the next one can start beyond the audio received, so the cut
    // stops at received_.
    const int64_t first = std::min(frames_.FrameStart(next_), received_);
    const size_t drop = static_cast<size_t>(first - base_) * static_cast<size_t>(kept_);
    // Frames go in bulk, once they are half of what is held, so each is moved about once.
    if (drop == 0 || drop * 2 < samples_.size()) return;
    samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ = first;
}

bool PictureClock::Next(SampleBlock *block, int64_t *date) {
    if (!started_) return false;
    const int64_t first = frames_.FrameStart(next_);
    if (first + kBlockFrames > received_) return false;
    // base_ may lag behind the picture's first frame because Trim delays its erasing, hence the
    // offset.
    host::BlockFromFloat(samples_.data(), received_ - base_, kept_, first - base_, block);
    *date = FrameDate(origin_, first, rate_);
    ++next_;
    Trim();
    return true;
}

}  // namespace corvantile::vlc
