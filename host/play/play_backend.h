// The devices under the player: a window, its events and the sound, behind one small interface,
// so that the frame loop (play_session.h) runs the same over SDL in the program and over a
// scripted stand-in in the tests, where no window or sound card exists.
#ifndef CORVANTILE_HOST_PLAY_PLAY_BACKEND_H
#define CORVANTILE_HOST_PLAY_PLAY_BACKEND_H

#include <cstdint>
#include <functional>
#include <string>

#include "host/play/audio_queue.h"

namespace corvantile::host::play {

// What a key, the window or a signal asks of the player.
enum class PlayAction {
    kTogglePause,
    kSeekBack,
    kSeekForward,
    kRestart,
    kToggleMute,
    kSaveFrame,
    kPrintKeys,
    kToggleFullscreen,
    kQuit,
    kHidden,  // hidden or minimised: draw nothing, let the sound play on
    kShown,
    kRedraw,  // exposed or resized: show the last frame again
};

// The sound device the stream plays on, as opened.
struct PlaybackDevice {
    PlaybackQueue *queue = nullptr;  // what the device plays from
    int rate = 0;
    int channels = 0;
    int64_t buffer = 0;  // frames the device takes at a time
};

// The input device captured frames come from, as opened.
struct CaptureDevice {
    FrameRing *ring = nullptr;  // captured frames arrive here
    int rate = 0;
    int channels = 0;
    int64_t buffer = 0;
    std::string name;
    // Frames from the newest recorded back to the one being heard at now_ns, as the sound
    // server reports its delay; null where it reports none (SDL).
    std::function<int64_t(int64_t now_ns)> look_back;
};

class PlayBackend {
  public:
    virtual ~PlayBackend() = default;

    // Monotonic time in nanoseconds.
    virtual int64_t NowNs() = 0;
    // Sleeps until deadline_ns or until an action is pending, whichever comes first.
    virtual void WaitUntil(int64_t deadline_ns) = 0;
    // The next pending action, without waiting; false when there is none.
    virtual bool NextAction(PlayAction *action) = 0;

    // Shows a frame of the player's size (0x00RRGGBB words, rows `width` apart), scaled to the
    // window. May wait for vsync.
    virtual void Present(const uint32_t *pixels) = 0;
    // Shows the last frame presented again.
    virtual void Redraw() = 0;
    virtual void SetTitle(const std::string &title) = 0;
    virtual void ToggleFullscreen() = 0;

    // The sound out, started paused; a null queue when nothing plays (--no-audio, capture).
    virtual PlaybackDevice playback() = 0;
    virtual void PausePlayback(bool paused) = 0;
    // Runs `change` with the device's thread kept off the queue (to restart it after a seek).
    virtual void WithPlaybackLocked(const std::function<void()> &change) = 0;

    // The sound in, running; a null ring when not capturing.
    virtual CaptureDevice capture() = 0;
};

}  // namespace corvantile::host::play

#endif  // CORVANTILE_HOST_PLAY_PLAY_BACKEND_H
