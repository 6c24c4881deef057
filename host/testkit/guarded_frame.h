// A frame in a buffer with room around it, for driving a module and seeing exactly what it
// wrote: guard words before the first row and after the last, rows |pitch| words apart (a
// negative pitch puts the pointer on the last row in memory), and a canary pattern in every word
// so that a write outside the writable area, into the gap between width and pitch, or a pixel
// overwritten instead of ORed into, shows.
#ifndef CORVANTILE_HOST_TESTKIT_GUARDED_FRAME_H
#define CORVANTILE_HOST_TESTKIT_GUARDED_FRAME_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvantile::host {

struct FrameGeometry {
    int32_t width = 0, height = 0, pitch = 0;
};

// What a drawing call did wrong to a GuardedFrame, counted in words.
struct FrameDamage {
    size_t guard = 0;    // guard words before or after the rows changed
    size_t gap = 0;      // words between a row's width and its pitch changed
    size_t margin = 0;   // pixels of the frame outside the writable area changed
    size_t cleared = 0;  // words anywhere that lost bits (pixels are ORed into, never overwritten)
    bool Any() const { return guard + gap + margin + cleared != 0; }
};

// Where a frame lies in the buffer a GuardedFrame makes for it: `before` words precede its
// pixels pointer and `after` words follow from it on (guard words, rows and row padding). A
// driver that hands the frame to a module in another address space (a WebAssembly module under
// node, say) copies exactly these words there and back.
struct BufferSpan {
    size_t before = 0;
    size_t after = 0;
};
BufferSpan GuardedSpan(FrameGeometry geometry);

class GuardedFrame {
  public:
    static constexpr size_t kGuardWords = 64;

    // margin: the writable area is columns margin..width-1-margin of rows margin..height-1-margin
    // (3 for the interface's drawing entry). canary_seed chooses the starting pattern; 0 is the
    // sparse pattern the frame digests are taken over.
    explicit GuardedFrame(FrameGeometry geometry, int32_t margin = 3, uint32_t canary_seed = 0);

    uint32_t *pixels() { return words_.data() + first_row_; }  // column 0 of row 0
    const FrameGeometry &geometry() const { return g_; }
    const std::vector<uint32_t> &words() const { return words_; }
    const std::vector<uint32_t> &initial() const { return initial_; }

    // Back to the starting pattern.
    void Reset() { words_ = initial_; }
    // Words that differ from the starting pattern, or from `before`.
    uint32_t ChangedWords() const { return Changed(initial_); }
    uint32_t Changed(const std::vector<uint32_t> &before) const;
    // Every word changed where nothing may be written, and every bit taken away.
    FrameDamage FindDamage() const;

  private:
    enum Kind : uint8_t { kGuard, kGap, kMargin, kWritable };
    FrameGeometry g_;
    std::vector<uint32_t> words_, initial_;
    std::vector<uint8_t> kind_;
    size_t first_row_ = 0;
};

// The canary word at `index` of a buffer: sparse bits (top byte included), so an ORed colour
// changes most words and an overwrite shows.
uint32_t CanaryWord(size_t index, uint32_t seed);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_TESTKIT_GUARDED_FRAME_H
