#include "host/testkit/guarded_frame.h"

#include <cstdlib>

namespace corvantile::host {

uint32_t CanaryWord(size_t index, uint32_t seed) {
    return ((static_cast<uint32_t>(index) ^ seed) * 2654435761u >> 5) & 0x81010101u;
}

BufferSpan GuardedSpan(FrameGeometry g) {
    const size_t stride = static_cast<size_t>(std::abs(static_cast<long>(g.pitch)));
    const size_t rows = g.height > 0 ? static_cast<size_t>(g.height) : 0;
    const size_t above = g.pitch < 0 && rows > 0 ? (rows - 1) * stride : 0;
    return BufferSpan{GuardedFrame::kGuardWords + above,
                      rows * stride - above + GuardedFrame::kGuardWords};
}

GuardedFrame::GuardedFrame(FrameGeometry g, int32_t margin, uint32_t canary_seed) : g_(g) {
    const size_t stride = static_cast<size_t>(std::abs(static_cast<long>(g.pitch)));
    const BufferSpan span = GuardedSpan(g);
    words_.resize(span.before + span.after);
    for (size_t i = 0; i < words_.size(); ++i) words_[i] = CanaryWord(i, canary_seed);
    initial_ = words_;
    first_row_ = span.before;
    kind_.assign(words_.size(), kGuard);
    // Rows may overlap (|pitch| < width): a word is the most permissive thing any row makes it.
    for (int32_t y = 0; y < g.height; ++y) {
        const ptrdiff_t row =
            static_cast<ptrdiff_t>(first_row_) + static_cast<ptrdiff_t>(y) * g.pitch;
        for (size_t x = 0; x < stride; ++x) {
            const size_t i = static_cast<size_t>(row) + x;
            if (i >= words_.size()) break;
            Kind k = static_cast<int32_t>(x) >= g.width ? kGap : kMargin;
            if (k == kMargin && y >= margin && y <= g.height - 1 - margin &&
                static_cast<int32_t>(x) >= margin &&
                static_cast<int32_t>(x) <= g.width - 1 - margin)
                k = kWritable;
            if (k > kind_[i]) kind_[i] = k;
        }
    }
}

uint32_t GuardedFrame::Changed(const std::vector<uint32_t> &before) const {
    uint32_t n = 0;
    for (size_t i = 0; i < words_.size(); ++i) n += words_[i] != before[i];
    return n;
}

FrameDamage GuardedFrame::FindDamage() const {
    FrameDamage d;
    for (size_t i = 0; i < words_.size(); ++i) {
        if ((words_[i] & initial_[i]) != initial_[i]) ++d.cleared;
        if (words_[i] == initial_[i]) continue;
        switch (kind_[i]) {
            case kGuard: ++d.guard; break;
            case kGap: ++d.gap; break;
            case kMargin: ++d.margin; break;
            case kWritable: break;
        }
    }
    return d;
}

}  // namespace corvantile::host
