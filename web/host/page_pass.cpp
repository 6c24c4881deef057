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

#define CORVANTILE_PAGE_EXPORT(name) extern "C" __attribute__((export_name(#name), used))

namespace {

// `keep` alone decides: TreatFrame clears at 0 and keeps everything from 256.
corvantile::host::FrameTreatment TreatmentOf(uint32_t keep) {
    return corvantile::host::FrameTreatment{corvantile::host::TreatmentKind::kFade, keep};
}

}  // namespace

// Treats `count` pixels in place for the next frame: what the host does between two calls of
// the drawing entry.
CORVANTILE_PAGE_EXPORT(TreatFrame)
void PageTreatFrame(uint32_t *pixels, uint32_t count, uint32_t keep) {
    corvantile::host::TreatFrame(TreatmentOf(keep), pixels, count);
}

// Shows the frame the 2D canvas's way, then treats it: `image` gets each pixel as the bytes R, G,
// B and an opaque alpha (ImageData's order), then the pixels are treated in place.
CORVANTILE_PAGE_EXPORT(ShowAndTreat)
void PageShowAndTreat(uint32_t *pixels, uint32_t count, uint32_t keep, uint32_t *image) {
    // On the little-endian machines wasm runs on, R, G, B, A bytes are the word 0xAABBGGRR.
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t w = pixels[i];
        image[i] = 0xFF000000u | ((w & 0xFFu) << 16) | (w & 0xFF00u) | ((w >> 16) & 0xFFu);
    }
    corvantile::host::TreatFrame(TreatmentOf(keep), pixels, count);
}
