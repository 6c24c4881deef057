// The page's pass over its frame, as corvantile-host.wasm: the host core's afterglow
// (host/media/frame_treatment.cpp, built into this file), run on the frame where the module drew
// it. The file imports the module's memory and keeps nothing of its own in it: no data, no stack
// (every function works in wasm locals), so it touches only the addresses the JavaScript host
// hands it, all in the region the host reserved above the module's own memory.
//
// Pixels are the module's 0x00RRGGBB words; `keep` is the treatment's share in 256ths (0 clears,
// 256 keeps everything), as FrameTreatment holds it once the user's choice is resolved.
#include <cstddef>
#include <cstdint>

#include "host/media/frame_treatment.h"

#if defined(__wasm__)
#define CORVANTILE_PAGE_EXPORT(name) extern "C" __attribute__((export_name(#name), used))
#else  // for the tools that read it as native code
#define CORVANTILE_PAGE_EXPORT(name) extern "C"
#endif

namespace {

using corvantile::host::FrameTreatment;

// Pixels looked at together: a black stretch is only read, never written. Most of an afterglow
// is black, and a frame at 3840 x 2160 is 33 MB, so skipping the writes there halves the pass.
// (Treating black leaves it black whatever the treatment.)
constexpr uint32_t kStretch = 64;

// `keep` alone decides: TreatFrame clears at 0 and keeps everything from 256.
FrameTreatment TreatmentOf(uint32_t keep) {
    return FrameTreatment{corvantile::host::TreatmentKind::kFade, keep};
}

bool Lit(const uint32_t *pixels, uint32_t count) {
    uint32_t any = 0;
    for (uint32_t i = 0; i < count; ++i) any |= pixels[i];
    return any != 0;
}

// On the little-endian machines wasm runs on, the bytes R, G, B, A are the word 0xAABBGGRR.
void Show(const uint32_t *pixels, uint32_t count, uint32_t *image) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w = pixels[i];
        image[i] = 0xFF000000u | ((w & 0xFFu) << 16) | (w & 0xFF00u) | ((w >> 16) & 0xFFu);
    }
}

}  // namespace

// Treats `count` pixels in place for the next frame: what the host does between two calls of
// the drawing entry.
CORVANTILE_PAGE_EXPORT(TreatFrame)
void PageTreatFrame(uint32_t *pixels, uint32_t count, uint32_t keep) {
    if (keep == 0 || keep >= 256) {  // a clear is one fill; a persist does nothing
        corvantile::host::TreatFrame(TreatmentOf(keep), pixels, count);
        return;
    }
    for (uint32_t at = 0; at < count; at += kStretch) {
        const uint32_t n = count - at < kStretch ? count - at : kStretch;
        if (Lit(pixels + at, n)) corvantile::host::TreatFrame(TreatmentOf(keep), pixels + at, n);
    }
}

// Shows the frame the 2D canvas's way, then treats it: `image` gets each pixel as the bytes R, G,
// B and an opaque alpha (ImageData's order), then the pixels are treated in place.
CORVANTILE_PAGE_EXPORT(ShowAndTreat)
void PageShowAndTreat(uint32_t *pixels, uint32_t count, uint32_t keep, uint32_t *image) {
    for (uint32_t at = 0; at < count; at += kStretch) {
        const uint32_t n = count - at < kStretch ? count - at : kStretch;
        if (!Lit(pixels + at, n)) {
            for (uint32_t i = 0; i < n; ++i) image[at + i] = 0xFF000000u;
            continue;
        }
        Show(pixels + at, n, image + at);
        corvantile::host::TreatFrame(TreatmentOf(keep), pixels + at, n);
    }
}
