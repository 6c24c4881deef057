#include "host/play/play_options.h"

#include <cstdlib>

#include "host/render_options.h"

namespace corvantile::host::play {

PlayOptions::PlayOptions() {
    const RenderOptions shared;
    width = shared.width;
    height = shared.height;
    treatment = shared.treatment;
}

bool ParseAvOffset(const std::string &text, int64_t *milliseconds) {
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    if (i == text.size() || text.size() - i > 6) return false;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    const int64_t v = std::strtoll(text.c_str() + i, nullptr, 10);
    if (v > kMaxAvOffsetMs) return false;
    *milliseconds = negative ? -v : v;
    return true;
}

bool ParsePlayOptions(int argc, char **argv, PlayOptions *options, std::string *error) {
    PlayOptions o;
    int treatments = 0;
    error->clear();
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_inline = false;
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
                has_inline = true;
            }
        }
        // An option that takes a value: true when `arg` is it (with *error set when the value is
        // missing).
        auto takes_value = [&](const char *name) {
            if (arg != name) return false;
            if (!has_inline) {
                if (i + 1 >= argc) {
                    *error = std::string(name) + " needs a value";
                    return true;
                }
                value = argv[++i];
            }
            return true;
        };
        auto flag = [&](const char *name) {
            if (arg != name) return false;
            if (has_inline) *error = std::string(name) + " takes no value";
            return true;
        };
        auto bad = [&](const std::string &what) {
            *error = "bad " + arg + " '" + value + "': " + what;
            return false;
        };

        if (flag("--help") || arg == "-h") {
            o.help = true;
        } else if (flag("--version")) {
            o.version = true;
        } else if (flag("--clear")) {
            o.treatment.kind = TreatmentKind::kClear;
            ++treatments;
        } else if (flag("--persist")) {
            o.treatment.kind = TreatmentKind::kPersist;
            ++treatments;
        } else if (flag("--fullscreen")) {
            o.fullscreen = true;
        } else if (flag("--loop")) {
            o.loop = true;
        } else if (flag("--stats")) {
            o.stats = true;
        } else if (flag("--no-audio")) {
            o.no_audio = true;
        } else if (flag("--list-devices")) {
            o.list_devices = true;
        } else if (arg == "--capture") {
            // The device is optional: --capture, --capture DEVICE or --capture=DEVICE.
            o.capture = true;
            if (has_inline) {
                if (value.empty()) return bad("expected a device name, or system");
                o.capture_device = value;
            } else if (i + 1 < argc && argv[i + 1][0] != '-') {
                o.capture_device = argv[++i];
            }
        } else if (takes_value("--fade")) {
            if (!error->empty()) return false;
            double share = 0.0;
            if (!ParseFade(value, &share)) return bad("expected a share from 0 to 1, such as 0.85");
            o.treatment = FadeTreatment(share);
            ++treatments;
        } else if (takes_value("--plugin")) {
            if (!error->empty()) return false;
            if (value.empty()) return bad("expected a module path");
            o.plugin = value;
        } else if (takes_value("--size")) {
            if (!error->empty()) return false;
            if (!ParseSize(value, &o.width, &o.height))
                return bad("expected WIDTHxHEIGHT, each from 1 to " + std::to_string(kMaxSide) +
                           ", such as 640x480");
        } else if (takes_value("--fps")) {
            if (!error->empty()) return false;
            if (!ParseFps(value, &o.fps_cap))
                return bad("expected a whole number of frames per second from 1 to " +
                           std::to_string(kMaxFps));
        } else if (takes_value("--av-offset")) {
            if (!error->empty()) return false;
            if (!ParseAvOffset(value, &o.av_offset_ms))
                return bad("expected whole milliseconds from -" + std::to_string(kMaxAvOffsetMs) +
                           " to " + std::to_string(kMaxAvOffsetMs) + ", such as -120");
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            *error = "unknown option " + arg + " (try --help)";
            return false;
        } else {
            if (arg == "-") {
                *error = "reading audio from standard input is not supported; name a file";
                return false;
            }
            if (!o.input.empty()) {
                *error = "more than one INPUT: '" + o.input + "' and '" + arg + "'";
                return false;
            }
            o.input = arg;
        }
        if (!error->empty()) return false;
    }
    if (o.help || o.version || o.list_devices) {
        *options = o;
        return true;
    }
    if (treatments > 1) {
        *error = "choose one of --fade, --clear and --persist";
        return false;
    }
    if (o.capture && !o.input.empty()) {
        *error = "--capture draws what a device records; it takes no INPUT ('" + o.input + "')";
        return false;
    }
    if (o.capture && o.no_audio) {
        *error = "--capture and --no-audio exclude each other";
        return false;
    }
    if (o.capture && o.loop) {
        *error = "--loop repeats a file or the demo; it does not apply to --capture";
        return false;
    }
    *options = o;
    return true;
}

const char *PlayKeys() {
    return R"(  space       pause and resume (the picture holds, the sound stops)
  left/right  seek 5 s back/forward
  home        start again
  m           mute and unmute
  s           save the frame shown as a PNG (numbered, never replacing a file)
  f, F11      fullscreen on and off
  h           print these keys
  q, esc      quit
)";
}

std::string PlayHelp() {
    return std::string(R"(usage: corvantile-host play [INPUT] [options]

Plays INPUT and runs a visualisation module over it live, in a window, in time with the sound,
as a media player would.

INPUT is an audio file in any format libsndfile reads (WAV, FLAC, Ogg/Vorbis, Opus, MP3, ...).
Without INPUT the built-in demo signal plays: 8 seconds of synthesised stereo music.

options:
  --plugin PATH     the module to run (default: Corvantile.so beside this program)
  --size WxH        the frame the module draws on (default 640x480), scaled to the window
  --fps N           at most N frames a second (default: the display's rate, by vsync; 60 where
                    there is no vsync)
  --fade F          before each frame keep F (0 to 1) of every pixel's brightness (default 0.75)
  --clear           start every frame black
  --persist         never clear: the module's traces pile up
  --av-offset MS    move the picture against the sound by MS milliseconds: negative shows the
                    sound later, for a Bluetooth headset or a slow speaker (such as -150)
  --fullscreen      start fullscreen
  --loop            start again at the end instead of quitting
  --capture [DEV]   draw what an input device records instead of a file: DEV as listed by
                    --list-devices (default: the default input), or "system" for what the
                    system is playing (the sound server's monitor; PulseAudio or PipeWire)
  --list-devices    list playback and capture devices and exit
  --no-audio        draw at real-time pace without opening a sound device
  --stats           at exit print frames shown and dropped, audio underruns and the latency
                    estimate
  -h, --help        this text
  --version         the program's version

keys:
)") + PlayKeys() +
           R"(
The block drawn for a frame starts at the sample being heard when the frame is shown: the
frames the sound device has taken, less its latency, estimated as two device buffers (SDL
reports none), plus --av-offset. Closing the window, q and Ctrl-C quit; at the end of INPUT the
program ends with status 0 (unless --loop).

Exit status: 0 done, 2 bad input or an error: no display, no sound device, a bad file or option
(one line on standard error).
)";
}

}  // namespace corvantile::host::play
