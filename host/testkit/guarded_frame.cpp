/*
 * Lays a frame of 32-bit words inside a larger buffer, fills the whole buffer with a pattern that
 * can be recomputed from each index, and later compares the two to find stray writes. The geometry
 * functions turn width, height and signed pitch into offsets; both constructors use them to set
 * lowest_ before Lay classifies the words. The damage queries need no saved copy, since
 * InitialWord gives the expected value again, and they judge a difference by its class in kind_.
 */
#include "host/testkit/guarded_frame.h"

namespace corvantile::host {

// Widened before negating, so that the lowest int32_t has a magnitude too.
size_t FrameStride(int32_t pitch) {
    return static_cast<size_t>(pitch < 0 ? -static_cast<int64_t>(pitch) : pitch);
}

size_t FrameSpan(const FrameGeometry &g) {
    if (g.width <= 0 || g.height <= 0) return 0;
    return static_cast<size_t>(g.height - 1) * FrameStride(g.pitch) + static_cast<size_t>(g.width);
}

size_t FrameRow0(const FrameGeometry &g) {
    return g.pitch < 0 && g.height > 0 ? static_cast<size_t>(g.height - 1) * FrameStride(g.pitch)
                                       : 0;
}

uint32_t CanaryWord(size_t index, uint32_t seed) {
    return ((static_cast<uint32_t>(index) ^ seed) * 2654435761u >> 5) & 0x81010101u;
}

// Width 5, height 3, pitch -8: row 0 starts 16 words up, so before is 64 + 16 = 80 and after is 24
// - 16 + 64 = 72. Pitch 8 splits the same 152 words into 64 and 88.
BufferSpan GuardedSpan(FrameGeometry g) {
    const size_t rows = g.height > 0 ? static_cast<size_t>(g.height) : 0;
    const size_t above = FrameRow0(g);
    return BufferSpan{GuardedFrame::kGuardWords + above,
                      rows * FrameStride(g.pitch) - above + GuardedFrame::kGuardWords};
}

uint32_t DenseCanaryWord(size_t index) {
    uint32_t x = static_cast<uint32_t>(index) * 0x9E3779B9u ^ 0xA5C3E1F7u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return x;
}

GuardedFrame::GuardedFrame(FrameGeometry g, int32_t margin, uint32_t canary_seed)
    : g_(g), seed_(canary_seed) {
    const BufferSpan span = GuardedSpan(g);
    own_.resize(span.before + span.after);
    data_ = own_.data();
    size_ = own_.size();
    lowest_ = kGuardWords;
    Lay(margin);
}

GuardedFrame::GuardedFrame(FrameGeometry g, int32_t margin, uint32_t *memory, size_t words,
                           Canary pattern)
    : g_(g), data_(memory), size_(words), pattern_(pattern) {
    // Needs words >= the span, or the unsigned subtraction wraps; 100 words and a span of 21 put
    // the frame at 79.
    lowest_ = words - FrameSpan(g);
    Lay(margin);
}

uint32_t GuardedFrame::InitialWord(size_t index) const {
    return pattern_ == Canary::kDense ? DenseCanaryWord(index) : CanaryWord(index, seed_);
}

void GuardedFrame::Reset() {
    for (size_t i = 0; i < size_; ++i) data_[i] = InitialWord(i);
}

void GuardedFrame::Lay(int32_t margin) {
    Reset();
    first_row_ = lowest_ + FrameRow0(g_);
    kind_.assign(size_, kGuardWord);
    // Rows may overlap (|pitch| < width): a word is the most permissive thing any row makes it.
    const size_t stride = FrameStride(g_.pitch);
    for (int32_t y = 0; y < g_.height; ++y) {
        const ptrdiff_t row =
            static_cast<ptrdiff_t>(first_row_) + static_cast<ptrdiff_t>(y) * g_.pitch;
        for (size_t x = 0; x < stride; ++x) {
            const size_t i = static_cast<size_t>(row) + x;
            // In caller-provided memory the last row has no padding after it, so a full stride can
            // run past the buffer.
            if (i >= size_) break;
            Kind k = static_cast<int32_t>(x) >= g_.width ? kGapWord : kMarginWord;
            if (k == kMarginWord && y >= margin && y <= g_.height - 1 - margin &&
                static_cast<int32_t>(x) >= margin &&
                static_cast<int32_t>(x) <= g_.width - 1 - margin)
                k = kWritable;
            // Relies on Kind being declared from least to most permissive.
            if (k > kind_[i]) kind_[i] = k;
        }
    }
}

uint32_t GuardedFrame::ChangedWords() const {
    uint32_t n = 0;
    for (size_t i = 0; i < size_; ++i) n += data_[i] != InitialWord(i);
    return n;
}

uint32_t GuardedFrame::Changed(const std::vector<uint32_t> &before) const {
    uint32_t n = 0;
    for (size_t i = 0; i < size_; ++i) n += data_[i] != before[i];
    return n;
}

FrameDamage GuardedFrame::FindDamage() const {
    FrameDamage d;
    for (size_t i = 0; i < size_; ++i) {
        const uint32_t initial = InitialWord(i);
        // Tested apart from the class, so one word can count as both cleared and gap; in a
        // writable word, lost bits are the only damage.
        if ((data_[i] & initial) != initial) ++d.cleared;
        if (data_[i] == initial) continue;
        switch (kind_[i]) {
            case kGuardWord: ++d.guard; break;
            case kGapWord: ++d.gap; break;
            case kMarginWord: ++d.margin; break;
            case kWritable: break;
        }
    }
    return d;
}

bool GuardedFrame::FirstDamage(DamagedWord *out) const {
    for (size_t i = 0; i < size_; ++i) {
        // Changes in writable words are passed over, even those that cleared bits.
        if (kind_[i] == kWritable || data_[i] == InitialWord(i)) continue;
        DamagedWord w;
        w.index = i;
        w.was = InitialWord(i);
        w.now = data_[i];
        w.where = kind_[i] == kGuardWord ? DamagedWord::kGuard
                  : kind_[i] == kGapWord ? DamagedWord::kGap
                                         : DamagedWord::kMargin;
        if (i < lowest_) {
            w.below = lowest_ - i;
        } else if (w.where != DamagedWord::kGuard) {
            const size_t stride = FrameStride(g_.pitch);
            // Pitch -8, height 3, lowest_ 64: index 70 gives r = 0 and x = 6, and the lowest row
            // in memory is y = 2.
            const size_t r = (i - lowest_) / stride;  // in memory order
            w.x = static_cast<int32_t>((i - lowest_) % stride);
            w.y = g_.pitch >= 0 ? static_cast<int32_t>(r) : g_.height - 1 - static_cast<int32_t>(r);
        }
        *out = w;
        return true;
    }
    return false;
}

}  // namespace corvantile::host
