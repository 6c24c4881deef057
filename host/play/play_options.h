// The command line of `corvantile-host play`, parsed into plain values. The options it shares
// with render (--plugin, --size, --fade, --clear, --persist) take render's defaults and value
// rules; --fps here caps the rate instead of setting it.
#ifndef CORVANTILE_HOST_PLAY_PLAY_OPTIONS_H
#define CORVANTILE_HOST_PLAY_PLAY_OPTIONS_H

#include <cstdint>
#include <string>

#include "host/media/frame_treatment.h"

namespace corvantile::host::play {

inline constexpr int64_t kMaxAvOffsetMs = 10000;
// --capture's words: an application's sound is app:NAME; list lists what can be captured.
inline constexpr const char *kAppPrefix = "app:";
inline constexpr const char *kListCapture = "list";

struct PlayOptions {
    PlayOptions();

    std::string input;   // empty: the built-in demo signal (unless capturing)
    std::string plugin;  // empty: the module beside the executable
    int width = 0;       // the frame the module draws on; render's default
    int height = 0;
    int fps_cap = 0;           // 0: the display's refresh rate
    FrameTreatment treatment;  // render's default
    int64_t av_offset_ms = 0;  // added to the heard position; negative delays the picture
    bool fullscreen = false;
    bool loop = false;
    bool stats = false;
    bool no_audio = false;
    bool capture = false;
    std::string capture_device;  // with capture: "" the default input, "system" the monitor,
                                 // "app:NAME", a node's or device's name, "list"
    bool wait = false;           // with capture: wait for a name that matches nothing yet
    bool list_devices = false;
    bool help = false;
    bool version = false;
};

// Parses the arguments after the command's name (argv[0] is "play"). On a bad argument returns
// false with a one-line reason.
bool ParsePlayOptions(int argc, char **argv, PlayOptions *options, std::string *error);

// Milliseconds, a whole number with an optional sign, within +-kMaxAvOffsetMs.
bool ParseAvOffset(const std::string &text, int64_t *milliseconds);

// The keys, one a line, as `h` prints them and --help lists them.
const char *PlayKeys();
// The text of `play --help`.
std::string PlayHelp();

}  // namespace corvantile::host::play

#endif  // CORVANTILE_HOST_PLAY_PLAY_OPTIONS_H
