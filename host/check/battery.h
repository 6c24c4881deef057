// What the checks draw with: seeded random choices, the sample blocks, frames in ordinary memory
// and frames between guard pages with canaries around the writable area.
#ifndef CORVANTILE_HOST_CHECK_BATTERY_H
#define CORVANTILE_HOST_CHECK_BATTERY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/check/platform/platform.h"
#include "host/check/profile.h"
#include "corvantile/module_abi.h"

namespace corvantile::host::check {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
Format(const char *format, ...);

// splitmix64: the same battery for a seed on every platform and library.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n - 1
    int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint64_t>(n)); }

  private:
    uint64_t state_;
};

// ---- sample blocks ----

enum BlockKind { kZeroBlock, kLowBlock, kHighBlock, kAlternatingBlock, kSmoothBlock, kNoiseBlock };
inline constexpr int kBlockKinds = 6;
extern const char *const kBlockNames[kBlockKinds];
void FillBlock(int kind, uint64_t seed, SampleBlock *block);

// ---- frames ----

struct FrameShape {
    int32_t width, height, pitch;
};

std::string Geometry(int32_t width, int32_t height, int32_t pitch);
size_t Stride(int32_t pitch);
// Pixels from the frame's lowest address to its highest: every row at the pitch, the last one in
// memory only width wide.
size_t FramePixels(int32_t width, int32_t height, int32_t pitch);

// A frame in ordinary memory, for the checks that compare frames.
struct Frame {
    int32_t width = 0, height = 0, pitch = 0;
    std::vector<uint32_t> memory;

    Frame(int32_t w, int32_t h, int32_t p);
    uint32_t *Row0();
    uint32_t At(int32_t x, int32_t y) { return Row0()[static_cast<ptrdiff_t>(y) * pitch + x]; }
    void Clear();
};

// The first pixel where two frames of one geometry differ; false when they are equal.
bool FirstDifference(Frame &a, Frame &b, int32_t *x, int32_t *y);

uint32_t Canary(size_t index);

// The pixels the module may change: columns x0 .. x1 - 1 of rows y0 .. y1 - 1.
struct Writable {
    int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
Writable WritableArea(const Profile &profile, int32_t width, int32_t height);

// A frame placed in guard-paged memory so that its highest pixel is the last word before the
// trailing guard page; what lies below its lowest pixel down to the leading guard page is slack.
struct GuardedFrame {
    GuardedRegion region;
    int32_t width = 0, height = 0, pitch = 0;
    size_t slack = 0;   // pixels before the frame's lowest address
    size_t pixels = 0;  // the frame's span in pixels
    uint32_t *words = nullptr;
    uint32_t *row0 = nullptr;
};
bool MapFrame(int32_t width, int32_t height, int32_t pitch, GuardedFrame *frame);

// Calls visit(index) for every word of the region the module must leave alone, until it
// returns false.
template <typename Visit>
bool ForEachProtected(const GuardedFrame &frame, const Writable &area, Visit visit) {
    for (size_t i = 0; i < frame.slack; ++i)
        if (!visit(i)) return false;
    const size_t stride = Stride(frame.pitch);
    const size_t rows = frame.pixels > 0 ? static_cast<size_t>(frame.height) : 0;
    for (size_t r = 0; r < rows; ++r) {
        const size_t base = frame.slack + r * stride;
        const int32_t y =
            frame.pitch >= 0 ? static_cast<int32_t>(r) : frame.height - 1 - static_cast<int32_t>(r);
        const size_t length = r + 1 == rows ? static_cast<size_t>(frame.width) : stride;
        const bool open_row = y >= area.y0 && y < area.y1;
        for (size_t c = 0; c < length; ++c) {
            if (open_row && c >= static_cast<size_t>(area.x0) && c < static_cast<size_t>(area.x1)) {
                c = static_cast<size_t>(area.x1) - 1;
                continue;
            }
            if (!visit(base + c)) return false;
        }
    }
    return true;
}

// "column 4 of row 2", "column 9 of row 0, in the gap between the width and the pitch".
std::string DescribeWord(const GuardedFrame &frame, size_t index);

}  // namespace corvantile::host::check

#endif  // CORVANTILE_HOST_CHECK_BATTERY_H
