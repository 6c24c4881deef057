// The OBS Studio source "Corvantile": an async video source drawing the audio of another source
// of the scene through a module of our interface. Glue alone: the drawing is VisualStream's.
// It uses libobs only (no front-end API), so it loads in any process that runs libobs.
//
// Threads: OBS calls update, get_properties and destroy on its UI thread, video_tick on the
// graphics thread, and the audio capture callback on the audio thread while it holds the
// watched source's callback lock. `draw_lock` guards the stream; `watch_lock` guards which source
// is watched. The callback is never added or removed while `draw_lock` is held, since the
// callback takes it under the watched source's lock.
#include <obs-module.h>
#include <util/platform.h>

#include <cinttypes>
#include <mutex>
#include <string>

#include "host/media/frame_treatment.h"
#include "host/options/option_table.h"
#include "obs/visual_stream.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("obs-corvantile", "en-US")

namespace {

using corvantile::obs::Picture;
using corvantile::obs::StreamLook;
using corvantile::obs::VideoRate;
using corvantile::obs::VisualStream;

constexpr const char *kAudioSource = "audio_source";
constexpr const char *kWidth = "width";
constexpr const char *kHeight = "height";
constexpr const char *kAfterglow = "afterglow";
constexpr const char *kFade = "fade";
constexpr const char *kModule = "module";
constexpr const char *kTransparent = "transparent";

enum Afterglow : long long { kAfterglowFade = 0, kAfterglowClear = 1, kAfterglowPersist = 2 };

struct Source {
    obs_source_t *self = nullptr;

    std::mutex draw_lock;
    VisualStream stream;
    std::string module_path;  // the module last loaded or tried
    bool module_tried = false;

    bool unbuffered = false;  // OBS shows each frame as it comes (graphics thread only)

    std::mutex watch_lock;
    obs_weak_source_t *watched = nullptr;
    std::string watched_name;
};

void OutputPicture(Source *s, const Picture &p) {
    obs_source_frame frame{};
    frame.data[0] = reinterpret_cast<uint8_t *>(const_cast<uint32_t *>(p.pixels));
    frame.linesize[0] = static_cast<uint32_t>(p.width) * 4;
    frame.width = static_cast<uint32_t>(p.width);
    frame.height = static_cast<uint32_t>(p.height);
    frame.timestamp = p.timestamp;
    frame.format = p.transparent ? VIDEO_FORMAT_BGRA : VIDEO_FORMAT_BGRX;
    frame.full_range = true;
    if (p.transparent) frame.flags = OBS_SOURCE_FRAME_LINEAR_ALPHA;
    obs_source_output_video(s->self, &frame);
}

void Capture(void *param, obs_source_t *, const audio_data *audio, bool muted) {
    auto *s = static_cast<Source *>(param);
    audio_t *mix = obs_get_audio();
    video_t *video = obs_get_video();
    if (mix == nullptr || video == nullptr) return;
    const video_output_info *vi = video_output_get_info(video);
    const VideoRate rate{vi->fps_num, vi->fps_den};
    const int channels = static_cast<int>(audio_output_get_channels(mix));
    const float *planes[2] = {reinterpret_cast<const float *>(audio->data[0]),
                              reinterpret_cast<const float *>(audio->data[channels > 1 ? 1 : 0])};
    std::lock_guard<std::mutex> hold(s->draw_lock);
    s->stream.Push(planes, channels, audio->frames, audio->timestamp,
                   audio_output_get_sample_rate(mix), rate, muted, os_gettime_ns(),
                   [s](const Picture &p) { OutputPicture(s, p); });
}

// Stops watching; the stretch ends with the audio that arrived.
void Unwatch(Source *s) {
    std::lock_guard<std::mutex> hold(s->watch_lock);
    if (s->watched != nullptr) {
        if (obs_source_t *src = obs_weak_source_get_source(s->watched)) {
            obs_source_remove_audio_capture_callback(src, Capture, s);
            obs_source_release(src);
        }
        obs_weak_source_release(s->watched);
        s->watched = nullptr;
    }
    s->watched_name.clear();
    std::lock_guard<std::mutex> draw(s->draw_lock);
    s->stream.Forget();
}

void Watch(Source *s, const std::string &name) {
    if (name.empty()) return;
    obs_source_t *src = obs_get_source_by_name(name.c_str());
    if (src == nullptr) {
        blog(LOG_WARNING, "[obs-corvantile] '%s': no audio source named '%s'",
             obs_source_get_name(s->self), name.c_str());
        return;
    }
    if (src != s->self && (obs_source_get_output_flags(src) & OBS_SOURCE_AUDIO) != 0) {
        std::lock_guard<std::mutex> hold(s->watch_lock);
        s->watched = obs_source_get_weak_source(src);
        s->watched_name = name;
        obs_source_add_audio_capture_callback(src, Capture, s);
    } else {
        blog(LOG_WARNING, "[obs-corvantile] '%s': '%s' has no audio", obs_source_get_name(s->self),
             name.c_str());
    }
    obs_source_release(src);
}

// A renamed source stays watched (it is held by a weak reference); the setting follows its name.
void Renamed(void *param, calldata_t *data) {
    auto *s = static_cast<Source *>(param);
    auto *src = static_cast<obs_source_t *>(calldata_ptr(data, "source"));
    const char *name = calldata_string(data, "new_name");
    if (src == nullptr || name == nullptr) return;
    std::lock_guard<std::mutex> hold(s->watch_lock);
    if (s->watched == nullptr || !obs_weak_source_references_source(s->watched, src)) return;
    s->watched_name = name;
    obs_data_t *settings = obs_source_get_settings(s->self);
    obs_data_set_string(settings, kAudioSource, name);
    obs_data_release(settings);
}

const char *Name(void *) {
    return obs_module_text("Corvantile");
}

void Defaults(obs_data_t *settings) {
    obs_data_set_default_string(settings, kAudioSource, "");
    obs_data_set_default_int(settings, kWidth, 1280);
    obs_data_set_default_int(settings, kHeight, 720);
    obs_data_set_default_int(settings, kAfterglow, kAfterglowFade);
    obs_data_set_default_double(settings, kFade, corvantile::host::kDefaultFade);
    obs_data_set_default_string(settings, kModule, CORVANTILE_DEFAULT_MODULE);
    obs_data_set_default_bool(settings, kTransparent, false);
}

void Update(void *data, obs_data_t *settings) {
    auto *s = static_cast<Source *>(data);
    using corvantile::host::kMaxSide;
    StreamLook look;
    look.width = static_cast<int>(obs_data_get_int(settings, kWidth));
    look.height = static_cast<int>(obs_data_get_int(settings, kHeight));
    if (look.width < 1 || look.width > kMaxSide) look.width = 1280;
    if (look.height < 1 || look.height > kMaxSide) look.height = 720;
    // One choice of three, so the rule never refuses; it gives the treatment as every host does.
    corvantile::host::TreatmentRequest afterglow;
    afterglow.clear = obs_data_get_int(settings, kAfterglow) == kAfterglowClear;
    afterglow.persist = obs_data_get_int(settings, kAfterglow) == kAfterglowPersist;
    if (!afterglow.clear && !afterglow.persist)
        afterglow.fade = obs_data_get_double(settings, kFade);
    std::string refused;
    corvantile::host::ResolveTreatment(afterglow, corvantile::host::PairRule::kFlagsWin,
                                       {kFade, "clear", "persist"}, &look.treatment, &refused);
    look.transparent = obs_data_get_bool(settings, kTransparent);
    const std::string module = obs_data_get_string(settings, kModule);
    const std::string watch = obs_data_get_string(settings, kAudioSource);

    bool failed = false;
    {
        std::lock_guard<std::mutex> hold(s->draw_lock);
        s->stream.SetLook(look);
        // A module is loaded again when its path changes, or tried again after a failure.
        if (!s->module_tried || module != s->module_path || !s->stream.loaded()) {
            s->module_tried = true;
            s->module_path = module;
            s->stream.Forget();
            std::string error;
            if (!s->stream.Load(module, &error)) {
                blog(LOG_WARNING, "[obs-corvantile] '%s': %s", obs_source_get_name(s->self),
                     error.c_str());
                failed = true;
            }
        }
    }
    if (failed) obs_source_output_video(s->self, nullptr);  // nothing shows: transparent

    std::string watching;
    {
        std::lock_guard<std::mutex> hold(s->watch_lock);
        watching = s->watched != nullptr ? s->watched_name : "";
    }
    if (watch != watching) {
        Unwatch(s);
        Watch(s, watch);
    }
}

void *Create(obs_data_t *settings, obs_source_t *source) {
    auto *s = new Source;
    s->self = source;
    signal_handler_connect(obs_get_signal_handler(), "source_rename", Renamed, s);
    Update(s, settings);
    return s;
}

void Destroy(void *data) {
    auto *s = static_cast<Source *>(data);
    signal_handler_disconnect(obs_get_signal_handler(), "source_rename", Renamed, s);
    Unwatch(s);
    delete s;
}

// A removed source is let go at once; one destroyed meanwhile has taken its callback with it.
// While one is watched and its audio stops coming, the picture goes on in the afterglow alone.
void Tick(void *data, float) {
    auto *s = static_cast<Source *>(data);
    bool gone = false;
    {
        std::lock_guard<std::mutex> hold(s->watch_lock);
        if (s->watched == nullptr) return;
        obs_source_t *src = obs_weak_source_get_source(s->watched);
        gone = src == nullptr || obs_source_removed(src);
        obs_source_release(src);
    }
    if (gone) {
        blog(LOG_INFO, "[obs-corvantile] '%s': the watched source was removed",
             obs_source_get_name(s->self));
        Unwatch(s);
        return;
    }
    video_t *video = obs_get_video();
    if (video == nullptr) return;
    const video_output_info *vi = video_output_get_info(video);
    bool starving = false;
    {
        std::lock_guard<std::mutex> hold(s->draw_lock);
        s->stream.Tick(os_gettime_ns(), {vi->fps_num, vi->fps_den},
                       [s](const Picture &p) { OutputPicture(s, p); });
        starving = s->stream.starving();
    }
    // OBS shows a frame when its clock of the source's frames reaches the frame's stamp, and that
    // clock stands still while no frame waits: after the starve time with none, it would hold
    // the picture that far behind the sound for good. So while the source starves, OBS shows
    // each frame as it comes, and takes up its clock again from the first frame of the audio.
    if (starving != s->unbuffered) {
        s->unbuffered = starving;
        obs_source_set_async_unbuffered(s->self, starving);
    }
}

bool AddAudioSource(void *param, obs_source_t *src) {
    auto *list = static_cast<obs_property_t *>(param);
    if ((obs_source_get_output_flags(src) & OBS_SOURCE_AUDIO) != 0) {
        const char *name = obs_source_get_name(src);
        obs_property_list_add_string(list, name, name);
    }
    return true;
}

obs_properties_t *Properties(void *) {
    using corvantile::host::kMaxSide;
    obs_properties_t *props = obs_properties_create();
    obs_property_t *list =
        obs_properties_add_list(props, kAudioSource, obs_module_text("AudioSource"),
                                OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_STRING);
    obs_property_list_add_string(list, obs_module_text("AudioSource.None"), "");
    obs_enum_sources(AddAudioSource, list);
    obs_properties_add_int(props, kWidth, obs_module_text("Width"), 1, kMaxSide, 1);
    obs_properties_add_int(props, kHeight, obs_module_text("Height"), 1, kMaxSide, 1);
    obs_property_t *glow = obs_properties_add_list(props, kAfterglow, obs_module_text("Afterglow"),
                                                   OBS_COMBO_TYPE_LIST, OBS_COMBO_FORMAT_INT);
    obs_property_list_add_int(glow, obs_module_text("Afterglow.Fade"), kAfterglowFade);
    obs_property_list_add_int(glow, obs_module_text("Afterglow.Clear"), kAfterglowClear);
    obs_property_list_add_int(glow, obs_module_text("Afterglow.Persist"), kAfterglowPersist);
    obs_properties_add_float_slider(props, kFade, obs_module_text("Fade"), 0.0, 1.0, 1.0 / 256);
    obs_properties_add_path(props, kModule, obs_module_text("Module"), OBS_PATH_FILE,
                            obs_module_text("Module.Filter"), nullptr);
    obs_properties_add_bool(props, kTransparent, obs_module_text("Transparent"));
    return props;
}

}  // namespace

MODULE_EXPORT const char *obs_module_description(void) {
    return "Corvantile: draws any audio source of the scene through a Corvantile module";
}

bool obs_module_load(void) {
    obs_source_info info{};
    info.id = "corvantile_source";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_ASYNC_VIDEO;
    info.get_name = Name;
    info.create = Create;
    info.destroy = Destroy;
    info.get_defaults = Defaults;
    info.get_properties = Properties;
    info.update = Update;
    info.video_tick = Tick;
    obs_register_source(&info);
    return true;
}
