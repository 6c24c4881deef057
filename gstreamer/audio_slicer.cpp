#include "gstreamer/audio_slicer.h"

#include <algorithm>

namespace corvantile::gst {

bool AudioSlicer::Configure(int rate, int fps_n, int fps_d, int bytes_per_frame) {
    FrameCadence next;
    if (!next.Configure(rate, fps_n, fps_d, bytes_per_frame)) return false;
    cadence_ = next;
    bpf_ = static_cast<size_t>(bytes_per_frame);
    restart_ = true;
    return true;
}

uint64_t AudioSlicer::LatencyBeyondWindow() const {
    if (!cadence_.configured()) return 0;
    return cadence_.Latency() - cadence_.AudioTime(cadence_.window());
}

void AudioSlicer::Unsync() {
    pending_.clear();
    head_ = 0;
    synced_ = false;
    fed_ = 0;
    frame_ = 0;
}

void AudioSlicer::Flush() {
    Unsync();
    next_origin_ = kNoTime;
}

void AudioSlicer::Reset() {
    Flush();
    handed_ = 0;
}

// Starts the stretch over at the audio not yet handed on, keeping it: after a new cadence, or
// when the sink stopped in the middle of a stretch.
void AudioSlicer::RestartAtPending() {
    origin_ += cadence_.AudioTime(fed_);
    fed_ = 0;
    frame_ = 0;
    mark_discont_ = true;
}

bool AudioSlicer::Push(const uint8_t *data, size_t bytes, uint64_t pts, bool discont,
                       const Sink &sink) {
    if (discont && synced_) {
        if (!Feed(true, sink)) return false;
    }
    if (!synced_) {
        origin_ = pts != kNoTime ? pts : next_origin_ != kNoTime ? next_origin_ : 0;
        fed_ = 0;
        frame_ = 0;
        mark_discont_ = true;
        synced_ = true;
    }
    // What was handed on is dropped once it is more than what waits, so the copy stays short.
    if (head_ > 0 && head_ >= Waiting()) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    pending_.insert(pending_.end(), data, data + bytes);
    return Feed(false, sink);
}

bool AudioSlicer::Drain(const Sink &sink) {
    return Feed(true, sink);
}

// Hands on a piece for every frame whose audio has arrived; with `drain`, for every frame that
// starts before the end of the audio, the missing audio taken as silence.
bool AudioSlicer::Feed(bool drain, const Sink &sink) {
    bool ok = true;
    // The audio that arrived, in frames of the stretch; in a drain, frames starting from there
    // on are not handed on.
    uint64_t arrived = bpf_ > 0 ? fed_ + Waiting() / bpf_ : 0;
    while (synced_ && cadence_.configured() && bpf_ > 0) {
        const uint64_t have = Waiting() / bpf_;
        const uint64_t end = cadence_.DrawableAfter(frame_);
        const uint64_t need = end - fed_;
        const size_t bytes = static_cast<size_t>(need) * bpf_;
        if (have < need) {
            if (!drain || cadence_.FrameStart(frame_) >= arrived) break;
            // The rest of the piece is silence, and nothing waits after it.
            pending_.resize(head_ + have * bpf_);
            pending_.resize(head_ + bytes, 0);
        }
        Piece piece;
        piece.data = pending_.data() + head_;
        piece.bytes = bytes;
        piece.pts = origin_ + cadence_.AudioTime(fed_);
        piece.duration = cadence_.AudioTime(end) - cadence_.AudioTime(fed_);
        piece.discont = mark_discont_;
        piece.frame_pts = origin_ + cadence_.FrameTime(frame_);
        piece.frame_duration = cadence_.FrameTime(frame_ + 1) - cadence_.FrameTime(frame_);
        mark_discont_ = false;
        ++handed_;
        restart_ = false;
        ok = sink(piece);
        head_ += bytes;
        fed_ = end;
        ++frame_;
        if (!ok || restart_) {
            arrived -= std::min(arrived, fed_);
            RestartAtPending();
            if (!ok) break;
        }
    }
    if (drain && synced_) {
        if (cadence_.configured()) next_origin_ = origin_ + cadence_.AudioTime(arrived);
        Unsync();
    }
    return ok;
}

}  // namespace corvantile::gst
