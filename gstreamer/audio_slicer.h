// The element's audio, cut into one piece per video frame.
//
// The element hands its base class one piece of audio per video frame so that the base class
// draws exactly once per piece, with its window starting where the frame starts (frame_cadence.h).
// This is that cutting, with no GStreamer in it: audio comes in as bytes with an optional
// timestamp and a discontinuity flag, and every piece goes to a sink the element supplies, which
// hands it to the base class.
//
// A stretch of audio starts at its first buffer (at that buffer's time, or where the last stretch
// ended when the buffer has none) and ends at a discontinuity, a drain (the end of the stream, a
// new segment, a new format) or a flush (a flushing seek). Within a stretch, piece k ends at audio
// frame DrawableAfter(k), so the pieces laid end to end are the stretch's audio; a drain hands
// on every frame that starts before the end of the audio, the rest of its piece silence, as
// `render` does past the end of a file.
#ifndef CORVANTILE_GSTREAMER_AUDIO_SLICER_H
#define CORVANTILE_GSTREAMER_AUDIO_SLICER_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "gstreamer/frame_cadence.h"

namespace corvantile::gst {

// No time: a buffer without a timestamp (GStreamer's GST_CLOCK_TIME_NONE has the same value).
constexpr uint64_t kNoTime = UINT64_MAX;

// One video frame's piece of audio, as the base class is to see it. Times are nanoseconds.
struct Piece {
    const uint8_t *data = nullptr;  // valid while the sink runs
    size_t bytes = 0;
    uint64_t pts = 0;        // of the piece's first audio frame
    uint64_t duration = 0;   // of its audio
    bool discont = false;    // the first piece of a stretch: the base class starts afresh
    uint64_t frame_pts = 0;  // of the video frame drawn from it, on the stretch's frame grid
    uint64_t frame_duration = 0;
};

class AudioSlicer {
  public:
    // Hands a piece on; false stops the cutting (the base class refused it). The stretch then
    // starts over at the audio not yet handed on, kept.
    using Sink = std::function<bool(const Piece &)>;

    // The formats. False, changing nothing, where FrameCadence refuses them. Called while a piece
    // is being handed on (the base class renegotiating), the stretch starts over after that piece
    // at the audio not yet handed on.
    bool Configure(int rate, int fps_n, int fps_d, int bytes_per_frame);
    bool configured() const { return cadence_.configured(); }
    const FrameCadence &cadence() const { return cadence_; }

    // A buffer of audio, whole audio frames: a discontinuity first drains the stretch before it.
    // Then every piece whose audio has arrived is handed on. False when the sink stopped; a
    // buffer the drain stopped at is dropped.
    bool Push(const uint8_t *data, size_t bytes, uint64_t pts, bool discont, const Sink &sink);
    // Hands on every frame that starts before the end of the audio; the next buffer starts a
    // stretch, where this one's audio ended unless it has a time of its own.
    bool Drain(const Sink &sink);
    // Drops the audio waiting; the next buffer starts afresh, at its own time or at 0.
    void Flush();
    // Flush, and the count of pieces handed on back to 0: a new stream.
    void Reset();

    // Pieces handed on since Reset, the one being handed on included.
    uint64_t handed() const { return handed_; }
    // How much longer than the base class's window a frame waits for its audio, in nanoseconds:
    // the latency the element adds to the base class's.
    uint64_t LatencyBeyondWindow() const;

  private:
    bool Feed(bool drain, const Sink &sink);
    void Unsync();
    void RestartAtPending();
    size_t Waiting() const { return pending_.size() - head_; }

    FrameCadence cadence_;
    size_t bpf_ = 0;
    // The stretch: audio frame 0 of it is at `origin_`; `fed_` audio frames went on, the rest
    // waits in pending_ from head_.
    std::vector<uint8_t> pending_;
    size_t head_ = 0;
    bool synced_ = false;  // false: the next buffer starts a stretch
    uint64_t origin_ = 0;
    uint64_t next_origin_ = kNoTime;  // where a stretch without timestamps starts
    uint64_t fed_ = 0;
    uint64_t frame_ = 0;        // the next video frame of the stretch
    bool mark_discont_ = true;  // the next piece starts afresh in the base class too
    bool restart_ = false;      // Configure ran while a piece was being handed on
    uint64_t handed_ = 0;
};

}  // namespace corvantile::gst

#endif  // CORVANTILE_GSTREAMER_AUDIO_SLICER_H
