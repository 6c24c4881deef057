// What the host does to the frame between two calls of the drawing entry: the module only ORs
// its traces in, so fading, clearing or keeping the picture is the host's choice. Here are the
// treatment, the one loop that applies it while copying a frame, the keeper that owns the rule
// for the first frame, and the one rule that turns what the user set into a treatment.
#ifndef CORVANTILE_HOST_FRAME_TREATMENT_H
#define CORVANTILE_HOST_FRAME_TREATMENT_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace corvantile::host {

// The share of each byte kept from one frame to the next, in 256ths: 0 clears every frame, 256
// persists (nothing is ever cleared), anything between fades. A faded byte becomes
// floor(byte x keep / 256), so every glow reaches black after a bounded number of frames. All
// four bytes of a pixel are faded alike.
struct FrameTreatment {
    uint32_t keep = 192;
    constexpr bool clears() const { return keep == 0; }
    constexpr bool persists() const { return keep >= 256; }
    constexpr bool operator==(const FrameTreatment &o) const { return keep == o.keep; }
    constexpr bool operator!=(const FrameTreatment &o) const { return keep != o.keep; }
};

// A fade keeping `share` (0 to 1) of each byte per frame, held as the nearest 256th (halves
// away from zero); shares outside 0..1 are held to it.
constexpr FrameTreatment FadeTreatment(double share) {
    const double scaled = share * 256.0;
    const double held = scaled < 0.0 ? 0.0 : scaled > 256.0 ? 256.0 : scaled;
    return FrameTreatment{static_cast<uint32_t>(held + 0.5)};
}

// The default of every host: a short afterglow keeping 0.75 (192/256) of each byte per frame.
inline constexpr double kDefaultFade = 0.75;
inline constexpr FrameTreatment kDefaultTreatment = FadeTreatment(kDefaultFade);
inline constexpr FrameTreatment kClearTreatment{0};
inline constexpr FrameTreatment kPersistTreatment{256};
static_assert(kDefaultTreatment.keep == 192, "0.75 of 256");

// Applies the treatment once to `count` pixels in place.
void TreatFrame(const FrameTreatment &treatment, uint32_t *pixels, size_t count);

// The afterglow loop: `to` becomes `from` treated `times` over (0: a plain copy; more than 256
// counts as 256, by which every fade has reached black). Both are width x height pixels, their
// rows `from_pitch` and `to_pitch` pixels apart (negative: rows upward in memory). `from` and
// `to` are the same frame (same pixels, same pitch) or do not overlap. Every treatment keeps
// black black, so the black 64-pixel stretches of `from` are only read; with `to_is_black` (a
// buffer handed over black) they are not written either. Each lit stretch is treated while it
// is in the cache and then stored, past the cache when `to` is another frame.
void TreatFrameInto(const FrameTreatment &treatment, const uint32_t *from, ptrdiff_t from_pitch,
                    uint32_t *to, ptrdiff_t to_pitch, int width, int height, uint64_t times,
                    bool to_is_black = false);
// The same loop in place, which TreatFrameInto runs when `from` is `to`: for a host that treats
// the one frame it draws on (the keeper's Ready, the page's pass).
void TreatFrameInPlace(const FrameTreatment &treatment, uint32_t *frame, ptrdiff_t pitch, int width,
                       int height, uint64_t times);

// Keeps the afterglow from one frame to the next and owns the rule for the first frame: the
// first frame (since construction or Restart) starts black and untreated; every later one starts
// from the last frame drawn, treated once per frame that has passed since.
class FrameKeeper {
  public:
    explicit FrameKeeper(FrameTreatment treatment = kDefaultTreatment) : treatment_(treatment) {}
    void SetTreatment(FrameTreatment treatment) { treatment_ = treatment; }
    FrameTreatment treatment() const { return treatment_; }

    // For a host drawing every frame into one buffer: readies `frame`, which holds the last frame
    // drawn, for the next.
    void Ready(uint32_t *frame, ptrdiff_t pitch, int width, int height, uint64_t passed = 1);
    // For a host handing each frame over in a buffer of its own: `to` becomes the start of the
    // next frame, from `last`, the last frame drawn (null when there is none to read: black, as
    // for the first). `to_is_black`: the buffer comes black already.
    void ReadyInto(const uint32_t *last, ptrdiff_t last_pitch, uint32_t *to, ptrdiff_t to_pitch,
                   int width, int height, uint64_t passed = 1, bool to_is_black = false);

    // The afterglow starts over: the next frame is a first frame.
    void Restart() { started_ = false; }
    // Whether a frame has been readied since construction or Restart.
    bool started() const { return started_; }

  private:
    FrameTreatment treatment_;
    bool started_ = false;
};

// What the user set: a fade share when one was given, and the two flags.
struct TreatmentRequest {
    std::optional<double> fade;
    bool clear = false;
    bool persist = false;
};

// How a host takes two of them at once.
enum class PairRule {
    kRefuseAny,  // any two are refused (render, play)
    kFlagsWin,   // clear with persist is refused; either wins over fade (VLC, the element)
};

// A host's own spelling of the three settings, for the message.
struct TreatmentSpelling {
    const char *fade = "--fade";
    const char *clear = "--clear";
    const char *persist = "--persist";
};

// The treatment of what the user set (the default treatment when nothing); false with a
// one-line reason in *error when the rule refuses what was set together.
bool ResolveTreatment(const TreatmentRequest &request, PairRule rule,
                      const TreatmentSpelling &spelling, FrameTreatment *treatment,
                      std::string *error);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_FRAME_TREATMENT_H
