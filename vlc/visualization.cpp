/*
 * Puts a C interface over the picture clock, the loaded module and the frame keeper.
 * CorvantileVisOpen checks the settings, resolves the fade options and builds one CorvantileVis,
 * which the caller holds until CorvantileVisClose. Audio goes in through CorvantileVisAppend and
 * comes out as dated blocks from CorvantileVisNextBlock; the caller passes each block to
 * CorvantileVisDraw with the previous picture. The audio calls touch only the clock, while drawing
 * uses the module, the keeper and the size set at open.
 */
#include "vlc/visualization.h"

#include <cstdio>
#include <memory>
#include <new>
#include <string>

#include "host/loader/module_handle.h"
#include "host/media/frame_treatment.h"
#include "host/options/option_table.h"
#include "vlc/picture_clock.h"

using corvantile::host::FrameKeeper;
using corvantile::host::ModuleHandle;
using corvantile::vlc::PictureClock;

// The casts to int rely on CheckSettings having bounded rate and channels, so build this only
// after that check.
struct CorvantileVis {
    CorvantileVis(unsigned rate, unsigned channels, int fps)
        : clock(static_cast<int>(rate), fps, static_cast<int>(channels)) {}
    ModuleHandle module;
    PictureClock clock;
    FrameKeeper keeper;
    int width = 0;
    int height = 0;
};

namespace {

const corvantile::host::TreatmentSpelling kSpelling{"--corvantile-fade", "--corvantile-clear",
                                                    "--corvantile-persist"};

// A size of 0 returns before error is touched. Longer text is cut to fit and still terminated, and
// the "%s" format keeps percent signs in a message from being read as conversions.
void SetError(char *error, size_t size, const std::string &text) {
    if (size == 0) return;
    std::snprintf(error, size, "%s", text.c_str());
}

// One reason for the first setting out of range; empty when all are good.
std::string CheckSettings(const CorvantileVisSettings &s, unsigned rate, unsigned channels) {
    using corvantile::host::kMaxFps;
    using corvantile::host::kMaxSide;
    if (s.module == nullptr || s.module[0] == '\0') return "no module given (--corvantile-module)";
    if (s.width < 1 || s.width > kMaxSide || s.height < 1 || s.height > kMaxSide)
        return "picture size " + std::to_string(s.width) + "x" + std::to_string(s.height) +
               " out of range: each side from 1 to " + std::to_string(kMaxSide);
    if (s.fps < 1 || s.fps > kMaxFps)
        return "frame rate " + std::to_string(s.fps) + " out of range: 1 to " +
               std::to_string(kMaxFps);
    // Written as a negated range test so that NaN, for which both comparisons are false, is
    // refused as well.
    if (!(s.fade >= 0.0 && s.fade <= 1.0))
        return "fade " + std::to_string(s.fade) + " out of range: a share from 0 to 1";
    // 0x7fffffff is the largest 32-bit int, the type the clock takes the rate in. A rate of zero
    // would make FrameDate divide by zero.
    if (rate == 0 || rate > 0x7fffffffu || channels == 0 || channels > 64)
        return "unusable audio: " + std::to_string(rate) + " Hz, " + std::to_string(channels) +
               " channels";
    return {};
}

}  // namespace

extern "C" {

CorvantileVisSettings CorvantileVisDefaults(void) {
    CorvantileVisSettings s{};
    // CheckSettings refuses a null module, so the caller has to fill in a path before opening.
    s.module = nullptr;
    s.width = corvantile::host::kDefaultWidth;
    s.height = corvantile::host::kDefaultHeight;
    s.fps = corvantile::host::kDefaultFps;
    s.fade = corvantile::host::kDefaultFade;
    s.clear = false;
    s.persist = false;
    return s;
}

int CorvantileVisMaxSide(void) {
    return corvantile::host::kMaxSide;
}
int CorvantileVisMaxFps(void) {
    return corvantile::host::kMaxFps;
}

const char *CorvantileVisHelp(CorvantileVisOption option) {
    using corvantile::host::Option;
    using corvantile::host::OptionId;
    switch (option) {
        case kCorvantileVisFps: return Option(OptionId::kFps).help;
        case kCorvantileVisFade: return Option(OptionId::kFade).help;
        case kCorvantileVisClear: return Option(OptionId::kClear).help;
        case kCorvantileVisPersist: return Option(OptionId::kPersist).help;
    }
    // Reached only for a value outside the enumeration; the caller then gets an empty string.
    return "";
}

CorvantileVis *CorvantileVisOpen(const CorvantileVisSettings *settings, unsigned rate,
                                 unsigned channels, char *error, size_t error_size) {
    // Running out of memory becomes an error message and a null result here, as a C caller cannot
    // handle a C++ exception.
    try {
        // Comes first because the constructor below narrows rate and channels and passes fps to
        // the clock unchecked.
        const std::string bad = CheckSettings(*settings, rate, channels);
        if (!bad.empty()) {
            SetError(error, error_size, bad);
            return nullptr;
        }
        // VLC hands over its default fade like one the user gave, so a flag wins over it.
        corvantile::host::TreatmentRequest request;
        request.fade = settings->fade;
        request.clear = settings->clear;
        request.persist = settings->persist;
        corvantile::host::FrameTreatment treatment;
        std::string why;
        if (!corvantile::host::ResolveTreatment(request, corvantile::host::PairRule::kFlagsWin,
                                                kSpelling, &treatment, &why)) {
            SetError(error, error_size, why);
            return nullptr;
        }
        // Until release() hands the object to the caller, the unique_ptr destroys it on every
        // early exit, such as a module that fails to open.
        auto vis = std::make_unique<CorvantileVis>(rate, channels, settings->fps);
        if (!vis->module.Open(settings->module, &why)) {
            SetError(error, error_size, why);
            return nullptr;
        }
        vis->width = settings->width;
        vis->height = settings->height;
        vis->keeper.SetTreatment(treatment);
        return vis.release();
    } catch (const std::bad_alloc &) {
        SetError(error, error_size, "out of memory");
        return nullptr;
    }
}

void CorvantileVisClose(CorvantileVis *vis) {
    // Deleting null does nothing, so the result of a failed open may be passed here.
    delete vis;
}

bool CorvantileVisAppend(CorvantileVis *vis, const float *samples, size_t frames, int64_t date,
                         bool discontinuity) {
    try {
        vis->clock.Append(samples, static_cast<int64_t>(frames), date, discontinuity);
        return true;
    } catch (const std::bad_alloc &) {
        // The lost block was never counted, and a short one would leave a gap within the resync
        // tolerance, so later audio would be joined on as if nothing were missing. Resetting makes
        // the next block start a new count, at the cost of the audio still waiting.
        vis->clock.Reset();
        return false;
    }
}

// On false, block and date are left unwritten. One appended block can complete several pictures,
// so call this until it returns false to collect them all.
bool CorvantileVisNextBlock(CorvantileVis *vis, SampleBlock *block, int64_t *date) {
    return vis->clock.Next(block, date);
}

void CorvantileVisFlush(CorvantileVis *vis) {
    vis->clock.Reset();
}

void CorvantileVisDraw(CorvantileVis *vis, const SampleBlock *block, const uint8_t *last,
                       size_t last_pitch, uint8_t *pixels, size_t pitch) {
    constexpr size_t kPixel = sizeof(uint32_t);
    // The keeper fills the new picture from the last one before the module draws over it; in the
    // other order the module's drawing would be overwritten. Pitches arrive in bytes but are
    // passed on in pixels, so rows 8192 bytes apart become 2048, even when the picture is only
    // 1920 wide.
    vis->keeper.ReadyInto(reinterpret_cast<const uint32_t *>(last),
                          static_cast<ptrdiff_t>(last_pitch / kPixel),
                          reinterpret_cast<uint32_t *>(pixels),
                          static_cast<ptrdiff_t>(pitch / kPixel), vis->width, vis->height);
    vis->module.record()->render(reinterpret_cast<uint32_t *>(pixels), vis->width, vis->height,
                                 static_cast<int32_t>(pitch / sizeof(uint32_t)), block);
}

}  // extern "C"
