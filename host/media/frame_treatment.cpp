#include "host/media/frame_treatment.h"

#include <cstring>

namespace corvantile::host {
namespace {

inline uint8_t FadeByte(uint8_t byte, uint16_t keep) {
    return static_cast<uint8_t>(static_cast<uint16_t>(byte * keep) >> 8);
}

// Byte-wise with 16-bit products: this form vectorises into wide multiplies and runs at memory
// speed, where per-pixel mask-and-multiply on 32-bit words takes half as long again.
void FadeBytes(uint8_t *__restrict bytes, size_t count, uint16_t keep) {
    for (size_t i = 0; i < count; ++i) bytes[i] = FadeByte(bytes[i], keep);
}

void FadeBytesInto(const uint8_t *__restrict from, uint8_t *__restrict to, size_t count,
                   uint16_t keep) {
    for (size_t i = 0; i < count; ++i) to[i] = FadeByte(from[i], keep);
}

}  // namespace

void TreatFrame(const FrameTreatment &treatment, uint32_t *pixels, size_t count) {
    switch (treatment.kind) {
        case TreatmentKind::kPersist: return;
        case TreatmentKind::kClear: std::memset(pixels, 0, count * sizeof *pixels); return;
        case TreatmentKind::kFade:
            if (treatment.keep >= 256) return;
            if (treatment.keep == 0) {
                std::memset(pixels, 0, count * sizeof *pixels);
                return;
            }
            FadeBytes(reinterpret_cast<uint8_t *>(pixels), count * sizeof *pixels,
                      static_cast<uint16_t>(treatment.keep));
            return;
    }
}

void TreatFrameInto(const FrameTreatment &treatment, const uint32_t *from, uint32_t *to,
                    size_t count) {
    const size_t bytes = count * sizeof *to;
    switch (treatment.kind) {
        case TreatmentKind::kPersist: std::memcpy(to, from, bytes); return;
        case TreatmentKind::kClear: std::memset(to, 0, bytes); return;
        case TreatmentKind::kFade:
            if (treatment.keep >= 256) {
                std::memcpy(to, from, bytes);
            } else if (treatment.keep == 0) {
                std::memset(to, 0, bytes);
            } else {
                FadeBytesInto(reinterpret_cast<const uint8_t *>(from),
                              reinterpret_cast<uint8_t *>(to), bytes,
                              static_cast<uint16_t>(treatment.keep));
            }
            return;
    }
}

}  // namespace corvantile::host
