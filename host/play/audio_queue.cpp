/*
 * Carries audio from one writing thread to one reading thread without locks, and reports how far
 * playback has come. FrameRing keeps two running frame counts, one advanced by Write and the other
 * by Read. PlaybackQueue adds the number of frames taken and the time of the last take, which
 * Reading fetches as a matching pair by means of a sequence count. Reset and Restart store both
 * sides' counts, so no write or take may run meanwhile.
 */
#include "host/play/audio_queue.h"

#include <algorithm>
#include <cstring>

namespace corvantile::host::play {

void FrameRing::Reset(int channels, int64_t capacity_frames) {
    channels_ = channels;
    capacity_ = capacity_frames;
    data_.assign(static_cast<size_t>(capacity_frames * channels), 0.0f);
    Clear();
}

void FrameRing::Clear() {
    written_.store(0, std::memory_order_relaxed);
    read_.store(0, std::memory_order_relaxed);
}

int64_t FrameRing::Available() const {
    return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire);
}

int64_t FrameRing::Write(const float *interleaved, int64_t frames) {
    const int64_t w = written_.load(std::memory_order_relaxed);
    // Acquire pairs with the release in Read: slots counted as free have been copied out before
    // they are overwritten.
    const int64_t r = read_.load(std::memory_order_acquire);
    // The counts run on without wrapping; only the position is reduced. With capacity 8, written
    // 14 and read 9, the ring holds 5 frames and has room for 3: two go in at position 6 and one
    // at position 0. Frames that do not fit are left to the caller, who sees the smaller return
    // value.
    const int64_t n = std::min(frames, capacity_ - (w - r));
    if (n <= 0) return 0;
    const int64_t at = w % capacity_;
    const int64_t first = std::min(n, capacity_ - at);
    const size_t frame_bytes = static_cast<size_t>(channels_) * sizeof(float);
    std::memcpy(data_.data() + at * channels_, interleaved,
                static_cast<size_t>(first) * frame_bytes);
    if (n > first)
        std::memcpy(data_.data(), interleaved + first * channels_,
                    static_cast<size_t>(n - first) * frame_bytes);
    // Stored after the copies, so a reader that sees the new count also sees the samples.
    written_.store(w + n, std::memory_order_release);
    return n;
}

int64_t FrameRing::Read(float *interleaved, int64_t frames) {
    const int64_t r = read_.load(std::memory_order_relaxed);
    const int64_t w = written_.load(std::memory_order_acquire);
    const int64_t n = std::min(frames, w - r);
    if (n <= 0) return 0;
    const int64_t at = r % capacity_;
    const int64_t first = std::min(n, capacity_ - at);
    const size_t frame_bytes = static_cast<size_t>(channels_) * sizeof(float);
    std::memcpy(interleaved, data_.data() + at * channels_,
                static_cast<size_t>(first) * frame_bytes);
    if (n > first)
        std::memcpy(interleaved + first * channels_, data_.data(),
                    static_cast<size_t>(n - first) * frame_bytes);
    read_.store(r + n, std::memory_order_release);
    return n;
}

void PlaybackQueue::Reset(int channels, int64_t capacity_frames) {
    ring_.Reset(channels, capacity_frames);
    draining_.store(false);
    muted_.store(false);
    Restart();
    underruns_.store(0);
}

void PlaybackQueue::Restart() {
    ring_.Clear();
    draining_.store(false);
    // Odd from here to the second increment, which makes Reading try again. The time -1 marks that
    // nothing has been taken since the restart.
    seq_.fetch_add(1, std::memory_order_acq_rel);
    taken_.store(0, std::memory_order_relaxed);
    taken_at_ns_.store(-1, std::memory_order_relaxed);
    seq_.fetch_add(1, std::memory_order_acq_rel);
}

PlaybackReading PlaybackQueue::Reading() const {
    PlaybackReading r;
    for (;;) {
        const uint32_t before = seq_.load(std::memory_order_acquire);
        r.taken = taken_.load(std::memory_order_relaxed);
        r.taken_at_ns = taken_at_ns_.load(std::memory_order_relaxed);
        // Keeps the two loads above ahead of the second look at the count. An odd or changed count
        // means the pair may mix old and new values.
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1u) == 0 && seq_.load(std::memory_order_relaxed) == before) break;
    }
    r.underruns = underruns_.load(std::memory_order_relaxed);
    return r;
}

void PlaybackQueue::Take(float *out, int64_t frames, int64_t now_ns) {
    const int64_t got = ring_.Read(out, frames);
    const int channels = ring_.channels();
    // After the end of the input the silence that follows is part of the stream (the clock runs
    // on past the end); silence for want of frames in the middle is an underrun and is not.
    const bool draining = draining_.load(std::memory_order_acquire);
    if (got < frames) {
        std::fill(out + got * channels, out + frames * channels, 0.0f);
        if (!draining) underruns_.fetch_add(1, std::memory_order_relaxed);
    }
    // Muting clears the samples after they are read, so the ring still empties and the position
    // still advances.
    if (muted_.load(std::memory_order_acquire)) std::fill(out, out + got * channels, 0.0f);
    // If 512 frames are asked for and 200 are there, draining counts 512; otherwise 200 are
    // counted and the underrun is noted.
    const int64_t taken = taken_.load(std::memory_order_relaxed) + (draining ? frames : got);
    seq_.fetch_add(1, std::memory_order_acq_rel);
    // Anyone who sees one of the new values below is sure to find the count changed as well.
    std::atomic_thread_fence(std::memory_order_release);
    taken_.store(taken, std::memory_order_relaxed);
    taken_at_ns_.store(now_ns, std::memory_order_relaxed);
    seq_.fetch_add(1, std::memory_order_release);
}

}  // namespace corvantile::host::play
