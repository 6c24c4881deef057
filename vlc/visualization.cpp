#include "vlc/visualization.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "host/loader/module_loader.h"
#include "host/media/frame_treatment.h"
#include "host/options/option_table.h"
#include "vlc/picture_clock.h"

using corvantile::host::FrameTreatment;
using corvantile::host::LoadedModule;
using corvantile::vlc::PictureClock;

struct CorvantileVis {
    CorvantileVis(unsigned rate, unsigned channels, int fps)
        : clock(static_cast<int>(rate), fps, static_cast<int>(channels)) {}
    LoadedModule module;
    PictureClock clock;
    FrameTreatment treatment;
    int width = 0;
    int height = 0;
};

namespace {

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
    if (!(s.fade >= 0.0 && s.fade <= 1.0))
        return "fade " + std::to_string(s.fade) + " out of range: a share from 0 to 1";
    if (s.clear && s.persist) return "choose one of --corvantile-clear and --corvantile-persist";
    if (rate == 0 || rate > 0x7fffffffu || channels == 0 || channels > 64)
        return "unusable audio: " + std::to_string(rate) + " Hz, " + std::to_string(channels) +
               " channels";
    return {};
}

}  // namespace

extern "C" {

CorvantileVisSettings CorvantileVisDefaults(void) {
    CorvantileVisSettings s{};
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
    return "";
}

CorvantileVis *CorvantileVisOpen(const CorvantileVisSettings *settings, unsigned rate,
                                 unsigned channels, char *error, size_t error_size) {
    try {
        const std::string bad = CheckSettings(*settings, rate, channels);
        if (!bad.empty()) {
            SetError(error, error_size, bad);
            return nullptr;
        }
        auto *vis = new CorvantileVis(rate, channels, settings->fps);
        std::string why;
        if (!corvantile::host::LoadModule(settings->module, &vis->module, &why)) {
            delete vis;
            SetError(error, error_size, why);
            return nullptr;
        }
        const ModuleRecord &record = *vis->module.record;
        if (const std::string problem = corvantile::host::RecordProblem(record); !problem.empty()) {
            corvantile::host::UnloadModule(&vis->module);
            delete vis;
            SetError(error, error_size, std::string(settings->module) + ": " + problem);
            return nullptr;
        }
        vis->width = settings->width;
        vis->height = settings->height;
        vis->treatment = corvantile::host::FadeTreatment(settings->fade);
        if (settings->clear) vis->treatment = corvantile::host::kClearTreatment;
        if (settings->persist) vis->treatment = corvantile::host::kPersistTreatment;
        record.prepare();
        return vis;
    } catch (const std::bad_alloc &) {
        SetError(error, error_size, "out of memory");
        return nullptr;
    }
}

void CorvantileVisClose(CorvantileVis *vis) {
    if (vis == nullptr) return;
    corvantile::host::UnloadModule(&vis->module);
    delete vis;
}

bool CorvantileVisAppend(CorvantileVis *vis, const float *samples, size_t frames, int64_t date,
                         bool discontinuity) {
    try {
        vis->clock.Append(samples, static_cast<int64_t>(frames), date, discontinuity);
        return true;
    } catch (const std::bad_alloc &) {
        vis->clock.Reset();
        return false;
    }
}

bool CorvantileVisNextBlock(CorvantileVis *vis, SampleBlock *block, int64_t *date) {
    return vis->clock.Next(block, date);
}

void CorvantileVisFlush(CorvantileVis *vis) {
    vis->clock.Reset();
}

void CorvantileVisDraw(const CorvantileVis *vis, const SampleBlock *block, const uint8_t *last,
                       size_t last_pitch, uint8_t *pixels, size_t pitch) {
    const size_t row = static_cast<size_t>(vis->width);
    for (int y = 0; y < vis->height; ++y) {
        auto *to = reinterpret_cast<uint32_t *>(pixels + static_cast<size_t>(y) * pitch);
        if (last == nullptr) {
            // The first picture starts black and untreated, as `render`'s first frame does.
            std::memset(to, 0, row * sizeof *to);
        } else {
            const auto *from =
                reinterpret_cast<const uint32_t *>(last + static_cast<size_t>(y) * last_pitch);
            corvantile::host::TreatFrameInto(vis->treatment, from, 0, to, 0, static_cast<int>(row),
                                             1, 1);
        }
    }
    vis->module.record->render(reinterpret_cast<uint32_t *>(pixels), vis->width, vis->height,
                               static_cast<int32_t>(pitch / sizeof(uint32_t)), block);
}

}  // extern "C"
