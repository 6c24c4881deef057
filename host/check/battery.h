// What the checks draw with: seeded random choices, the sample blocks, frames in ordinary memory
// and frames between guard pages with canaries around the writable area.
#ifndef CORVANTILE_HOST_CHECK_BATTERY_H
#define CORVANTILE_HOST_CHECK_BATTERY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvantile/module_abi.h"
#include "host/check/platform/platform.h"
#include "host/check/profile.h"
#include "host/testkit/block_catalogue.h"
#include "host/testkit/guarded_frame.h"

namespace corvantile::host::check {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string
Format(const char *format, ...);

// The random choices and sample blocks come from the testkit's catalogue (seeded, the same on
// every platform): SplitMix64, kSeededBlockNames, FillSeededBlock.
using Random = SplitMix64;

// ---- frames ----

struct FrameShape {
    int32_t width, height, pitch;
};

std::string Geometry(int32_t width, int32_t height, int32_t pitch);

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

// A testkit frame (host/testkit/guarded_frame.h) placed in guard-paged memory, its highest pixel
// the last word before the trailing guard page, dense canaries in every word, so that a write
// past the end faults and any change outside the writable area shows.
class PagedFrame {
  public:
    PagedFrame() = default;
    PagedFrame(const PagedFrame &) = delete;
    PagedFrame &operator=(const PagedFrame &) = delete;
    ~PagedFrame() { Unmap(); }
    // False when the memory cannot be mapped.
    bool Map(const FrameShape &shape, int32_t margin);
    void Unmap();
    GuardedFrame &frame() { return *frame_; }
    const GuardedRegion &region() const { return region_; }

  private:
    GuardedRegion region_;
    std::unique_ptr<GuardedFrame> frame_;
};

// "column 4 of row 2", "column 9 of row 0, in the gap between the width and the pitch".
std::string DescribeWord(const DamagedWord &word);

}  // namespace corvantile::host::check

#endif  // CORVANTILE_HOST_CHECK_BATTERY_H
