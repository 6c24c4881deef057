/*
 * Turns the device's last take into a position in the stream, and converts between milliseconds,
 * nanoseconds and frames in integers.
 */
#include "host/play/heard_clock.h"

#include <algorithm>

namespace corvantile::host::play {

int64_t HeardStreamFrames(const ClockModel &model, const PlaybackReading &reading, int64_t now_ns) {
    if (reading.taken_at_ns < 0) return 0;
    // A take stamped later than now_ns counts as no time passed, not as negative time.
    const int64_t since = std::max<int64_t>(0, now_ns - reading.taken_at_ns);
    const int64_t moved = std::min(NanosecondsToFrames(since, model.rate), model.buffer);
    return std::max<int64_t>(0, reading.taken - model.latency + moved);
}

int64_t MillisecondsToFrames(int64_t milliseconds, int rate) {
    const int64_t scaled = milliseconds * rate;
    // 5 ms at 44100 Hz is 220.5 frames and gives 221; -5 ms gives -221.
    return scaled >= 0 ? (scaled + 500) / 1000 : -((-scaled + 500) / 1000);
}

int64_t FramesToNanoseconds(int64_t frames, int rate) {
    // Split to keep the product in range for hours of audio at any rate.
    return frames / rate * 1000000000 + frames % rate * 1000000000 / rate;
}

int64_t NanosecondsToFrames(int64_t nanoseconds, int rate) {
    return nanoseconds / 1000000000 * rate + nanoseconds % 1000000000 * rate / 1000000000;
}

}  // namespace corvantile::host::play
