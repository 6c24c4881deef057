/*
 * Turns the arguments of play into a PlayOptions, or into a one-line reason for refusing them, and
 * supplies the help text. A single builder declares the options for both parsing and help, so the
 * two cannot drift apart. Parsing first fills a struct of raw texts and flags; these are then
 * converted, with defaults kept where a text is empty, and last come the checks on options that
 * exclude or need one another.
 */
#include "host/play/play_options.h"

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <memory>
#include <vector>

#include "host/options/option_table.h"

namespace corvantile::host::play {
namespace {

// The command line's raw texts: the shared options checked by the option table as they are
// parsed, play's own here.
struct PlayCommandLine {
    // A list, so that several positional words get through CLI11 and TakeInput is the one to judge
    // them.
    std::vector<std::string> inputs;
    std::string plugin, size, fps, fade, av_offset, capture_device;
    bool clear = false, persist = false, fullscreen = false, loop = false, stats = false;
    bool no_audio = false, wait = false, list_devices = false, help = false, version = false;
};

const char kPlayDescription[] =
    "Plays INPUT and runs a visualisation module over it live, in a window, in time with the\n"
    "sound, as a media player would.\n"
    "\n"
    "INPUT is an audio file. libsndfile reads WAV, AIFF, FLAC, Ogg Vorbis, Ogg Opus and MP3;\n"
    "ffmpeg's libraries read what it does not: M4A/AAC, ALAC, WMA, Opus or Vorbis in\n"
    "Matroska/WebM, and the first audio stream of a video. Ogg, FLAC, MP3 and what ffmpeg reads\n"
    "are decoded once before playing to find their real length; a seek back in what ffmpeg reads\n"
    "decodes from the start.\n"
    "Without INPUT the built-in demo signal plays: 8 seconds of synthesised stereo music.";

const char kPlayFooter[] = R"(
The block drawn for a frame starts at the sample being heard when the frame is shown: the
frames the sound device has taken, less its latency, estimated as two device buffers (SDL
reports none), plus --av-offset. Closing the window, q and Ctrl-C quit; at the end of INPUT the
program ends with status 0 (unless --loop).

With --capture from PipeWire, the block starts the capture's delay (as PipeWire reports it,
at least one block) before the newest sample recorded, never ahead of it; --stats prints that
latency. A captured node that goes away leaves the window open, the picture fading, until it
comes back; play reconnects when the daemon restarts.

Exit status: 0 done, 2 bad input or an error: no display, no sound device, a bad file or option
(one line on standard error).
)";

// The app keeps pointers into *t and writes through them while parsing, so t must outlive the
// returned app.
std::unique_ptr<CLI::App> MakePlayApp(PlayCommandLine *t) {
    auto app = std::make_unique<CLI::App>(kPlayDescription, "corvantile-host play");
    // This has to come before the next line: a new CLI11 app already owns -h,--help, and adding a
    // name twice throws.
    app->set_help_flag();  // --help is a flag like the others, so its use can be checked
    app->add_flag("-h,--help", t->help, "this text")->disable_flag_override();
    app->add_flag("--version", t->version, "the program's version")->disable_flag_override();
    app->add_option("INPUT", t->inputs, "the audio (default: the built-in demo signal)");
    AddOption(*app, OptionId::kPlugin, &t->plugin);
    AddOption(*app, OptionId::kSize, &t->size)
        ->description("the frame the module draws on (default 640x480), scaled to the window");
    // The shared --fps, as a cap: a window keeps the display's pace.
    AddOption(*app, OptionId::kFps, &t->fps)
        ->description(
            "at most N frames a second, 1 to 1000 (default: the display's refresh "
            "rate, by vsync; 60 where there is no vsync)");
    AddOption(*app, OptionId::kFade, &t->fade);
    AddFlag(*app, OptionId::kClear, &t->clear);
    AddFlag(*app, OptionId::kPersist, &t->persist);
    app->add_option("--av-offset", t->av_offset,
                    "move the picture against the sound by MS milliseconds, -10000 to 10000: "
                    "negative shows the sound later, for a Bluetooth headset or a slow speaker "
                    "(such as -150)")
        ->type_name("MS")
        ->check(CLI::Validator(
            [](const std::string &text) {
                // The number is thrown away; only the verdict counts here. CLI11 takes an empty
                // string as success and any other text as the error to report.
                int64_t ms = 0;
                return ParseAvOffset(text, &ms)
                           ? std::string()
                           : "expected whole milliseconds from -" + std::to_string(kMaxAvOffsetMs) +
                                 " to " + std::to_string(kMaxAvOffsetMs) + ", such as -120";
            },
            "", ""));
    // disable_flag_override makes CLI11 refuse a value that turns the flag off, as in
    // --fullscreen=false.
    app->add_flag("--fullscreen", t->fullscreen, "start fullscreen")->disable_flag_override();
    app->add_flag("--loop", t->loop, "start again at the end instead of quitting")
        ->disable_flag_override();
    // The value is optional, so a word right after --capture is taken as WHAT, not as INPUT.
    app->add_option("--capture", t->capture_device,
                    "draw what is recorded or played instead of a file (default: the default "
                    "input): \"system\" what the default output plays, following it; "
                    "\"app:NAME\" only the sound of the application NAME (its name, node name "
                    "or binary), all its streams; a source or sink by the name --capture list "
                    "or --list-devices shows; \"list\" to list those names and exit. Straight "
                    "from PipeWire when its daemon answers, else through SDL (default input, "
                    "system and device names only)")
        ->expected(0, 1)
        ->type_name("[WHAT]");
    app->add_flag("--wait", t->wait,
                  "with --capture NAME or app:NAME: if nothing matches yet, open the window and "
                  "wait for it to appear (PipeWire)")
        ->disable_flag_override();
    app->add_flag("--list-devices", t->list_devices, "list playback and capture devices and exit")
        ->disable_flag_override();
    app->add_flag("--no-audio", t->no_audio,
                  "draw at real-time pace without opening a sound device")
        ->disable_flag_override();
    app->add_flag("--stats", t->stats,
                  "at exit print frames shown and dropped, audio underruns and the latency "
                  "estimate")
        ->disable_flag_override();
    // The keys end in a newline and the footer begins with one, which leaves a blank line between
    // them.
    app->footer(std::string("keys:\n") + PlayKeys() + kPlayFooter);
    return app;
}

}  // namespace

// These initialisers win over the zeros in the header, so width and height hold a usable frame
// size even when --size is left out. fps_cap stays 0, meaning no cap.
PlayOptions::PlayOptions()
    : width(kDefaultWidth), height(kDefaultHeight), treatment(kDefaultTreatment) {}

// Leaves *milliseconds untouched when it returns false. "-150" skips the sign, reads 150 and gives
// -150; "+20" gives 20.
bool ParseAvOffset(const std::string &text, int64_t *milliseconds) {
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        i = 1;
    }
    // Refuses an empty text and a bare sign. The limit of six characters keeps strtoll far from
    // overflow, but also counts leading zeros: "010000" passes, "0010000" does not.
    if (i == text.size() || text.size() - i > 6) return false;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    const int64_t v = std::strtoll(text.c_str() + i, nullptr, 10);
    // The sign is already off, so one comparison covers both ends of the range. PlayCapture sizes
    // its history by the same constant, so raising it also costs memory there.
    if (v > kMaxAvOffsetMs) return false;
    *milliseconds = negative ? -v : v;
    return true;
}

bool ParsePlayOptions(int argc, char **argv, PlayOptions *options, std::string *error) {
    PlayCommandLine t;
    std::unique_ptr<CLI::App> app = MakePlayApp(&t);
    // argv[0] is "play".
    if (!ParseSubcommandArguments(*app, argc, argv, error)) return false;
    // Filled on the side and copied out only on success, so a refused command line leaves the
    // caller's *options as it was.
    PlayOptions o;
    o.help = t.help;
    o.version = t.version;
    o.list_devices = t.list_devices;
    // These three skip every check below, so --help together with --wait alone still succeeds. The
    // other fields keep their defaults. A parse error above still comes first.
    if (o.help || o.version || o.list_devices) {
        *options = o;
        return true;
    }
    if (!TakeInput(t.inputs, &o.input, error)) return false;
    o.plugin = t.plugin;
    if (!CommandLineTreatment(t.fade, t.clear, t.persist, &o.treatment, error)) return false;
    // The results of these three calls can be ignored because the same texts were checked during
    // the parse. An empty text means the option was not given, and the default stands.
    if (!t.size.empty()) ParseSize(t.size, &o.width, &o.height);
    if (!t.fps.empty()) ParseFps(t.fps, &o.fps_cap);
    if (!t.av_offset.empty()) ParseAvOffset(t.av_offset, &o.av_offset_ms);
    o.fullscreen = t.fullscreen;
    o.loop = t.loop;
    o.stats = t.stats;
    o.no_audio = t.no_audio;
    // Presence has to come from the count: a bare --capture leaves the text empty, just as leaving
    // it out does, yet it asks for the default input.
    o.capture = app->count("--capture") > 0;
    // "list" passes through here like any other name, so the checks below apply to it too.
    o.capture_device = t.capture_device;
    o.wait = t.wait;
    // From here on the first conflict found is the one reported.
    if (o.wait && !o.capture) {
        *error = "--wait waits for what --capture names; it needs --capture";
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
    // PlayCapture has no end of input to start again from and does not read the loop setting, so
    // --loop would otherwise be silently ignored.
    if (o.capture && o.loop) {
        *error = "--loop repeats a file or the demo; it does not apply to --capture";
        return false;
    }
    *options = o;
    return true;
}

// Returns a string literal, so the pointer stays valid and nobody frees it. The 5 s is plain text,
// separate from the kSeekSeconds that PlaySource uses; change them together.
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

// Nothing is parsed, but the app still needs a PlayCommandLine to point into. The text is returned
// by value, so it outlives both.
std::string PlayHelp() {
    PlayCommandLine t;
    return MakePlayApp(&t)->help();
}

}  // namespace corvantile::host::play
