#include "host/media/frame_clock.h"

namespace corvantile::host {
namespace {

// floor(value x num / denom) for non-negative values, exact: the quotient and remainder of
// value by denom are scaled apart, so only remainder x num needs to fit, which a 128-bit
// product always does.
#if defined(__SIZEOF_INT128__)
using Wide = unsigned __int128;
#else
using Wide = uint64_t;  // 32-bit targets: exact while remainder x num stays below 2^64
#endif

uint64_t ScaleDown(uint64_t value, uint64_t num, uint64_t denom) {
    const uint64_t whole = value / denom, part = value % denom;
    return whole * num + static_cast<uint64_t>(static_cast<Wide>(part) * num / denom);
}

}  // namespace

int64_t FrameClock::FrameStart(int64_t k) const {
    const auto per_second = static_cast<uint64_t>(rate_) * static_cast<uint64_t>(fps_.den);
    return static_cast<int64_t>(
        ScaleDown(static_cast<uint64_t>(k), per_second, static_cast<uint64_t>(fps_.num)));
}

int64_t FrameClock::FramesBefore(int64_t end) const {
    if (end <= 0) return 0;
    // ceil(end x num / per_second) is floor((end x num - 1) / per_second) + 1, and
    // end x num - 1 is (end - 1) x num + num - 1, scaled apart as in ScaleDown.
    const auto per_second = static_cast<uint64_t>(rate_) * static_cast<uint64_t>(fps_.den);
    const auto num = static_cast<uint64_t>(fps_.num);
    const auto e = static_cast<uint64_t>(end);
    const uint64_t whole = (e - 1) / per_second, part = (e - 1) % per_second;
    const Wide rest = static_cast<Wide>(part) * num + (num - 1);
    return static_cast<int64_t>(whole * num + static_cast<uint64_t>(rest / per_second) + 1);
}

}  // namespace corvantile::host
