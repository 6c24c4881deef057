// The page's pass over its frame, as corvantile-host.wasm: the host core's afterglow loop in
// place (TreatFrameInPlace, host/media/frame_treatment.cpp, built into this file), run on the frame
// where the module drew it, and the interface header's record rule. The file imports the module's
// memory and keeps nothing of its own in it: no data, no stack (every function works in wasm
// locals), so it touches only the addresses the JavaScript host hands it, all in the region the
// host reserved above the module's own memory (and reads the module's record where QueryModule put
// it).
//
// Pixels are the module's 0x00RRGGBB words; `keep` is the treatment's share in 256ths (0 clears,
// 256 keeps everything), as FrameTreatment holds it once the user's choice is resolved.
#include <cstddef>
#include <cstdint>

#include "corvantile/module_abi.h"
#include "host/media/frame_treatment.h"

#if defined(__wasm__)
#define CORVANTILE_PAGE_EXPORT(name) extern "C" __attribute__((export_name(#name), used))
#else  // for the tools that read it as native code
#define CORVANTILE_PAGE_EXPORT(name) extern "C"
#endif

namespace {

using corvantile::host::FrameTreatment;

// Pixels looked at together by the 2D canvas's pass: a black stretch is shown as opaque black at
// once, a lit one shown and then treated while it is in the cache.
constexpr uint32_t kStretch = 64;

void Treat(uint32_t *pixels, uint32_t count, uint32_t keep) {
    // Black 64-pixel stretches are only read: most of an afterglow is black, and a frame at
    // 3840 x 2160 is 33 MB.
    corvantile::host::TreatFrameInPlace(FrameTreatment{keep}, pixels, count,
                                        static_cast<int>(count), 1, 1);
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

// The record rule of the interface header, for the record at `record` in the module's memory
// (0: QueryModule returned none): a CorvantileRecordFault, 0 when a host can drive it.
CORVANTILE_PAGE_EXPORT(CheckRecord)
uint32_t PageCheckRecord(const ModuleRecord *record) {
    return static_cast<uint32_t>(CorvantileCheckRecord(record));
}

// Treats `count` pixels in place for the next frame: what the host does between two calls of
// the drawing entry.
CORVANTILE_PAGE_EXPORT(TreatFrame)
void PageTreatFrame(uint32_t *pixels, uint32_t count, uint32_t keep) {
    Treat(pixels, count, keep);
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
        Treat(pixels + at, n, keep);
    }
}
