#include "host/media/frame_treatment.h"

#include <cstring>

namespace corvantile::host {
namespace {

// Byte-wise with 16-bit products: this form vectorises into wide multiplies and runs at memory
// speed, where per-pixel mask-and-multiply on 32-bit words takes half as long again.
void FadeBytes(uint8_t *__restrict bytes, size_t count, uint16_t keep) {
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(static_cast<uint16_t>(bytes[i] * keep) >> 8);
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

}  // namespace corvantile::host
