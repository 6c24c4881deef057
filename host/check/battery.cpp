/*
 * Builds the buffers that checks draw into and the text they report with. A frame is described by
 * width, height and pitch in pixels, and the same geometry helpers size its memory and locate row
 * 0 whether it lives in a vector or between guard pages. Coordinates found by comparing frames, or
 * words found damaged, are turned into text for messages.
 */
#include "host/check/battery.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace corvantile::host::check {

std::string Format(const char *format, ...) {
    // Longer text is cut to 511 characters and still terminated.
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

std::string Geometry(int32_t width, int32_t height, int32_t pitch) {
    return Format("%dx%d pitch %d", width, height, pitch);
}

// At least one word is allocated, so an empty span still gives Row0 real memory.
Frame::Frame(int32_t w, int32_t h, int32_t p)
    : width(w), height(h), pitch(p), memory(std::max<size_t>(FrameSpan({w, h, p}), 1), 0) {}

// With a negative pitch later rows lie at lower addresses: at 160x120 pitch -160, row 119 starts
// 19040 words before row 0.
uint32_t *Frame::Row0() {
    return memory.data() + FrameRow0({width, height, pitch});
}

void Frame::Clear() {
    std::fill(memory.begin(), memory.end(), 0u);
}

// Scans row by row within a's width, so gap words are not compared; x and y stay untouched when
// the frames are equal.
bool FirstDifference(Frame &a, Frame &b, int32_t *x, int32_t *y) {
    for (int32_t row = 0; row < a.height; ++row)
        for (int32_t column = 0; column < a.width; ++column)
            if (a.At(column, row) != b.At(column, row)) {
                *x = column;
                *y = row;
                return true;
            }
    return false;
}

bool PagedFrame::Map(const FrameShape &shape, int32_t margin) {
    Unmap();
    const FrameGeometry g{shape.width, shape.height, shape.pitch};
    if (!MapGuarded(FrameSpan(g) * sizeof(uint32_t), &region_)) return false;
    frame_ = std::make_unique<GuardedFrame>(g, margin, reinterpret_cast<uint32_t *>(region_.data),
                                            region_.size / sizeof(uint32_t), Canary::kDense);
    return true;
}

void PagedFrame::Unmap() {
    // The frame points into the region, so it goes first.
    frame_.reset();
    UnmapGuarded(&region_);
}

std::string DescribeWord(const DamagedWord &word) {
    switch (word.where) {
        case DamagedWord::kGuard:
            return Format("the word %llu pixels below the frame's lowest address",
                          static_cast<unsigned long long>(word.below));
        case DamagedWord::kGap:
            return Format("column %d of row %d, in the gap between the width and the pitch", word.x,
                          word.y);
        case DamagedWord::kMargin: break;
    }
    return Format("column %d of row %d", word.x, word.y);
}

}  // namespace corvantile::host::check
