// The sound between the player's main thread and the sound device's thread: rings of
// interleaved float frames with one writer and one reader, lock-free, so that the device's
// thread never waits on the main thread, the disk or the decoder.
#ifndef CORVANTILE_HOST_PLAY_AUDIO_QUEUE_H
#define CORVANTILE_HOST_PLAY_AUDIO_QUEUE_H

#include <atomic>
#include <cstdint>
#include <vector>

namespace corvantile::host::play {

// One writer thread, one reader thread. Counts run forward from 0 and never wrap in practice
// (2^63 frames), so full and empty are told apart without a spare slot.
class FrameRing {
  public:
    // Sizes the ring and empties it. Neither side may be running.
    void Reset(int channels, int64_t capacity_frames);
    // Empties the ring. Neither side may be running.
    void Clear();

    int channels() const { return channels_; }
    int64_t capacity() const { return capacity_; }
    int64_t Available() const;  // frames written and not yet read
    int64_t Space() const { return capacity_ - Available(); }

    // Writer: copies up to `frames` frames in; returns how many fitted.
    int64_t Write(const float *interleaved, int64_t frames);
    // Reader: copies up to `frames` frames out; returns how many there were.
    int64_t Read(float *interleaved, int64_t frames);

  private:
    std::vector<float> data_;
    int channels_ = 0;
    int64_t capacity_ = 0;
    std::atomic<int64_t> written_{0};
    std::atomic<int64_t> read_{0};
};

// What the sound device has done with the queue, read at one moment.
struct PlaybackReading {
    int64_t taken = 0;         // frames the device has taken since the queue was restarted,
                               // counting the silence it plays after the end of the input
    int64_t taken_at_ns = -1;  // monotonic time of the device's last take; -1 before the first
    int64_t underruns = 0;     // takes that found fewer frames than asked, the input not ended
};

// The queue the sound device plays from. The main thread pushes decoded frames; the device's
// thread takes a buffer at a time, noting how many it has taken and when, which is what the
// player's clock is made of.
class PlaybackQueue {
  public:
    void Reset(int channels, int64_t capacity_frames);

    // Main thread.
    int64_t Space() const { return ring_.Space(); }
    int64_t Queued() const { return ring_.Available(); }
    int64_t Push(const float *interleaved, int64_t frames) {
        return ring_.Write(interleaved, frames);
    }
    // The input has ended: running dry from now on is the end, not an underrun.
    void SetDraining(bool draining) { draining_.store(draining, std::memory_order_release); }
    // Muted, the device still takes frames at the same pace but plays silence.
    void SetMuted(bool muted) { muted_.store(muted, std::memory_order_release); }
    PlaybackReading Reading() const;
    // Drops what is queued and counts from 0 again (a seek). Only with the device's thread
    // held off the queue.
    void Restart();

    // Device thread: fills `frames` frames of out, with silence past what is queued.
    void Take(float *out, int64_t frames, int64_t now_ns);

    int channels() const { return ring_.channels(); }
    int64_t capacity() const { return ring_.capacity(); }

  private:
    FrameRing ring_;
    std::atomic<bool> draining_{false};
    std::atomic<bool> muted_{false};
    // taken_ and taken_at_ns_ change together: a reader retries while seq_ is odd or moved.
    std::atomic<uint32_t> seq_{0};
    std::atomic<int64_t> taken_{0};
    std::atomic<int64_t> taken_at_ns_{-1};
    std::atomic<int64_t> underruns_{0};
};

}  // namespace corvantile::host::play

#endif  // CORVANTILE_HOST_PLAY_AUDIO_QUEUE_H
