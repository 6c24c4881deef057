/*
 * Turns the arguments of the render command into a RenderOptions, or into a one-line reason why
 * not. MakeRenderApp binds a CLI11 parser to the text fields of a RenderCommandLine, and
 * ParseRenderOptions then converts those texts and applies the rules that tie options to the kind
 * of output. The output has to be classified before those rules, since --at, --jobs, the video
 * tuning and the size limits depend on it. RenderHelp builds the same parser just to print its
 * text, so the options listed are the ones parsed.
 */
#include "host/render/render_options.h"

#include <CLI/CLI.hpp>

#include <cstring>
#include <memory>

#include "host/options/option_table.h"
#include "host/render/video_tuning.h"

namespace corvantile::host {
namespace {

// Compares the end of s without regard to ASCII case, so Clip.MP4 matches .mp4. Only s is lowered,
// so suffix must be given in lower case.
bool EndsWith(const std::string &s, const char *suffix) {
    const size_t n = std::strlen(suffix);
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// The command line's raw texts, checked by the option table as they are parsed.
struct RenderCommandLine {
    std::vector<std::string> inputs;
    // An empty text leaves the default in RenderOptions standing. For -o the parser's count is
    // looked at too, which tells an empty name from a missing option.
    std::string plugin, size, fps, fade, start, duration, at, output, jobs, preset, crf;
    bool clear = false, persist = false, quiet = false, help = false, version = false;
};

const char kRenderDescription[] =
    "Runs a visualisation module over a piece of audio, as a media player would, and writes the\n"
    "frames as a PNG still, a PNG sequence, a video or raw frames.\n"
    "\n"
    "INPUT is an audio file. libsndfile reads WAV, AIFF, FLAC, Ogg Vorbis, Ogg Opus and MP3;\n"
    "ffmpeg's libraries read what it does not: M4A/AAC, ALAC, WMA, Opus or Vorbis in\n"
    "Matroska/WebM, and the first audio stream of a video (MP4, MKV, WebM, ...). Its length is\n"
    "what decodes, so a file cut short ends where its audio does; for Ogg, FLAC, MP3 and what\n"
    "ffmpeg reads that means decoding it once before the render, and --start on what ffmpeg reads\n"
    "decodes from the start.\n"
    "Without INPUT a built-in demo signal is used: 8 seconds of synthesised stereo music.";

// The rules in this text are carried out by other code, so a change there needs one here. An
// example of the frame rule: at 44100 Hz and 24 fps a frame lasts 1837.5 audio frames, so frames
// 1, 2 and 3 start 1837, 3675 and 5512 after the start. Flooring the product, not the step, keeps
// the rounding from adding up.
const char kRenderFooter[] = R"(Times are seconds (90, 12.5) or minutes and seconds (1:30, 1:02:03.5), counted from the start
of the audio.

OUT by its name:
  NAME.png   a still: the frame at --at, drawn after every frame before it from --start, so
             the afterglow looks as it does in a player
  NAME/      a folder of numbered PNGs, frame-000001.png onwards
  NAME.mp4   H.264 video (yuv420p) with AAC audio    } made by ffmpeg (Debian package
  NAME.webm  VP9 video with Opus audio                } "ffmpeg"); the audio is the
  NAME.gif   an animated GIF, no audio                } rendered stretch of INPUT
  -          raw frames on standard output: width x height 32-bit words per frame, native
             byte order, 0x00RRGGBB, rows top to bottom
Everything is written under a temporary name beside OUT and renamed at the end, so a failed
render leaves nothing under OUT. A folder OUT/ must not exist yet or be empty.

Frame k starts at audio frame start + floor(k x rate / fps); frames continue while that lies
before the end. Its sample block holds the 512 audio frames from there (zeros past the end of
the audio): stereo as it is, mono in both channels, of more channels the first two. Each sample
is scaled from [-1, 1] to signed 8-bit as round(sample x 128), saturated to -128..127, so full
scale does not wrap. The module is prepared once, before the first frame.

Exit status: 0 done, 2 bad input or an error (one line on standard error).
)";

// The parser keeps pointers into *t and writes through them while parsing, so t must outlive its
// use. ParseRenderOptions declares t before the app for that reason.
std::unique_ptr<CLI::App> MakeRenderApp(RenderCommandLine *t) {
    auto app = std::make_unique<CLI::App>(kRenderDescription, "corvantile-host render");
    app->set_help_flag();  // --help is a flag like the others, so its use can be checked
    // disable_flag_override makes CLI11 refuse a value attached to the flag, as in --help=false.
    app->add_flag("-h,--help", t->help, "this text")->disable_flag_override();
    app->add_flag("--version", t->version, "the program's version")->disable_flag_override();
    app->add_option("INPUT", t->inputs, "the audio (default: the built-in demo signal)");
    AddOption(*app, OptionId::kPlugin, &t->plugin);
    AddOption(*app, OptionId::kSize, &t->size);
    AddOption(*app, OptionId::kFps, &t->fps);
    AddOption(*app, OptionId::kStart, &t->start);
    AddOption(*app, OptionId::kDuration, &t->duration);
    AddOption(*app, OptionId::kAt, &t->at);
    AddOption(*app, OptionId::kOutput, &t->output);
    AddOption(*app, OptionId::kFade, &t->fade);
    AddFlag(*app, OptionId::kClear, &t->clear);
    AddFlag(*app, OptionId::kPersist, &t->persist);
    AddOption(*app, OptionId::kJobs, &t->jobs);
    AddOption(*app, OptionId::kPreset, &t->preset);
    AddOption(*app, OptionId::kCrf, &t->crf);
    AddFlag(*app, OptionId::kQuiet, &t->quiet);
    app->footer(kRenderFooter);
    return app;
}

}  // namespace

// The results count only when this returns true: a bare extension sets them and is refused
// afterwards. The closing slash is tested before the extensions, so clips.png/ is a folder of
// frames and not a still.
bool ClassifyOutput(const std::string &name, OutputKind *kind, VideoFormat *format) {
    *format = VideoFormat::kNone;
    if (name == "-") {
        *kind = OutputKind::kRaw;
    } else if (!name.empty() && name.back() == '/') {
        *kind = OutputKind::kSequence;
    } else if (EndsWith(name, ".png")) {
        *kind = OutputKind::kStill;
    } else if (EndsWith(name, ".mp4")) {
        *kind = OutputKind::kVideo;
        *format = VideoFormat::kMp4;
    } else if (EndsWith(name, ".webm")) {
        *kind = OutputKind::kVideo;
        *format = VideoFormat::kWebm;
    } else if (EndsWith(name, ".gif")) {
        *kind = OutputKind::kVideo;
        *format = VideoFormat::kGif;
    } else {
        return false;
    }
    // A bare extension names no file.
    if (*kind == OutputKind::kStill || *kind == OutputKind::kVideo) {
        const size_t slash = name.find_last_of('/');
        const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
        // Refuses .png and out/.mp4, whose only dot comes first; .a.png has a second dot and
        // passes as a hidden file.
        if (base.find('.') == 0 && base.find('.', 1) == std::string::npos) return false;
    }
    return true;
}

bool ParseRenderOptions(int argc, char **argv, RenderOptions *options, std::string *error) {
    RenderCommandLine t;
    std::unique_ptr<CLI::App> app = MakeRenderApp(&t);
    // argv[0] is "render".
    if (!ParseSubcommandArguments(*app, argc, argv, error)) return false;
    // Filled here and copied out only on success, so the caller's options stay as they were after
    // an error.
    RenderOptions o;
    o.help = t.help;
    o.version = t.version;
    if (o.help || o.version) {
        *options = o;
        return true;
    }
    if (!TakeInput(t.inputs, &o.input, error)) return false;
    o.quiet = t.quiet;
    o.plugin = t.plugin;
    if (!CommandLineTreatment(t.fade, t.clear, t.persist, &o.treatment, error)) return false;
    if (!t.size.empty()) ParseSize(t.size, &o.width, &o.height);
    if (!t.fps.empty()) ParseFps(t.fps, &o.fps);
    if (!t.start.empty()) ParseTime(t.start, &o.start);
    if (!t.duration.empty()) {
        ParseTime(t.duration, &o.duration);
        // A negative duration in RenderOptions means "to the end", so a value that was given has
        // to be above 0 to stay distinct from it.
        if (o.duration <= 0.0) {
            *error = "bad --duration '" + t.duration + "': the duration must be longer than 0";
            return false;
        }
    }
    const bool have_at = !t.at.empty();
    if (have_at) ParseTime(t.at, &o.at);
    // An empty -o must reach ClassifyOutput and be refused; testing the text alone would quietly
    // fall back to the default name.
    if (!t.output.empty() || app->count("-o") > 0) {
        if (!ClassifyOutput(t.output, &o.output_kind, &o.video_format)) {
            *error = "bad -o '" + t.output +
                     "': name a .png still, a folder ending in / for a PNG sequence, a .mp4, "
                     ".webm or .gif video, or - for raw frames";
            return false;
        }
        o.output = t.output;
    }
    // Without -o the kind is still the default kStill, so --at is accepted there.
    if (have_at && o.output_kind != OutputKind::kStill) {
        *error = "--at chooses the frame of a .png still; it does not apply to " +
                 (o.output == "-" ? std::string("raw output") : o.output);
        return false;
    }
    if (!t.jobs.empty()) {
        ParseJobs(t.jobs, &o.jobs);
        if (o.output_kind != OutputKind::kSequence && o.output_kind != OutputKind::kStill) {
            *error = "--jobs sets the threads of a PNG sequence or still; it does not apply to " +
                     (o.output == "-" ? std::string("raw output") : o.output);
            return false;
        }
    }
    o.preset = t.preset;
    if (!t.crf.empty()) ParseCrf(t.crf, &o.crf);
    VideoTuning tuning;
    tuning.preset = o.preset;
    tuning.crf = o.crf;
    if (!CheckVideoTuning(o.output_kind, o.video_format, tuning, error)) return false;
    // yuv420p stores one colour sample for each 2x2 block of pixels. A width of 641 is refused for
    // .mp4 and .webm but passes here for .gif.
    if (o.output_kind == OutputKind::kVideo && o.video_format != VideoFormat::kGif &&
        (o.width % 2 != 0 || o.height % 2 != 0)) {
        *error = "video needs an even width and height (yuv420p); --size " +
                 std::to_string(o.width) + "x" + std::to_string(o.height) + " is odd";
        return false;
    }
    // VideoSizeProblem answers with an empty text when the size is fine, so the reason goes
    // straight into *error.
    if (o.output_kind == OutputKind::kVideo) {
        *error = VideoSizeProblem(o.video_format, o.width, o.height);
        if (!error->empty()) return false;
    }
    if (o.video_format == VideoFormat::kGif && o.fps > kMaxGifFps) {
        o.note = "a GIF plays at " + std::to_string(kMaxGifFps) +
                 " frames a second at most (browsers slow shorter delays): rendering at " +
                 std::to_string(kMaxGifFps) + ", not " + std::to_string(o.fps);
        // Lowered before the options are returned, so the plan and the sink work from the same
        // rate.
        o.fps = kMaxGifFps;
    }
    *options = o;
    return true;
}

std::string RenderHelp() {
    RenderCommandLine t;
    return MakeRenderApp(&t)->help();
}

}  // namespace corvantile::host
