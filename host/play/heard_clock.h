// Which audio frame is being heard: the player's clock, made from what the sound device has
// taken from the queue and when.
//
// SDL hands the device's thread one buffer at a time and reports no latency. When the device
// takes a buffer it is still playing the one before, so the first frame of the buffer just
// taken is heard about one buffer later, and the frame heard at the moment of the take lies two
// buffers before the end of what has been taken. Between two takes the sound moves on at the
// sample rate, for at most one buffer (the next take is due then):
//
//   heard = start + taken - latency + min(elapsed x rate, buffer) + offset
//
//   start     the audio frame the stream began at (0, or where a seek landed)
//   taken     frames the device has taken since then
//   latency   the estimate 2 x buffer: the buffer playing and the one just taken
//   elapsed   time since the device's last take
//   offset    the user's correction, --av-offset, in frames
//
// Before the first frames have been heard the stream stands at its start.
#ifndef CORVANTILE_HOST_PLAY_HEARD_CLOCK_H
#define CORVANTILE_HOST_PLAY_HEARD_CLOCK_H

#include <cstdint>

#include "host/play/audio_queue.h"

namespace corvantile::host::play {

struct ClockModel {
    int rate = 0;         // audio frames per second
    int64_t buffer = 0;   // frames the device takes at a time
    int64_t latency = 0;  // frames from a take to the first taken frame being heard, plus the
                          // buffer then playing: LatencyEstimate(buffer)
};

// SDL tells nothing of the latency; the estimate from the buffer size.
inline int64_t LatencyEstimate(int64_t buffer) {
    return 2 * buffer;
}

// Frames of the stream heard by now_ns: taken - latency + the time since the last take (at most
// one buffer), never below 0. The offset and the start are the caller's.
int64_t HeardStreamFrames(const ClockModel &model, const PlaybackReading &reading, int64_t now_ns);

// Milliseconds as audio frames, rounded to the nearest frame (halves away from 0).
int64_t MillisecondsToFrames(int64_t milliseconds, int rate);

// Nanoseconds of audio frames at a rate, and back, truncating.
int64_t FramesToNanoseconds(int64_t frames, int rate);
int64_t NanosecondsToFrames(int64_t nanoseconds, int rate);

}  // namespace corvantile::host::play

#endif  // CORVANTILE_HOST_PLAY_HEARD_CLOCK_H
