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
    uint32_t keep = 192;
};

// A fade keeping `share` (0 to 1) of each byte per frame, held as the nearest 256th (halves
// away from zero); shares outside 0..1 are held to it.
constexpr FrameTreatment FadeTreatment(double share) {
    const double scaled = share * 256.0;
    const double held = scaled < 0.0 ? 0.0 : scaled > 256.0 ? 256.0 : scaled;
    return FrameTreatment{TreatmentKind::kFade, static_cast<uint32_t>(held + 0.5)};
}

// The default of every host: a short afterglow keeping 0.75 (192/256) of each byte per frame.
inline constexpr double kDefaultFade = 0.75;
inline constexpr FrameTreatment kDefaultTreatment = FadeTreatment(kDefaultFade);
inline constexpr FrameTreatment kClearTreatment{TreatmentKind::kClear, 0};
inline constexpr FrameTreatment kPersistTreatment{TreatmentKind::kPersist, 256};
static_assert(kDefaultTreatment.keep == 192, "0.75 of 256");

// Applies the treatment to `count` pixels before the next frame is drawn. A faded byte becomes
// floor(byte x keep / 256), so every glow reaches black after a bounded number of frames. All
// four bytes of a pixel are faded alike.
void TreatFrame(const FrameTreatment &treatment, uint32_t *pixels, size_t count);

// The same treatment read from one frame and written to another, for hosts that hand each
// picture to a player in a buffer of its own (one pass instead of a treatment and a copy).
// `from` and `to` do not overlap.
void TreatFrameInto(const FrameTreatment &treatment, const uint32_t *from, uint32_t *to,
                    size_t count);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_FRAME_TREATMENT_H
