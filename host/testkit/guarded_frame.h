// A frame in a buffer with room around it, for driving a module and seeing exactly what it
// wrote: guard words before the first row and after the last, rows |pitch| words apart (a
// negative pitch puts the pointer on the last row in memory), and a canary pattern in every word
// so that a write outside the writable area, into the gap between width and pitch, or a pixel
// overwritten instead of ORed into, shows.
//
// The frame owns its buffer, or is placed into memory the caller provides (the validator's
// guard-paged memory): then its highest pixel is the buffer's last word, so a guard page right
// after it catches an overrun, and every word below its lowest pixel is a guard word.
#ifndef CORVANTILE_HOST_TESTKIT_GUARDED_FRAME_H
#define CORVANTILE_HOST_TESTKIT_GUARDED_FRAME_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvantile::host {

struct FrameGeometry {
    int32_t width = 0, height = 0, pitch = 0;
};

// Words between the starts of two rows: |pitch|.
size_t FrameStride(int32_t pitch);
// Words from the frame's lowest address to its highest pixel, the last row in memory only
// width wide; 0 for an empty frame.
size_t FrameSpan(const FrameGeometry &g);
// Where row 0 starts, counted in words from the frame's lowest address.
size_t FrameRow0(const FrameGeometry &g);

// The canary patterns. Sparse bits (top byte included), so an ORed colour changes most words
// and an overwrite shows; dense, so that any write at all shows, zeros and ORs alike.
enum class Canary { kSparse, kDense };
uint32_t CanaryWord(size_t index, uint32_t seed);
uint32_t DenseCanaryWord(size_t index);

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

// The first word changed where nothing may be written.
struct DamagedWord {
    enum Where : uint8_t { kGuard, kGap, kMargin } where = kGuard;
    size_t index = 0;      // in the buffer
    size_t below = 0;      // kGuard before the frame: words below its lowest address
    int32_t x = 0, y = 0;  // kGap and kMargin: column and row
    uint32_t was = 0, now = 0;
};

class GuardedFrame {
  public:
    static constexpr size_t kGuardWords = 64;

    // margin: the writable area is columns margin..width-1-margin of rows margin..height-1-margin
    // (3 for the interface's drawing entry). canary_seed chooses the sparse starting pattern; 0
    // is the one the frame digests are taken over.
    explicit GuardedFrame(FrameGeometry geometry, int32_t margin = 3, uint32_t canary_seed = 0);
    // Placed into memory[0 .. words - 1], words >= FrameSpan(geometry), the frame's highest pixel
    // on the last word. The memory must outlive the frame.
    GuardedFrame(FrameGeometry geometry, int32_t margin, uint32_t *memory, size_t words,
                 Canary pattern);
    GuardedFrame(const GuardedFrame &) = delete;
    GuardedFrame &operator=(const GuardedFrame &) = delete;

    uint32_t *pixels() { return data_ + first_row_; }  // column 0 of row 0
    const FrameGeometry &geometry() const { return g_; }
    const uint32_t *data() const { return data_; }  // the whole buffer, guards included
    size_t size() const { return size_; }
    uint32_t InitialWord(size_t index) const;

    // Back to the starting pattern.
    void Reset();
    // Words that differ from the starting pattern, or from `before` (a copy of the buffer).
    uint32_t ChangedWords() const;
    uint32_t Changed(const std::vector<uint32_t> &before) const;
    // Every word changed where nothing may be written, and every bit taken away.
    FrameDamage FindDamage() const;
    // The lowest such word; false when there is none.
    bool FirstDamage(DamagedWord *out) const;

  private:
    enum Kind : uint8_t { kGuardWord, kGapWord, kMarginWord, kWritable };
    void Lay(int32_t margin);
    FrameGeometry g_;
    std::vector<uint32_t> own_;
    uint32_t *data_ = nullptr;
    size_t size_ = 0;
    Canary pattern_ = Canary::kSparse;
    uint32_t seed_ = 0;
    std::vector<uint8_t> kind_;
    size_t lowest_ = 0;     // the frame's lowest address, in words from data_
    size_t first_row_ = 0;  // row 0
};

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_TESTKIT_GUARDED_FRAME_H
