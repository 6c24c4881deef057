// A small program over libobs that runs the Corvantile source as OBS does, headless: OBS's core
// under X (Xvfb in the tests) with Mesa's software renderer, the plug-in opened from a folder with
// obs_open_module, a test audio source feeding a WAV in real time, and the composed output read
// back with obs_add_raw_video_callback.
//
//   obs_harness --plugin PATH --data DIR --out DIR [options]
//
// It writes into --out: audio.bin (every piece of the test source's audio, as OBS hands it to
// capture callbacks: OBS's rate and speaker layout), emitted.bin (every frame the source gives
// OBS), composed.bin (the composed output), log.txt (OBS's log), and for some scenarios
// steps.txt or report.txt. The file formats are in obs_harness_files.h.
//
// Scenarios: play (the WAV once), gap (the WAV with a pause of --gap seconds halfway: nothing is
// pushed for that long, and the timestamps jump by as much), faults (each --modules path set in
// turn, held for its --step, the WAV looped), remove (the watched source renamed, then removed),
// bench (--seconds of looped audio, a built-in 10 s sweep without --wav, figures on standard
// output; --without runs OBS without the source, --stand-in putting in its place a source that
// hands OBS a frame of --size on every video tick, as it does), soak (as bench, for a long run:
// nothing kept, and every --every seconds a line of the counts so far on standard output: "at T s:
// E emitted, R rendered, L lagged, S skipped"; with --swap-at T, at T s the --modules set in turn
// as in faults, and with --starve-at T, at T s the audio stopped for --gap seconds as in gap, each
// fault a line on standard output as it ends).
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <obs-nix-platform.h>
#include <obs.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <util/platform.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/obs/obs_harness_files.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string plugin, data, out, wav, modules, scenario = "play", settings = "{}";
    uint32_t rate = 48000;
    speaker_layout speakers = SPEAKERS_STEREO;
    uint32_t fps = 30;
    uint32_t width = 320, height = 180;
    std::vector<double> steps = {0.4};  // the hold of each module set in turn; the last repeats
    double seconds = 60, gap = 0.3, every = 10, swap_at = -1, starve_at = -1;
    bool without = false;
    bool stand_in = false;  // with --without: a stand-in source in the Corvantile source's place
    bool gradient = false;  // the scene under the source is a colour gradient, not black
};

FILE *g_log = nullptr;
std::mutex g_log_lock;

void Log(int level, const char *format, va_list args, void *) {
    char line[4096];
    vsnprintf(line, sizeof line, format, args);
    std::lock_guard<std::mutex> hold(g_log_lock);
    if (g_log != nullptr) std::fprintf(g_log, "%d %s\n", level, line);
    if (level <= LOG_WARNING) std::fprintf(stderr, "obs: %s\n", line);
}

// --- what the Corvantile source hands OBS, seen by standing in for obs_source_output_video ----

std::mutex g_emitted_lock;
std::vector<corvantile::obs_test::Frame> g_emitted;
bool g_keep_frames = true;
std::atomic<uint64_t> g_emitted_count{0}, g_null_count{0};
std::atomic<int64_t> g_output_ns{0};  // time spent in OBS's own obs_source_output_video

bool IsCorvantile(obs_source_t *source) {
    const char *id = obs_source_get_id(source);
    return id != nullptr && std::strcmp(id, "corvantile_source") == 0;
}

}  // namespace

// The plug-in's calls resolve to this program's definition first (it exports it): each frame is
// recorded, then handed on to libobs's own.
extern "C" EXPORT void obs_source_output_video(obs_source_t *source,
                                               const struct obs_source_frame *frame) {
    using Real = void (*)(obs_source_t *, const struct obs_source_frame *);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "obs_source_output_video"));
    if (IsCorvantile(source)) {
        if (frame == nullptr) {
            ++g_null_count;
        } else {
            ++g_emitted_count;
            if (g_keep_frames) {
                corvantile::obs_test::Frame f;
                f.timestamp = frame->timestamp;
                f.width = frame->width;
                f.height = frame->height;
                f.format = frame->format;
                f.pixels.resize(static_cast<size_t>(frame->width) * frame->height);
                for (uint32_t y = 0; y < frame->height; ++y)
                    std::memcpy(f.pixels.data() + static_cast<size_t>(y) * frame->width,
                                frame->data[0] + static_cast<size_t>(y) * frame->linesize[0],
                                frame->width * 4u);
                std::lock_guard<std::mutex> hold(g_emitted_lock);
                g_emitted.push_back(std::move(f));
            }
        }
    }
    const auto start = Clock::now();
    real(source, frame);
    if (IsCorvantile(source))
        g_output_ns +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

// The plug-in's audio capture callback runs inside this program's timing wrapper, so that the
// benchmark can tell the plug-in's own work from OBS's.
namespace {
struct Wrapped {
    obs_source_audio_capture_t callback;
    void *param;
};
std::mutex g_wrapped_lock;
std::vector<Wrapped *> g_wrapped;
std::atomic<int64_t> g_capture_ns{0};

void TimedCapture(void *param, obs_source_t *source, const struct audio_data *audio, bool muted) {
    auto *w = static_cast<Wrapped *>(param);
    const auto start = Clock::now();
    w->callback(w->param, source, audio, muted);
    g_capture_ns +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}
void CaptureOwn(void *, obs_source_t *, const struct audio_data *, bool);
}  // namespace

extern "C" EXPORT void obs_source_add_audio_capture_callback(obs_source_t *source,
                                                             obs_source_audio_capture_t callback,
                                                             void *param) {
    using Real = void (*)(obs_source_t *, obs_source_audio_capture_t, void *);
    static const auto real =
        reinterpret_cast<Real>(dlsym(RTLD_NEXT, "obs_source_add_audio_capture_callback"));
    if (callback == CaptureOwn) return real(source, callback, param);
    auto *w = new Wrapped{callback, param};
    {
        std::lock_guard<std::mutex> hold(g_wrapped_lock);
        g_wrapped.push_back(w);
    }
    real(source, TimedCapture, w);
}

extern "C" EXPORT void obs_source_remove_audio_capture_callback(obs_source_t *source,
                                                                obs_source_audio_capture_t callback,
                                                                void *param) {
    using Real = void (*)(obs_source_t *, obs_source_audio_capture_t, void *);
    static const auto real =
        reinterpret_cast<Real>(dlsym(RTLD_NEXT, "obs_source_remove_audio_capture_callback"));
    if (callback == CaptureOwn) return real(source, callback, param);
    std::lock_guard<std::mutex> hold(g_wrapped_lock);
    for (size_t i = 0; i < g_wrapped.size(); ++i) {
        Wrapped *w = g_wrapped[i];
        if (w->callback == callback && w->param == param) {
            real(source, TimedCapture, w);
            delete w;
            g_wrapped.erase(g_wrapped.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

namespace {

// --- the audio: the WAV through a source of this program's, and what OBS hands on -------------

struct Wav {
    int rate = 0, channels = 0;
    std::vector<float> samples;  // interleaved
    int64_t frames() const {
        return channels > 0 ? static_cast<int64_t>(samples.size()) / channels : 0;
    }
};

bool ReadWav(const std::string &path, Wav *wav) {
    SF_INFO info{};
    SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        std::fprintf(stderr, "obs_harness: %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    wav->rate = info.samplerate;
    wav->channels = info.channels;
    wav->samples.resize(static_cast<size_t>(info.frames) * info.channels);
    sf_readf_float(f, wav->samples.data(), info.frames);
    sf_close(f);
    return true;
}

std::mutex g_audio_lock;
std::vector<corvantile::obs_test::Piece> g_audio;
bool g_keep_audio = true;

void CaptureOwn(void *, obs_source_t *, const struct audio_data *audio, bool) {
    if (!g_keep_audio) return;
    const size_t channels = audio_output_get_channels(obs_get_audio());
    corvantile::obs_test::Piece p;
    p.timestamp = audio->timestamp;
    p.frames = audio->frames;
    p.channels = static_cast<uint32_t>(channels);
    p.samples.resize(static_cast<size_t>(audio->frames) * channels);
    for (uint32_t i = 0; i < audio->frames; ++i)
        for (size_t c = 0; c < channels; ++c)
            p.samples[i * channels + c] = reinterpret_cast<const float *>(audio->data[c])[i];
    std::lock_guard<std::mutex> hold(g_audio_lock);
    g_audio.push_back(std::move(p));
}

const char *TestSourceName(void *) {
    return "Harness audio";
}
void *TestSourceCreate(obs_data_t *, obs_source_t *source) {
    return source;
}
void TestSourceDestroy(void *) {}
const char *BlackSourceName(void *) {
    return "Harness black";
}

// --stand-in (with --without): an asynchronous video source that hands OBS a frame of --size on
// every video tick, as the Corvantile source does, so that OBS and its renderer compose as much
// without Corvantile as with it.
struct StandIn {
    obs_source_t *self;
    std::vector<uint32_t> pixels;
    uint32_t width, height, ticks;
};
uint32_t g_stand_in_width = 0, g_stand_in_height = 0;
const char *StandInName(void *) {
    return "Harness stand-in";
}
void *StandInCreate(obs_data_t *, obs_source_t *source) {
    return new StandIn{source,
                       std::vector<uint32_t>(size_t{g_stand_in_width} * g_stand_in_height, 0u),
                       g_stand_in_width, g_stand_in_height, 0};
}
void StandInDestroy(void *data) {
    delete static_cast<StandIn *>(data);
}
void StandInTick(void *data, float) {
    auto *s = static_cast<StandIn *>(data);
    // A lit row that moves down the frame, a frame a tick: the last one is put out, this lit.
    const auto row_at = [s](uint32_t row) {
        return s->pixels.begin() + static_cast<std::ptrdiff_t>(row) * s->width;
    };
    const uint32_t row = s->ticks++ % s->height;
    std::fill_n(row_at((row + s->height - 1) % s->height), s->width, 0u);
    std::fill_n(row_at(row), s->width, 0xFF40C0E0u);
    obs_source_frame frame{};
    frame.data[0] = reinterpret_cast<uint8_t *>(s->pixels.data());
    frame.linesize[0] = s->width * 4;
    frame.width = s->width;
    frame.height = s->height;
    frame.format = VIDEO_FORMAT_BGRA;
    frame.full_range = true;
    frame.timestamp = os_gettime_ns();
    obs_source_output_video(s->self, &frame);
}

speaker_layout LayoutOf(int channels) {
    switch (channels) {
        case 1: return SPEAKERS_MONO;
        case 2: return SPEAKERS_STEREO;
        case 6: return SPEAKERS_5POINT1;
        default: return SPEAKERS_UNKNOWN;
    }
}

// Pushes the WAV into `source` in pieces of 10 ms, each when its time comes, stamped with the
// time of its first frame; `loop` starts it over at the end, `gap_at` (a frame, or -1) pauses
// the audio there for `gap` seconds, which shows in the timestamps.
class Feeder {
  public:
    Feeder(obs_source_t *source, const Wav &wav) : source_(source), wav_(wav) {}
    void Start(bool loop, int64_t gap_at, double gap) {
        thread_ = std::thread([=] { Run(loop, gap_at, gap); });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    void Wait() {
        if (thread_.joinable()) thread_.join();
    }
    // Pushes nothing for `seconds` from the next piece on; its timestamps jump by as much.
    void Starve(double seconds) { starve_ns_ += static_cast<uint64_t>(seconds * 1e9); }

  private:
    void Run(bool loop, int64_t gap_at, double gap) {
        const uint32_t piece = static_cast<uint32_t>(wav_.rate / 100);
        const uint64_t origin = os_gettime_ns() + 50'000'000;
        uint64_t pushed = 0;  // frames, for the time stamps
        int64_t at = 0;       // the next frame of the WAV
        uint64_t paused_ns = 0;
        bool gap_done = false;
        std::vector<float> planes;
        while (!stop_) {
            if (at >= wav_.frames()) {
                if (!loop) break;
                at = 0;
            }
            if (!gap_done && gap_at >= 0 && at >= gap_at) {
                gap_done = true;
                Starve(gap);
            }
            paused_ns += starve_ns_.exchange(0);
            const uint64_t ts = origin + paused_ns + pushed * 1'000'000'000ull / wav_.rate;
            const uint64_t now = os_gettime_ns();
            if (ts > now) os_sleepto_ns(ts);
            const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(piece, wav_.frames() - at));
            planes.resize(static_cast<size_t>(n) * wav_.channels);
            obs_source_audio audio{};
            for (int c = 0; c < wav_.channels; ++c) {
                float *plane = planes.data() + static_cast<size_t>(c) * n;
                for (uint32_t i = 0; i < n; ++i)
                    plane[i] = wav_.samples[static_cast<size_t>(at + i) * wav_.channels + c];
                audio.data[c] = reinterpret_cast<const uint8_t *>(plane);
            }
            audio.frames = n;
            audio.speakers = LayoutOf(wav_.channels);
            audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
            audio.samples_per_sec = static_cast<uint32_t>(wav_.rate);
            audio.timestamp = ts;
            obs_source_output_audio(source_, &audio);
            at += n;
            pushed += n;
        }
    }

    obs_source_t *source_;
    const Wav &wav_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> starve_ns_{0};
};

// --- the composed output ----------------------------------------------------------------------

std::mutex g_composed_lock;
std::vector<corvantile::obs_test::Frame> g_composed;
bool g_keep_composed = true;
uint32_t g_width = 0, g_height = 0;

void Composed(void *, struct video_data *frame) {
    if (!g_keep_composed) return;
    corvantile::obs_test::Frame f;
    f.timestamp = frame->timestamp;
    f.width = g_width;
    f.height = g_height;
    f.format = VIDEO_FORMAT_BGRA;
    f.pixels.resize(static_cast<size_t>(g_width) * g_height);
    for (uint32_t y = 0; y < g_height; ++y)
        std::memcpy(f.pixels.data() + static_cast<size_t>(y) * g_width,
                    frame->data[0] + static_cast<size_t>(y) * frame->linesize[0], g_width * 4u);
    std::lock_guard<std::mutex> hold(g_composed_lock);
    g_composed.push_back(std::move(f));
}

std::atomic<long> g_updates{0};
void Updated(void *, calldata_t *) {
    ++g_updates;
}

void Sleep(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

std::vector<std::string> Split(const std::string &list) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= list.size()) {
        const size_t to = list.find(':', from);
        parts.push_back(list.substr(from, to == std::string::npos ? std::string::npos : to - from));
        if (to == std::string::npos) break;
        from = to + 1;
    }
    return parts;
}

bool ParseArgs(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "obs_harness: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--plugin")
            o->plugin = value();
        else if (a == "--data")
            o->data = value();
        else if (a == "--out")
            o->out = value();
        else if (a == "--wav")
            o->wav = value();
        else if (a == "--modules")
            o->modules = value();
        else if (a == "--scenario")
            o->scenario = value();
        else if (a == "--settings")
            o->settings = value();
        else if (a == "--rate")
            o->rate = static_cast<uint32_t>(std::stoul(value()));
        else if (a == "--fps")
            o->fps = static_cast<uint32_t>(std::stoul(value()));
        else if (a == "--step") {
            o->steps.clear();
            for (const std::string &s : Split(value())) o->steps.push_back(std::stod(s));
        } else if (a == "--seconds")
            o->seconds = std::stod(value());
        else if (a == "--gap")
            o->gap = std::stod(value());
        else if (a == "--every")
            o->every = std::stod(value());
        else if (a == "--swap-at")
            o->swap_at = std::stod(value());
        else if (a == "--starve-at")
            o->starve_at = std::stod(value());
        else if (a == "--without")
            o->without = true;
        else if (a == "--stand-in")
            o->stand_in = true;
        else if (a == "--gradient")
            o->gradient = true;
        else if (a == "--size") {
            if (std::sscanf(value().c_str(), "%ux%u", &o->width, &o->height) != 2) return false;
        } else if (a == "--speakers") {
            const std::string s = value();
            o->speakers = s == "mono"  ? SPEAKERS_MONO
                          : s == "5.1" ? SPEAKERS_5POINT1
                                       : SPEAKERS_STEREO;
        } else {
            std::fprintf(stderr, "obs_harness: unknown argument %s\n", a.c_str());
            return false;
        }
    }
    const bool own_audio = o->scenario == "bench" || o->scenario == "soak";
    return !o->plugin.empty() && !o->out.empty() && (!o->wav.empty() || own_audio) &&
           o->every > 0 && !o->steps.empty();
}

// The last composed frame has a lit pixel (the source shows something over the black canvas).
bool LastComposedLit() {
    std::lock_guard<std::mutex> hold(g_composed_lock);
    if (g_composed.empty()) return false;
    for (uint32_t p : g_composed.back().pixels)
        if ((p & 0xffffffu) != 0) return true;
    return false;
}

// What came of one module set while the source plays, over the hold after OBS took it.
struct ModuleStep {
    uint64_t emitted = 0, nulls = 0;
    uint32_t width = 0;
    bool lit = false;
};

ModuleStep SetModule(obs_source_t *visual, const std::string &path, double hold) {
    obs_data_t *change = obs_data_create();
    obs_data_set_string(change, "module", path.c_str());
    const uint64_t nulls = g_null_count;
    const long updates = g_updates;
    obs_source_update(visual, change);
    obs_data_release(change);
    // OBS defers a video source's update to its next tick.
    for (int i = 0; i < 200 && g_updates == updates; ++i) Sleep(0.01);
    // The frames of the module before may have been made up to here.
    const uint64_t emitted = g_emitted_count;
    Sleep(hold);
    return {g_emitted_count - emitted, g_null_count - nulls, obs_source_get_width(visual),
            LastComposedLit()};
}

double StepOf(const Options &o, size_t n) {
    return o.steps[std::min(n, o.steps.size() - 1)];
}

int Run(const Options &o) {
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "obs_harness: no X display (DISPLAY=%s)\n", getenv("DISPLAY") ?: "");
        return 2;
    }
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(display);
    if (!obs_startup("en-US", nullptr, nullptr)) {
        std::fprintf(stderr, "obs_harness: obs_startup failed\n");
        return 2;
    }
    obs_audio_info ai{};
    ai.samples_per_sec = o.rate;
    ai.speakers = o.speakers;
    if (!obs_reset_audio(&ai)) {
        std::fprintf(stderr, "obs_harness: obs_reset_audio failed\n");
        return 2;
    }
    obs_video_info vi{};
    vi.graphics_module = "libobs-opengl";
    vi.fps_num = o.fps;
    vi.fps_den = 1;
    vi.base_width = vi.output_width = g_width = o.width;
    vi.base_height = vi.output_height = g_height = o.height;
    vi.output_format = VIDEO_FORMAT_BGRA;
    vi.gpu_conversion = true;
    vi.colorspace = VIDEO_CS_SRGB;
    vi.range = VIDEO_RANGE_FULL;
    vi.scale_type = OBS_SCALE_POINT;
    if (const int r = obs_reset_video(&vi); r != OBS_VIDEO_SUCCESS) {
        std::fprintf(stderr, "obs_harness: obs_reset_video failed (%d)\n", r);
        return 2;
    }

    obs_source_info test{};
    test.id = "harness_audio";
    test.type = OBS_SOURCE_TYPE_INPUT;
    test.output_flags = OBS_SOURCE_AUDIO;
    test.get_name = TestSourceName;
    test.create = TestSourceCreate;
    test.destroy = TestSourceDestroy;
    obs_register_source(&test);

    obs_source_info black = test;
    black.id = "harness_black";
    black.output_flags = OBS_SOURCE_ASYNC_VIDEO;
    black.get_name = BlackSourceName;
    obs_register_source(&black);

    obs_source_info stand_in{};
    stand_in.id = "harness_stand_in";
    stand_in.type = OBS_SOURCE_TYPE_INPUT;
    stand_in.output_flags = OBS_SOURCE_ASYNC_VIDEO;
    stand_in.get_name = StandInName;
    stand_in.create = StandInCreate;
    stand_in.destroy = StandInDestroy;
    stand_in.video_tick = StandInTick;
    obs_register_source(&stand_in);

    obs_module_t *module = nullptr;
    if (!o.without) {
        const int r = obs_open_module(&module, o.plugin.c_str(), o.data.c_str());
        if (r != MODULE_SUCCESS || !obs_init_module(module)) {
            std::fprintf(stderr, "obs_harness: cannot open %s (%d)\n", o.plugin.c_str(), r);
            return 2;
        }
    }

    Wav wav;
    if (!o.wav.empty() && !ReadWav(o.wav, &wav)) return 2;
    if (o.wav.empty()) {
        // 10 s of two unlike channels: a sweep and a steady tone.
        wav.rate = 48000;
        wav.channels = 2;
        for (int i = 0; i < 10 * wav.rate; ++i) {
            const double t = static_cast<double>(i) / wav.rate;
            wav.samples.push_back(static_cast<float>(0.7 * std::sin(2 * M_PI * (60 + 40 * t) * t)));
            wav.samples.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 150 * t)));
        }
    }
    obs_source_t *music = obs_source_create("harness_audio", "Music", nullptr, nullptr);
    obs_source_add_audio_capture_callback(music, CaptureOwn, nullptr);

    obs_scene_t *scene = obs_scene_create("Scene");
    obs_source_t *visual = nullptr;
    // A black scene under the source: an opaque black picture filling the canvas.
    obs_source_t *ground = obs_source_create("harness_black", "Black", nullptr, nullptr);
    {
        std::vector<uint32_t> pixels(static_cast<size_t>(o.width) * o.height, 0u);
        if (o.gradient)
            for (uint32_t y = 0; y < o.height; ++y)
                for (uint32_t x = 0; x < o.width; ++x)
                    pixels[y * o.width + x] = (40 + 120 * x / o.width) << 16 |
                                              (30 + 60 * y / o.height) << 8 |
                                              (110 - 80 * x / o.width);
        obs_source_frame frame{};
        frame.data[0] = reinterpret_cast<uint8_t *>(pixels.data());
        frame.linesize[0] = o.width * 4;
        frame.width = o.width;
        frame.height = o.height;
        frame.format = VIDEO_FORMAT_BGRX;
        frame.full_range = true;
        frame.timestamp = os_gettime_ns();
        obs_source_output_video(ground, &frame);
        obs_scene_add(scene, ground);
    }
    if (!o.without) {
        obs_data_t *settings = obs_data_create_from_json(o.settings.c_str());
        if (settings == nullptr) {
            std::fprintf(stderr, "obs_harness: --settings is not JSON\n");
            return 2;
        }
        if (!obs_data_has_user_value(settings, "audio_source"))
            obs_data_set_string(settings, "audio_source", "Music");
        visual = obs_source_create("corvantile_source", "Visual", settings, nullptr);
        signal_handler_connect(obs_source_get_signal_handler(visual), "update", Updated, nullptr);
        obs_data_release(settings);
        obs_scene_add(scene, visual);
    }
    if (o.without && o.stand_in) {
        g_stand_in_width = o.width;
        g_stand_in_height = o.height;
        visual = obs_source_create("harness_stand_in", "Stand-in", nullptr, nullptr);
        obs_scene_add(scene, visual);
    }
    obs_set_output_source(0, obs_scene_get_source(scene));
    obs_add_raw_video_callback(nullptr, Composed, nullptr);

    Feeder feeder(music, wav);
    FILE *report = nullptr;
    const std::string dir = o.out + "/";
    if (o.scenario == "play" || o.scenario == "gap") {
        feeder.Start(false, o.scenario == "gap" ? wav.frames() / 2 : -1, o.gap);
        feeder.Wait();
        Sleep(0.5);
    } else if (o.scenario == "faults") {
        report = std::fopen((dir + "steps.txt").c_str(), "w");
        feeder.Start(true, -1, 0);
        Sleep(StepOf(o, 0));
        const std::vector<std::string> paths = Split(o.modules);
        for (size_t n = 0; n < paths.size(); ++n) {
            const ModuleStep r = SetModule(visual, paths[n], StepOf(o, n));
            std::fprintf(report, "%s\t%llu\t%llu\t%u\t%d\n", paths[n].c_str(),
                         static_cast<unsigned long long>(r.emitted),
                         static_cast<unsigned long long>(r.nulls), r.width, r.lit ? 1 : 0);
        }
        feeder.Stop();
    } else if (o.scenario == "remove") {
        report = std::fopen((dir + "report.txt").c_str(), "w");
        feeder.Start(true, -1, 0);
        const double step = StepOf(o, 0);
        Sleep(step);
        obs_source_set_name(music, "Music renamed");
        uint64_t before = g_emitted_count;
        Sleep(step);
        obs_data_t *now = obs_source_get_settings(visual);
        std::fprintf(report, "setting_after_rename=%s\n", obs_data_get_string(now, "audio_source"));
        obs_data_release(now);
        std::fprintf(report, "frames_after_rename=%llu\n",
                     static_cast<unsigned long long>(g_emitted_count - before));
        // Removed while it plays: OBS lets go of it, and so must the source.
        obs_source_remove(music);
        Sleep(step);
        feeder.Stop();
        obs_source_remove_audio_capture_callback(music, CaptureOwn, nullptr);
        obs_source_release(music);
        music = nullptr;
        before = g_emitted_count;
        Sleep(step);
        std::fprintf(report, "frames_after_removal=%llu\n",
                     static_cast<unsigned long long>(g_emitted_count - before));
    } else if (o.scenario == "bench") {
        g_keep_frames = g_keep_audio = g_keep_composed = false;
        feeder.Start(true, -1, 0);
        Sleep(2.0);  // settle
        rusage r0{}, r1{};
        getrusage(RUSAGE_SELF, &r0);
        const uint32_t lagged0 = obs_get_lagged_frames(), total0 = obs_get_total_frames();
        const uint32_t skipped0 = video_output_get_skipped_frames(obs_get_video());
        const uint64_t emitted0 = g_emitted_count;
        const int64_t capture0 = g_capture_ns, output0 = g_output_ns;
        const auto t0 = Clock::now();
        Sleep(o.seconds);
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        getrusage(RUSAGE_SELF, &r1);
        feeder.Stop();
        const auto seconds = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
        const double cpu = seconds(r1.ru_utime) - seconds(r0.ru_utime) + seconds(r1.ru_stime) -
                           seconds(r0.ru_stime);
        const uint64_t frames = g_emitted_count - emitted0;
        const double own =
            frames > 0 ? static_cast<double>((g_capture_ns - capture0) - (g_output_ns - output0)) /
                             static_cast<double>(frames) / 1e6
                       : 0.0;
        std::printf(
            "source %s\nseconds %.1f\nframes_emitted %llu\nown_ms_per_frame %.3f\n"
            "obs_cpu_per_second %.3f\nrendered %u\nlagged %u\nskipped %u\n",
            o.without ? "without" : "with", wall, static_cast<unsigned long long>(frames), own,
            cpu / wall, obs_get_total_frames() - total0, obs_get_lagged_frames() - lagged0,
            video_output_get_skipped_frames(obs_get_video()) - skipped0);
    } else if (o.scenario == "soak") {
        g_keep_frames = g_keep_audio = g_keep_composed = false;
        feeder.Start(true, -1, 0);
        const auto t0 = Clock::now();
        const auto since = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
        const auto until = [&](double at) {
            std::this_thread::sleep_until(t0 + std::chrono::duration<double>(at));
        };
        std::atomic<bool> ending{false};
        // The faults on a thread of their own, so that the counts keep their times.
        std::thread faults([&] {
            const auto say = [](const std::string &line) {
                std::printf("%s\n", line.c_str());
                std::fflush(stdout);
            };
            char line[4096];
            if (visual != nullptr && o.swap_at >= 0 && o.swap_at < o.seconds &&
                !o.modules.empty()) {
                until(o.swap_at);
                const std::vector<std::string> paths = Split(o.modules);
                for (size_t n = 0; n < paths.size() && !ending; ++n) {
                    const double at = since();
                    const ModuleStep r = SetModule(visual, paths[n], StepOf(o, n));
                    std::snprintf(line, sizeof line,
                                  "at %.1f s: module set to %s: %llu emitted, %llu empty in %.1f "
                                  "s, width %u",
                                  at, paths[n].c_str(), static_cast<unsigned long long>(r.emitted),
                                  static_cast<unsigned long long>(r.nulls), StepOf(o, n), r.width);
                    say(line);
                }
            }
            if (o.starve_at >= 0 && o.starve_at < o.seconds && !ending) {
                until(o.starve_at);
                const double at = since();
                const uint64_t emitted = g_emitted_count;
                feeder.Starve(o.gap);
                Sleep(o.gap);
                std::snprintf(line, sizeof line,
                              "at %.1f s: audio stopped for %.1f s: %llu emitted in it, then "
                              "resumed",
                              at, o.gap,
                              static_cast<unsigned long long>(g_emitted_count - emitted));
                say(line);
            }
        });
        for (int n = 1; n * o.every <= o.seconds; ++n) {
            until(n * o.every);
            std::printf("at %.1f s: %llu emitted, %u rendered, %u lagged, %u skipped\n",
                        n * o.every, static_cast<unsigned long long>(g_emitted_count.load()),
                        obs_get_total_frames(), obs_get_lagged_frames(),
                        video_output_get_skipped_frames(obs_get_video()));
            std::fflush(stdout);
            // OBS's log so far is on disk should the run be ended by a signal.
            std::lock_guard<std::mutex> hold(g_log_lock);
            if (g_log != nullptr) std::fflush(g_log);
        }
        ending = true;
        faults.join();
        feeder.Stop();
    } else {
        std::fprintf(stderr, "obs_harness: unknown scenario %s\n", o.scenario.c_str());
        return 2;
    }
    if (report != nullptr) std::fclose(report);

    obs_remove_raw_video_callback(Composed, nullptr);
    obs_set_output_source(0, nullptr);
    if (music != nullptr) {
        obs_source_remove_audio_capture_callback(music, CaptureOwn, nullptr);
        obs_source_release(music);
    }
    obs_source_release(visual);
    obs_source_release(ground);
    obs_scene_release(scene);
    obs_shutdown();
    XCloseDisplay(display);

    if (o.scenario != "bench" && o.scenario != "soak") {
        std::lock_guard<std::mutex> a(g_audio_lock), e(g_emitted_lock), c(g_composed_lock);
        if (!corvantile::obs_test::WritePieces(dir + "audio.bin", g_audio) ||
            !corvantile::obs_test::WriteFrames(dir + "emitted.bin", g_emitted) ||
            !corvantile::obs_test::WriteFrames(dir + "composed.bin", g_composed)) {
            std::fprintf(stderr, "obs_harness: cannot write into %s\n", o.out.c_str());
            return 2;
        }
    }
    for (Wrapped *w : g_wrapped) delete w;
    g_wrapped.clear();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    if (!ParseArgs(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: obs_harness --plugin PATH --data DIR --out DIR [--wav FILE] "
                     "[--scenario play|gap|faults|remove|bench|soak] [--rate HZ] "
                     "[--speakers mono|stereo|5.1] [--fps N] [--size WxH] [--settings JSON] "
                     "[--modules A:B:...] [--step S[:S...]] [--seconds S] [--gap S] "
                     "[--every S] [--swap-at S] [--starve-at S] [--without [--stand-in]] "
                     "[--gradient]\n");
        return 2;
    }
    g_log = std::fopen((o.out + "/log.txt").c_str(), "w");
    base_set_log_handler(Log, nullptr);
    const int status = Run(o);
    if (g_log != nullptr) std::fclose(g_log);
    return status;
}
