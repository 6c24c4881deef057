#include "host/check/battery.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace corvantile::host::check {

std::string Format(const char *format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return text;
}

const char *const kBlockNames[kBlockKinds] = {
    "zero", "all -128", "all 127", "alternating 127/-128", "smooth", "noise"};

void FillBlock(int kind, uint64_t seed, SampleBlock *block) {
    std::memset(block, 0, sizeof *block);
    Random random(seed);
    for (int channel = 0; channel < 2; ++channel) {
        const int offset = channel * 100 + static_cast<int>(seed % 400);
        for (int k = 0; k < 512; ++k) {
            int value = 0;
            switch (kind) {
                case kZeroBlock: value = 0; break;
                case kLowBlock: value = -128; break;
                case kHighBlock: value = 127; break;
                case kAlternatingBlock: value = (k & 1) != 0 ? -128 : 127; break;
                case kSmoothBlock: {
                    // A triangle wave of slope 3 through -100..100: short moves that sweep across
                    // the margins (a sample of +-64 lands on the frame's edge).
                    const int t = (3 * k + offset) % 400;
                    value = t < 200 ? t - 100 : 300 - t;
                    break;
                }
                default: value = static_cast<int>(random.Next() & 0xFF) - 128; break;
            }
            block->samples[channel][k] = static_cast<int8_t>(value);
        }
    }
}

std::string Geometry(int32_t width, int32_t height, int32_t pitch) {
    return Format("%dx%d pitch %d", width, height, pitch);
}

size_t Stride(int32_t pitch) {
    return static_cast<size_t>(pitch < 0 ? -static_cast<int64_t>(pitch) : pitch);
}

size_t FramePixels(int32_t width, int32_t height, int32_t pitch) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<size_t>(height - 1) * Stride(pitch) + static_cast<size_t>(width);
}

Frame::Frame(int32_t w, int32_t h, int32_t p)
    : width(w), height(h), pitch(p), memory(std::max<size_t>(FramePixels(w, h, p), 1), 0) {}

uint32_t *Frame::Row0() {
    return memory.data() +
           (pitch < 0 && height > 0 ? static_cast<size_t>(height - 1) * Stride(pitch) : 0);
}

void Frame::Clear() {
    std::fill(memory.begin(), memory.end(), 0u);
}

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

uint32_t Canary(size_t index) {
    uint32_t x = static_cast<uint32_t>(index) * 0x9E3779B9u ^ 0xA5C3E1F7u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    return x;
}

Writable WritableArea(const Profile &profile, int32_t width, int32_t height) {
    Writable area;
    const int32_t m = profile.margin;
    if (width > 2 * m && height > 2 * m) {
        area.x0 = m;
        area.x1 = width - m;
        area.y0 = m;
        area.y1 = height - m;
    }
    return area;
}

bool MapFrame(int32_t width, int32_t height, int32_t pitch, GuardedFrame *frame) {
    frame->width = width;
    frame->height = height;
    frame->pitch = pitch;
    frame->pixels = FramePixels(width, height, pitch);
    if (!MapGuarded(frame->pixels * sizeof(uint32_t), &frame->region)) return false;
    frame->words = reinterpret_cast<uint32_t *>(frame->region.data);
    frame->slack = frame->region.size / sizeof(uint32_t) - frame->pixels;
    uint32_t *lowest = frame->words + frame->slack;
    frame->row0 =
        pitch < 0 && height > 0 ? lowest + static_cast<size_t>(height - 1) * Stride(pitch) : lowest;
    return true;
}

std::string DescribeWord(const GuardedFrame &frame, size_t index) {
    if (index < frame.slack)
        return Format("the word %llu pixels below the frame's lowest address",
                      static_cast<unsigned long long>(frame.slack - index));
    const size_t stride = Stride(frame.pitch);
    const size_t r = (index - frame.slack) / stride;
    const size_t c = (index - frame.slack) % stride;
    const int32_t y =
        frame.pitch >= 0 ? static_cast<int32_t>(r) : frame.height - 1 - static_cast<int32_t>(r);
    if (c < static_cast<size_t>(frame.width))
        return Format("column %llu of row %d", static_cast<unsigned long long>(c), y);
    return Format("column %llu of row %d, in the gap between the width and the pitch",
                  static_cast<unsigned long long>(c), y);
}

}  // namespace corvantile::host::check
