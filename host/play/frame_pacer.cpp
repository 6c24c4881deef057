#include "host/play/frame_pacer.h"

namespace corvantile::host::play {

int64_t FramePacer::Shown(int64_t now_ns) {
    if (!started_) {
        started_ = true;
        due_ = now_ns;
        return due_ + period_ - period_ / 2;
    }
    int64_t next = due_ + period_;
    if (now_ns >= next + period_ / 2) {
        // This frame took the place of the ones whose slots it ran past.
        const int64_t missed = (now_ns - next + period_ / 2) / period_;
        dropped_ += missed;
        next += missed * period_;
    }
    due_ = next < now_ns ? now_ns : next;
    return due_ + period_ - period_ / 2;
}

}  // namespace corvantile::host::play
