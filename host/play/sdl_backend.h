// The player's devices through SDL 2: a resizable, high-DPI aware window showing the frame
// scaled with its aspect kept (nearest-neighbour, letterboxed), keys and window events as
// actions, the sound out through the device's callback taking from a PlaybackQueue, and the
// sound in through the capture callback into a FrameRing.
//
// SDL's dummy and offscreen video drivers and its disk and dummy audio drivers (SDL_VIDEODRIVER,
// SDL_AUDIODRIVER) run all of it without a display or a sound card.
#ifndef CORVANTILE_HOST_PLAY_SDL_BACKEND_H
#define CORVANTILE_HOST_PLAY_SDL_BACKEND_H

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/play/audio_queue.h"
#include "host/play/play_backend.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace corvantile::host::play {

inline constexpr const char *kStreamName = "Corvantile";
// --capture's name for what the system is playing.
inline constexpr const char *kSystemCapture = "system";

struct SdlSetup {
    bool video = true;              // open a window (false: --list-devices)
    bool include_monitors = false;  // list the sound server's monitor sources as capture devices
    // Set by a signal handler: the loop ends as if q had been pressed.
    const volatile std::sig_atomic_t *stop = nullptr;
};

class SdlBackend : public PlayBackend {
  public:
    SdlBackend() = default;
    SdlBackend(const SdlBackend &) = delete;
    SdlBackend &operator=(const SdlBackend &) = delete;
    ~SdlBackend() override;

    // Starts SDL. With video, fails with "no display: ..." when no video driver works.
    bool Start(const SdlSetup &setup, std::string *error);
    // The window for a frame of width x height; fullscreen on the desktop's resolution if asked.
    bool OpenWindow(int width, int height, bool fullscreen, const std::string &title,
                    std::string *error);
    // The sound out at the audio's rate and channels, paused; "no audio device: ..." when none.
    bool OpenPlayback(int rate, int channels, std::string *error);
    // The sound in: "" the default input, kSystemCapture the monitor of the default output, or
    // a name as ListDevices prints it. Starts recording.
    bool OpenCapture(const std::string &device, std::string *error);
    // The sound in from elsewhere (PipeWire's own capture), in place of OpenCapture's.
    void UseCapture(const CaptureDevice &device) { capture_ = device; }
    // Prints the audio driver and its playback and capture devices.
    bool ListDevices(FILE *out, std::string *error);

    // How long a frame lasts: 1/fps_cap when capped, the display's refresh period otherwise,
    // never shorter than the refresh period when vsync holds the presents; 60 a second where
    // the display tells no rate.
    int64_t FramePeriodNs(int fps_cap) const;
    // What the stats line says of the device's buffer.
    int64_t playback_buffer() const { return playback_.buffer; }
    const CaptureDevice &capture_device() const { return capture_; }
    int64_t capture_overruns() const { return capture_overruns_.load(); }
    const std::string &audio_driver() const { return audio_driver_; }

    int64_t NowNs() override;
    void WaitUntil(int64_t deadline_ns) override;
    bool NextAction(PlayAction *action) override;
    void Present(const uint32_t *pixels) override;
    void Redraw() override;
    void SetTitle(const std::string &title) override;
    void ToggleFullscreen() override;
    PlaybackDevice playback() override { return playback_; }
    void PausePlayback(bool paused) override;
    void WithPlaybackLocked(const std::function<void()> &change) override;
    CaptureDevice capture() override { return capture_; }

  private:
    static void OnPlayback(void *self, uint8_t *stream, int bytes);
    static void OnCapture(void *self, uint8_t *stream, int bytes);
    bool StartAudio(std::string *error);
    bool FindMonitor(std::string *name, std::string *error);
    void Draw();

    SdlSetup setup_;
    bool started_ = false;
    bool audio_started_ = false;
    bool waits_for_events_ = false;  // the video driver blocks in its event wait (x11, wayland)
    std::string audio_driver_;
    SDL_Window *window_ = nullptr;
    SDL_Renderer *renderer_ = nullptr;
    SDL_Texture *texture_ = nullptr;
    bool vsync_ = false;
    int width_ = 0;
    int height_ = 0;
    bool presented_ = false;

    uint32_t playback_id_ = 0;
    PlaybackQueue queue_;
    PlaybackDevice playback_;
    uint32_t capture_id_ = 0;
    FrameRing ring_;
    CaptureDevice capture_;
    std::atomic<int64_t> capture_overruns_{0};
};

// The device buffer for a rate: the power of two nearest above 20 ms, from 256 to 4096 frames.
int64_t DeviceBufferFrames(int rate);
// The channels a sound device gets for audio of `channels`: as they are up to 8, else the first 2.
int PlaybackChannels(int channels);

}  // namespace corvantile::host::play

#endif  // CORVANTILE_HOST_PLAY_SDL_BACKEND_H
