/*
 * Checks an audio and a frame rate, sizes the window from them, and converts frame numbers and
 * audio counts to times. Configure must succeed first, since the time conversions divide by what
 * it stores; each counts from the stretch's start, so rounding does not add up.
 */
#include "gstreamer/frame_cadence.h"

#include "corvantile/module_abi.h"

namespace corvantile::gst {
namespace {

using Wide = unsigned __int128;

// The product is taken in 128 bits, where 64 could overflow; the division rounds down.
uint64_t Scale(uint64_t value, uint64_t num, uint64_t denom) {
    return static_cast<uint64_t>(static_cast<Wide>(value) * num / denom);
}

constexpr uint64_t kNanoseconds = 1000000000u;

}  // namespace

bool FrameCadence::Configure(int rate, int fps_n, int fps_d, int bytes_per_frame) {
    if (rate <= 0 || fps_n <= 0 || fps_d <= 0 || bytes_per_frame <= 0) return false;
    const uint64_t per_second = static_cast<uint64_t>(rate) * static_cast<uint64_t>(fps_d);
    if (per_second < static_cast<uint64_t>(fps_n)) return false;
    // Rounded up: 48000 Hz at 30000/1001 gives 48048000 / 30000 = 1601.6, so 1602, and a window of
    // 1603.
    const uint64_t most = (per_second + static_cast<uint64_t>(fps_n) - 1) / fps_n;
    uint64_t window = most + 1;
    if (window < CORVANTILE_BLOCK_SAMPLES) window = CORVANTILE_BLOCK_SAMPLES;
    // The base class counts a window's bytes in 32 bits, twice over.
    if (window * static_cast<uint64_t>(bytes_per_frame) > (1u << 30)) return false;
    rate_ = rate;
    clock_ = host::FrameClock(rate, host::FrameRate{fps_n, fps_d});
    fps_n_ = fps_n;
    fps_d_ = fps_d;
    most_per_frame_ = most;
    window_ = window;
    return true;
}

uint64_t FrameCadence::FrameStart(uint64_t k) const {
    return static_cast<uint64_t>(clock_.FrameStart(static_cast<int64_t>(k)));
}

uint64_t FrameCadence::FrameTime(uint64_t k) const {
    return Scale(k, kNanoseconds * static_cast<uint64_t>(fps_d_), static_cast<uint64_t>(fps_n_));
}

uint64_t FrameCadence::AudioTime(uint64_t frames) const {
    return Scale(frames, kNanoseconds, static_cast<uint64_t>(rate_));
}

}  // namespace corvantile::gst
