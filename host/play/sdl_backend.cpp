/*
 * Turns SDL's window, keys and sound devices into the calls the player's loop makes. Start comes
 * first; OpenWindow, OpenPlayback and OpenCapture then add what a run needs, and the audio
 * subsystem starts at the first call that wants it. A frame goes from Present into a texture and
 * from there to the window through Draw, so Redraw can show it again without the pixels. Sound
 * moves on SDL's own audio threads, where OnPlayback takes from queue_ and OnCapture writes to
 * ring_. WaitUntil leaves events queued for NextAction to take off.
 */
#include "host/play/sdl_backend.h"

#include <SDL.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/play/view_fit.h"

namespace corvantile::host::play {
namespace {

std::string SdlError() {
    const char *e = SDL_GetError();
    return e != nullptr && *e != '\0' ? e : "unknown SDL error";
}

// Deadlines, playback stamps and the sleep in WaitUntil all use this one clock, so they can be
// compared; setting the wall clock does not move it.
int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A null text is simply no match, so device names can be passed as SDL returns them.
bool HasPrefix(const char *text, const char *prefix) {
    return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// While SDL probes its drivers, the libraries under it (alsa-lib, libwayland) print their own
// complaints on standard error; what went wrong comes back through SDL_GetError, as one line.
class QuietStderr {
  public:
    // The redirect covers the whole process, other threads included, so an object should live only
    // around the one SDL call. Flushing first sends text already buffered to the real standard
    // error. If either descriptor cannot be had, standard error stays as it was.
    QuietStderr() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    // Flushed before the descriptor is put back, so that text buffered meanwhile still goes to
    // /dev/null.
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    // A copy would restore and close the same saved descriptor a second time.
    QuietStderr(const QuietStderr &) = delete;
    QuietStderr &operator=(const QuietStderr &) = delete;

  private:
    int saved_ = -1;
};

// A variable set to nothing counts as not set.
bool IsSet(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

}  // namespace

// Doubles from 256 until the buffer lasts 20 ms (frames * 50 >= rate) or reaches 4096. At 48000,
// 512 * 50 = 25600 is too short and 1024 * 50 = 51200 is enough, so 1024; at 8000 the first 256
// already does. The cap also keeps the result within the Uint16 of SDL_AudioSpec.
int64_t DeviceBufferFrames(int rate) {
    int64_t frames = 256;
    while (frames < 4096 && frames * 50 < rate) frames *= 2;
    return frames;
}

int PlaybackChannels(int channels) {
    return channels <= 8 ? channels : 2;
}

// The audio devices go first: closing one ends its callback, which would otherwise still use
// queue_ or ring_. The texture belongs to the renderer and the renderer to the window, hence that
// order, and SDL_Quit comes last because it takes down the subsystems under them.
SdlBackend::~SdlBackend() {
    if (playback_id_ != 0) SDL_CloseAudioDevice(playback_id_);
    if (capture_id_ != 0) SDL_CloseAudioDevice(capture_id_);
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    if (renderer_ != nullptr) SDL_DestroyRenderer(renderer_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    if (started_) SDL_Quit();
}

bool SdlBackend::Start(const SdlSetup &setup, std::string *error) {
    setup_ = setup;
    // Hints are read when the subsystems start. The names are what the sound server shows for
    // the stream; the program's own signal handlers end the loop cleanly (SDL's would too, but
    // could not tell Ctrl-C from closing the window).
    SDL_SetHint(SDL_HINT_APP_NAME, kStreamName);
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, kStreamName);
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_NAME, kStreamName);
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_STREAM_ROLE, "Music");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "1");
    // Without this hint SDL leaves monitor sources out of its list, and FindMonitor has nothing to
    // find.
    if (setup.include_monitors) SDL_SetHint(SDL_HINT_AUDIO_INCLUDE_MONITORS, "1");
    int status = 0;
    {
        QuietStderr quiet;
        status = SDL_Init(setup.video ? SDL_INIT_VIDEO : SDL_INIT_EVENTS);
    }
    if (status != 0) {
        *error = setup.video ? "no display: " + SdlError() +
                                   " (SDL found no video driver to open a window with)"
                             : "cannot start SDL: " + SdlError();
        return false;
    }
    // Set before the driver check below, so that the destructor shuts SDL down even when that
    // check fails.
    started_ = true;
    if (setup.video) {
        const char *driver = SDL_GetCurrentVideoDriver();
        const std::string name = driver != nullptr ? driver : "";
        // With no display SDL falls back to a window nobody sees. Only asked for by name
        // (SDL_VIDEODRIVER=offscreen or dummy, as the tests do) is that what the user wants.
        if ((name == "offscreen" || name == "dummy") && !IsSet("SDL_VIDEODRIVER")) {
            *error =
                "no display: neither DISPLAY nor WAYLAND_DISPLAY leads to one (SDL would "
                "draw offscreen; SDL_VIDEODRIVER=offscreen asks for that)";
            return false;
        }
        // These drivers can block on the display's connection; for the others WaitUntil sleeps on
        // the clock.
        waits_for_events_ = name == "x11" || name == "wayland";
    }
    return true;
}

// Safe to repeat: once started it returns at once, which keeps SDL's count of subsystem starts at
// one. After a failure the flag stays false, so a later call tries again.
bool SdlBackend::StartAudio(std::string *error) {
    if (audio_started_) return true;
    int status = 0;
    {
        QuietStderr quiet;
        status = SDL_InitSubSystem(SDL_INIT_AUDIO);
    }
    if (status != 0) {
        *error = "no audio device: " + SdlError() + " (--no-audio plays without sound)";
        return false;
    }
    audio_started_ = true;
    const char *driver = SDL_GetCurrentAudioDriver();
    audio_driver_ = driver != nullptr ? driver : "";
    return true;
}

// Whatever was created before a failure stays in the members for the destructor to free. The
// frame's size is kept because Present derives the row length from it and Draw the aspect.
bool SdlBackend::OpenWindow(int width, int height, bool fullscreen, const std::string &title,
                            std::string *error) {
    width_ = width;
    height_ = height;
    // A frame larger than the screen opens in a window that fits it, with the frame's aspect.
    int window_w = width, window_h = height;
    SDL_Rect usable;
    // The window is fitted into nine tenths of the usable area: a 3840x2160 frame on 1920x1040
    // usable pixels gets 1728x936 to fit in and opens at 1664x936. If SDL cannot tell the area,
    // the window takes the frame's size.
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0 &&
        (width > usable.w || height > usable.h)) {
        const ViewRect r = FitFrame(width, height, usable.w * 9 / 10, usable.h * 9 / 10);
        window_w = r.width;
        window_h = r.height;
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               window_w, window_h, flags);
    if (window_ == nullptr) {
        *error = "no display: cannot open a window: " + SdlError();
        return false;
    }
    // Any driver that can wait for the refresh is tried first, then software drawing.
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_PRESENTVSYNC);
    if (renderer_ == nullptr) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (renderer_ == nullptr) {
        *error = "cannot draw in the window: " + SdlError();
        return false;
    }
    // Asks what the renderer really does, since the software one may not hold presents to the
    // refresh; FramePeriodNs relies on the answer.
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer_, &info) == 0)
        vsync_ = (info.flags & SDL_RENDERER_PRESENTVSYNC) != 0;
    // 0x00RRGGBB words, as the module draws them.
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                 width, height);
    if (texture_ == nullptr) {
        *error = "cannot show a " + std::to_string(width) + "x" + std::to_string(height) +
                 " frame: " + SdlError() + " (a smaller --size fits)";
        return false;
    }
    SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
    return true;
}

// SDL opens a device paused and does not call back until PausePlayback(false), which leaves time
// to fill in queue_ and playback_ after the open. OnPlayback divides by playback_.channels, so the
// device must not run before that. PlaybackChannels gives a channel count SDL accepts.
bool SdlBackend::OpenPlayback(int rate, int channels, std::string *error) {
    if (!StartAudio(error)) return false;
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_F32SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = static_cast<Uint16>(DeviceBufferFrames(rate));
    want.callback = OnPlayback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device plays, so the callback always
    // hands over the audio's own frames.
    {
        QuietStderr quiet;
        playback_id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (playback_id_ == 0) {
        *error = "no audio device: " + SdlError() + " (--no-audio plays without sound)";
        return false;
    }
    // At 48 kHz the queue is asked for 24000 frames, well above 4 * 1024; the buffer term below
    // wins only when the device's buffer is longer than an eighth of a second.
    const int64_t buffer = have.samples > 0 ? have.samples : want.samples;
    // Half a second queued, so that a slow turn of the loop never starves the device.
    queue_.Reset(channels, std::max<int64_t>(rate / 2, 4 * buffer));
    playback_ = PlaybackDevice{&queue_, rate, channels, buffer};
    return true;
}

// Needs StartAudio first, for audio_driver_ and the device list. The sound server names a monitor
// after its output, so the default output's name with "Monitor of " in front is the name to look
// for.
bool SdlBackend::FindMonitor(std::string *name, std::string *error) {
    if (audio_driver_ != "pulseaudio") {
        *error = std::string("--capture ") + kSystemCapture +
                 " records what the system plays from the sound server's monitor, which SDL "
                 "reaches through its pulseaudio driver (PulseAudio, or PipeWire's PulseAudio "
                 "service); the audio driver here is '" +
                 audio_driver_ + "'";
        return false;
    }
    // The monitor of the default output first, else the first monitor there is.
    std::string wanted;
    char *default_name = nullptr;
    SDL_AudioSpec format;
    // SDL allocates the name, so it is freed here once copied. When the default is not known,
    // wanted stays empty and equals no name that passed the prefix check, which leaves the first
    // monitor.
    if (SDL_GetDefaultAudioInfo(&default_name, &format, 0) == 0 && default_name != nullptr) {
        wanted = std::string("Monitor of ") + default_name;
        SDL_free(default_name);
    }
    std::string first;
    for (int i = 0; i < SDL_GetNumAudioDevices(1); ++i) {
        const char *n = SDL_GetAudioDeviceName(i, 1);
        if (!HasPrefix(n, "Monitor of ")) continue;
        if (wanted == n) {
            *name = n;
            return true;
        }
        // Kept as a copy: SDL may drop its name strings at the next SDL_GetNumAudioDevices, which
        // the loop's condition calls.
        if (first.empty()) first = n;
    }
    if (first.empty()) {
        *error = "the sound server offers no monitor source to record what the system plays";
        return false;
    }
    *name = first;
    return true;
}

// A name is looked up in SDL's list before opening, so that a mistyped one gets a message that
// says how to list the devices. An empty name skips the lookup and becomes SDL's null, the default
// input.
bool SdlBackend::OpenCapture(const std::string &device, std::string *error) {
    if (!StartAudio(error)) return false;
    std::string name = device;
    if (device == kSystemCapture) {
        if (!FindMonitor(&name, error)) return false;
    } else if (!device.empty()) {
        bool listed = false;
        for (int i = 0; i < SDL_GetNumAudioDevices(1); ++i) {
            const char *n = SDL_GetAudioDeviceName(i, 1);
            if (n != nullptr && device == n) listed = true;
        }
        if (!listed) {
            *error = "no capture device '" + device +
                     "' (corvantile-host play --list-devices lists them)";
            return false;
        }
    }
    // One fixed format, which SDL converts any device to (no changes allowed): the ring and the
    // block rule then see the same samples whatever the device. 48 kHz stereo is what most
    // devices and sound servers run at, so usually nothing is resampled.
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = static_cast<Uint16>(DeviceBufferFrames(want.freq));
    want.callback = OnCapture;
    want.userdata = this;
    SDL_AudioSpec have{};
    {
        QuietStderr quiet;
        capture_id_ =
            SDL_OpenAudioDevice(name.empty() ? nullptr : name.c_str(), 1, &want, &have, 0);
    }
    if (capture_id_ == 0) {
        *error = "no audio device to record from" +
                 (name.empty() ? std::string() : " '" + name + "'") + ": " + SdlError();
        return false;
    }
    // Room for 2 * 48000 = 96000 frames, two seconds of sound, before a loop that does not read
    // makes OnCapture count an overrun.
    ring_.Reset(want.channels, 2 * static_cast<int64_t>(want.freq));
    capture_ = CaptureDevice{&ring_,
                             want.freq,
                             want.channels,
                             have.samples > 0 ? have.samples : want.samples,
                             name.empty() ? "default input" : name,
                             {}};
    // Recording starts only now, with ring_ and capture_ filled in, because OnCapture uses both.
    SDL_PauseAudioDevice(capture_id_, 0);
    return true;
}

bool SdlBackend::ListDevices(FILE *out, std::string *error) {
    if (!StartAudio(error)) return false;
    std::fprintf(out, "audio driver: %s\n", audio_driver_.c_str());
    for (int capture = 0; capture < 2; ++capture) {
        std::fprintf(out, "%s devices:\n", capture != 0 ? "capture" : "playback");
        // SDL may return -1 when it cannot list devices, which is not the same as having none;
        // hence the hint about the default device.
        const int n = SDL_GetNumAudioDevices(capture);
        if (n <= 0) std::fprintf(out, "  (none listed; the default device may still work)\n");
        for (int i = 0; i < n; ++i) {
            const char *name = SDL_GetAudioDeviceName(i, capture);
            std::fprintf(out, "  %s\n", name != nullptr ? name : "(unnamed)");
        }
    }
    return true;
}

// Runs on SDL's audio thread. 8192 bytes of stereo floats are 8192 / (4 * 2) = 1024 frames, and
// the time of the call goes to the queue along with the take.
void SdlBackend::OnPlayback(void *self, uint8_t *stream, int bytes) {
    auto *b = static_cast<SdlBackend *>(self);
    const int64_t frames = bytes / (static_cast<int64_t>(sizeof(float)) * b->playback_.channels);
    b->queue_.Take(reinterpret_cast<float *>(stream), frames, MonotonicNs());
}

// Also on an audio thread, which is why the counter is atomic. It counts callbacks that lost
// frames, not the frames: 1000 taken out of 1024 adds one.
void SdlBackend::OnCapture(void *self, uint8_t *stream, int bytes) {
    auto *b = static_cast<SdlBackend *>(self);
    const int64_t frames = bytes / (static_cast<int64_t>(sizeof(float)) * b->capture_.channels);
    if (b->ring_.Write(reinterpret_cast<const float *>(stream), frames) < frames)
        ++b->capture_overruns_;
}

// Call it after OpenWindow, which sets the window and vsync_. On a 60 Hz display the period is
// 16666666 ns; a cap of 30 gives 33333333, and a cap of 144 asks for 6944444 but gets 16666666
// under vsync. With no known rate the cap is taken as it is.
int64_t SdlBackend::FramePeriodNs(int fps_cap) const {
    int refresh = 0;
    SDL_DisplayMode mode;
    if (window_ != nullptr && SDL_GetWindowDisplayMode(window_, &mode) == 0)
        refresh = mode.refresh_rate;
    const int64_t refresh_period = refresh > 0 ? 1000000000 / refresh : 1000000000 / 60;
    if (fps_cap <= 0) return refresh_period;
    const int64_t capped = 1000000000 / fps_cap;
    return vsync_ && refresh > 0 && capped < refresh_period ? refresh_period : capped;
}

int64_t SdlBackend::NowNs() {
    return MonotonicNs();
}

// May return before the deadline, on a stop, an event or a signal, so the caller has to look at
// the clock again.
void SdlBackend::WaitUntil(int64_t deadline_ns) {
    for (;;) {
        if (setup_.stop != nullptr && *setup_.stop != 0) return;
        const int64_t left = deadline_ns - MonotonicNs();
        if (left <= 0) return;
        // Pumping first moves pending window system events into SDL's queue, where the peek sees
        // them without removing them.
        SDL_PumpEvents();
        if (SDL_PeepEvents(nullptr, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) return;
        // The timeout is rounded up to whole milliseconds: 16666666 ns waits 17 ms. Rounded down,
        // the last part of a millisecond would be a timeout of 0 and the loop would spin.
        if (waits_for_events_) {
            // The driver sleeps on the display's connection until an event or the timeout.
            const int ms = static_cast<int>((left + 999999) / 1000000);
            if (SDL_WaitEventTimeout(nullptr, ms) != 0) return;
        } else {
            // Nothing but this program (and a signal) can make an event here: sleep it out.
            timespec ts{};
            // An absolute deadline, so time spent since `left` was computed does not lengthen the
            // sleep. EINTR returns at once, which lets a signal that sets the stop flag end the
            // wait.
            ts.tv_sec = static_cast<time_t>(deadline_ns / 1000000000);
            ts.tv_nsec = static_cast<long>(deadline_ns % 1000000000);
            if (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) return;
        }
    }
}

// Gives one action a call and false once the queue is empty. The stop flag is never cleared here,
// so after it is set each call answers kQuit; a caller must leave on kQuit and not go on draining.
bool SdlBackend::NextAction(PlayAction *action) {
    if (setup_.stop != nullptr && *setup_.stop != 0) {
        *action = PlayAction::kQuit;
        return true;
    }
    SDL_Event e;
    while (SDL_PollEvent(&e) != 0) {
        if (e.type == SDL_QUIT) {
            *action = PlayAction::kQuit;
            return true;
        }
        if (e.type == SDL_KEYDOWN) {
            // Held keys repeat only the seeks.
            const bool again = e.key.repeat != 0;
            switch (e.key.keysym.sym) {
                case SDLK_SPACE: *action = PlayAction::kTogglePause; break;
                case SDLK_LEFT: *action = PlayAction::kSeekBack; break;
                case SDLK_RIGHT: *action = PlayAction::kSeekForward; break;
                case SDLK_HOME: *action = PlayAction::kRestart; break;
                case SDLK_m: *action = PlayAction::kToggleMute; break;
                case SDLK_s: *action = PlayAction::kSaveFrame; break;
                case SDLK_h: *action = PlayAction::kPrintKeys; break;
                case SDLK_f:
                case SDLK_F11: *action = PlayAction::kToggleFullscreen; break;
                case SDLK_q:
                case SDLK_ESCAPE: *action = PlayAction::kQuit; break;
                // Continues the while loop: a key without a meaning is consumed and the next event
                // is tried.
                default: continue;
            }
            // The action has been written by now even though the event is dropped, so *action
            // means something only when true is returned.
            if (again && *action != PlayAction::kSeekBack && *action != PlayAction::kSeekForward)
                continue;
            return true;
        }
        if (e.type == SDL_WINDOWEVENT) {
            switch (e.window.event) {
                case SDL_WINDOWEVENT_HIDDEN:
                case SDL_WINDOWEVENT_MINIMIZED: *action = PlayAction::kHidden; return true;
                case SDL_WINDOWEVENT_SHOWN:
                case SDL_WINDOWEVENT_RESTORED: *action = PlayAction::kShown; return true;
                // The window's content may be lost or no longer fit, and while paused no new frame
                // would come to replace it.
                case SDL_WINDOWEVENT_EXPOSED:
                case SDL_WINDOWEVENT_SIZE_CHANGED: *action = PlayAction::kRedraw; return true;
                case SDL_WINDOWEVENT_CLOSE: *action = PlayAction::kQuit; return true;
                default: break;
            }
        }
    }
    return false;
}

void SdlBackend::Draw() {
    // The drawable's size in pixels, not the window's in points.
    int out_w = 0, out_h = 0;
    if (SDL_GetRendererOutputSize(renderer_, &out_w, &out_h) != 0 || out_w <= 0 || out_h <= 0) {
        out_w = width_;
        out_h = height_;
    }
    const ViewRect r = FitFrame(width_, height_, out_w, out_h);
    // Only bars need clearing: where the frame covers the window, that pass is saved.
    if (r.width != out_w || r.height != out_h) {
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
    }
    const SDL_Rect dst{r.x, r.y, r.width, r.height};
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    SDL_RenderPresent(renderer_);
}

// The pixels are height_ rows of width_ words with no gaps, so a row of 1280 is 5120 bytes. They
// are copied into the texture, and the caller may reuse them afterwards.
void SdlBackend::Present(const uint32_t *pixels) {
    if (renderer_ == nullptr) return;
    SDL_UpdateTexture(texture_, nullptr, pixels, width_ * static_cast<int>(sizeof(uint32_t)));
    presented_ = true;
    Draw();
}

// Before the first Present the texture holds nothing defined, so there is nothing to show again.
void SdlBackend::Redraw() {
    if (renderer_ != nullptr && presented_) Draw();
}

void SdlBackend::SetTitle(const std::string &title) {
    if (window_ != nullptr) SDL_SetWindowTitle(window_, title.c_str());
}

void SdlBackend::ToggleFullscreen() {
    if (window_ == nullptr) return;
    // SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit, so this test covers
    // both. Asking SDL avoids a flag of our own that could fall out of step.
    const bool on = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
    SDL_SetWindowFullscreen(window_, on ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// While paused SDL plays silence without calling OnPlayback, so the queue keeps its frames.
void SdlBackend::PausePlayback(bool paused) {
    if (playback_id_ != 0) SDL_PauseAudioDevice(playback_id_, paused ? 1 : 0);
}

// Holding the device lock keeps OnPlayback out while `change` runs, so it should be brief or the
// sound breaks up. Without a device it still runs, just unlocked.
void SdlBackend::WithPlaybackLocked(const std::function<void()> &change) {
    if (playback_id_ != 0) SDL_LockAudioDevice(playback_id_);
    change();
    if (playback_id_ != 0) SDL_UnlockAudioDevice(playback_id_);
}

}  // namespace corvantile::host::play
