// The player's frame loop, free of any window system or sound API: it feeds the sound device
// from one reader of the audio, reads the sound device's clock, fills each frame's sample block
// from a second reader at the heard position, treats the frame, calls the module's drawing
// entry once and presents the frame, then sleeps until the next frame is due. The devices are
// a PlayBackend: SDL in the program, a scripted stand-in in the tests.
#ifndef CORVANTILE_HOST_PLAY_PLAY_SESSION_H
#define CORVANTILE_HOST_PLAY_PLAY_SESSION_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "corvantile/module_abi.h"
#include "host/media/audio_source.h"
#include "host/media/frame_treatment.h"
#include "host/play/frame_pacer.h"
#include "host/play/heard_clock.h"
#include "host/play/play_backend.h"
#include "host/play/play_options.h"

namespace corvantile::host::play {

inline constexpr int64_t kSeekSeconds = 5;

struct SessionConfig {
    int width = 0;
    int height = 0;
    FrameTreatment treatment;
    int64_t av_offset_ms = 0;
    bool loop = false;
    int64_t frame_period_ns = 1000000000 / 60;
    std::string title_name;   // the input's name, for the window's title
    std::string save_dir;     // where `s` saves ("" the current folder)
    std::string save_stem;    // STEM-0001.png ...
    FILE *messages = stderr;  // "saved NAME", and what went wrong with a save
    FILE *keys = stdout;      // where `h` prints the keys
};

// The session for a command line: its frame, treatment, offset and loop, the title's name and
// where `s` saves (beside INPUT, or corvantile-demo-NNNN.png / corvantile-capture-NNNN.png in
// the current folder). The frame period is the backend's to say.
SessionConfig MakeSessionConfig(const PlayOptions &options);

struct SessionStats {
    int64_t shown = 0;      // frames drawn and presented
    int64_t dropped = 0;    // frame slots that went by without a frame
    int64_t underruns = 0;  // times the sound device found the queue empty before the end
};

// The state after one turn of the loop, for tests that script a session.
struct SessionStatus {
    int64_t turn = 0;
    int64_t shown = 0;
    int64_t position = 0;  // audio frame being heard (capture: frames recorded), no offset
    bool paused = false;
    bool muted = false;
    bool visible = true;
    bool drew = false;  // a frame was drawn and presented in this turn
    const uint32_t *frame = nullptr;
    const SampleBlock *block = nullptr;  // capture: the block drawn in this turn
    int64_t now_ns = 0;
};

enum class SessionEnd { kEndOfInput, kQuit };

class PlaySession {
  public:
    // Opens a reader of the audio; every call must give the same audio.
    using SourceOpener = std::function<bool(AudioSource *, std::string *)>;

    // record: of a module opened by ModuleHandle, and so prepared.
    PlaySession(const SessionConfig &config, const ModuleRecord &record, PlayBackend *backend);

    // Plays the audio until its end (unless looping) or a quit. The backend's playback device,
    // when there is one, must have been opened at the audio's rate. False with a one-line
    // reason when the audio cannot be read.
    bool PlaySource(const SourceOpener &open, SessionEnd *end, std::string *error);
    // Draws what the backend's capture device records until a quit.
    bool PlayCapture(SessionEnd *end, std::string *error);

    // Called after every turn of the loop (tests).
    std::function<void(const SessionStatus &)> on_turn;

    const SessionStats &stats() const { return stats_; }
    const std::vector<uint32_t> &frame() const { return frame_; }

  private:
    struct Source;

    // Treats the frame, then draws `block` on it (none: the frame only fades), and presents it.
    void DrawBlock(const SampleBlock *block);
    void SaveFrame();
    void TakeWindowAction(PlayAction action);
    void SetTitle(int64_t position, int64_t length, int rate);
    void Report(SessionStatus status);

    SessionConfig config_;
    const ModuleRecord &record_;
    PlayBackend *backend_;
    FramePacer pacer_;
    std::vector<uint32_t> frame_;
    FrameKeeper keeper_;
    SessionStats stats_;
    std::string title_;
    bool paused_ = false;
    bool muted_ = false;
    bool visible_ = true;
    int64_t turn_ = 0;
};

// Time as the title shows it: M:SS, or H:MM:SS from an hour on.
std::string FormatClock(int64_t seconds);

}  // namespace corvantile::host::play

#endif  // CORVANTILE_HOST_PLAY_PLAY_SESSION_H
