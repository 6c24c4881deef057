// What the host does to the frame between two calls of the drawing entry: the module only ORs
// its traces in, so fading, clearing or keeping the picture is the host's choice.
#ifndef CORVANTILE_HOST_FRAME_TREATMENT_H
#define CORVANTILE_HOST_FRAME_TREATMENT_H

#include <cstddef>
#include <cstdint>

namespace corvantile::host {

enum class TreatmentKind {
    kFade,     // every byte keeps a share of its brightness: an afterglow
    kClear,    // every frame starts black
    kPersist,  // nothing is ever cleared: the module alone
};

struct FrameTreatment {
    TreatmentKind kind = TreatmentKind::kFade;
    // For kFade: the share kept, in 256ths (0 = clear, 256 = persist).
    uint32_t keep = 192;  // kDefaultFade
};

inline constexpr double kDefaultFade = 0.75;

// A fade keeping `share` (0 to 1) of each byte per frame, held as the nearest 256th.
FrameTreatment FadeTreatment(double share);

// Applies the treatment to `count` pixels before the next frame is drawn. A faded byte becomes
// floor(byte x keep / 256), so every glow reaches black after a bounded number of frames. All
// four bytes of a pixel are faded alike.
void TreatFrame(const FrameTreatment &treatment, uint32_t *pixels, size_t count);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_FRAME_TREATMENT_H
