/*
 * Turns the render command line into a RenderOptions and holds its help text. ParseRenderOptions
 * walks the arguments once, hands values to the small parsers or to ClassifyOutput, and collects
 * the results in a local copy. Rules that join two options wait until the loop ends, so the order
 * of arguments does not matter to them. The caller's options are written only on success; on
 * failure error holds the reason. The number parsers also leave their outputs alone when they
 * return false, and they check the characters first because strtol and strtod accept more, such as
 * signs and leading spaces.
 */
#include "host/render_options.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace corvantile::host {
namespace {

constexpr double kMaxSeconds = 1e8;  // about three years: far past any audio, far from overflow

bool IsDigits(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Plain decimals only: no sign, exponent, hex, "inf" or "nan".
bool ParseDecimal(const std::string &s, double *value) {
    const size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    // Either side of the dot may be missing but not both: "5." and ".5" pass, "." fails. In
    // "1.2.3" the second part is "2.3", whose dot is no digit, so it fails too.
    if (whole.empty() && frac.empty()) return false;
    if (!whole.empty() && !IsDigits(whole)) return false;
    if (!frac.empty() && !IsDigits(frac)) return false;
    if (whole.size() > 12) return false;
    *value = std::strtod(s.c_str(), nullptr);
    return true;
}

bool ParseWhole(const std::string &s, long *value) {
    // At most nine digits, leading zeros included, keep the value within 999999999, which fits a
    // 32-bit long, so strtol cannot overflow.
    if (!IsDigits(s) || s.size() > 9) return false;
    *value = std::strtol(s.c_str(), nullptr, 10);
    return true;
}

// Ignores ASCII case in s only: "CLIP.MP4" matches ".mp4", but a suffix written with capitals
// would never match.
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

}  // namespace

bool ParseSize(const std::string &text, int *width, int *height) {
    // Splits at the first lower-case x. "640x480x2" leaves "480x2" as the height, which ParseWhole
    // refuses, and "640X480" has no separator at all.
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    long w = 0, h = 0;
    if (!ParseWhole(text.substr(0, x), &w) || !ParseWhole(text.substr(x + 1), &h)) return false;
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

bool ParseFps(const std::string &text, int *fps) {
    long n = 0;
    if (!ParseWhole(text, &n) || n < 1 || n > kMaxFps) return false;
    *fps = static_cast<int>(n);
    return true;
}

// Splits at colons, then folds from left to right, multiplying the total by 60 at each step:
// "1:02:03.5" goes 1, 62, 3723.5. Only the last part may have a fraction. The first of several
// parts is not held under 60, so "90:00" is 5400 seconds.
bool ParseTime(const std::string &text, double *seconds) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t colon = text.find(':', from);
        // For the last part colon is npos, so the count is huge and substr stops at the end of the
        // text. "1:" thus yields an empty last part, which ParseDecimal refuses.
        parts.push_back(text.substr(from, colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (parts.size() > 3) return false;
    double total = 0.0;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        long n = 0;
        if (!ParseWhole(parts[i], &n)) return false;
        if (i > 0 && n >= 60) return false;  // the minutes of H:MM:SS
        total = total * 60.0 + static_cast<double>(n);
    }
    double last = 0.0;
    if (!ParseDecimal(parts.back(), &last)) return false;
    // A lone number is plain seconds and may exceed 59, as in "90"; after a colon it may not, so
    // "1:75" is refused.
    if (parts.size() > 1 && last >= 60.0) return false;
    total = parts.size() > 1 ? total * 60.0 + last : last;
    if (total > kMaxSeconds) return false;
    *seconds = total;
    return true;
}

bool ParseFade(const std::string &text, double *share) {
    double v = 0.0;
    // There is no test for a negative share because ParseDecimal takes no sign.
    if (!ParseDecimal(text, &v) || v > 1.0) return false;
    *share = v;
    return true;
}

// Decides by the name alone, without looking at the disk. The trailing slash is tested before the
// extensions, so "clip.mp4/" is a folder of PNGs. The outputs may already be set when the answer
// is false, so use them only after true.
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
        // Refuses ".mp4" and "out/.png", whose only dot comes first; ".take.png" has a second dot
        // and passes.
        if (base.find('.') == 0 && base.find('.', 1) == std::string::npos) return false;
    }
    return true;
}

// Stops at the first bad argument. When an option is repeated the last one wins, except for the
// three treatments and INPUT, where a second is an error.
bool ParseRenderOptions(int argc, char **argv, RenderOptions *options, std::string *error) {
    RenderOptions o;
    int treatments = 0;
    bool have_at = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_inline = false;
        // Only long options split at "=", and only at the first: "--plugin=a=b.so" gives the value
        // "a=b.so", while "-o=x.png" stays whole and ends as an unknown option.
        if (arg.rfind("--", 0) == 0) {
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                has_inline = true;
            }
        }
        // True means the name matched, not that a value was found: with none left it sets error
        // and still returns true, so each branch has to look at error before using value. The next
        // argument is taken whatever it looks like, which lets "--output -" through, and moving i
        // keeps the loop from reading it again.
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
        auto bad = [&](const std::string &what) {
            *error = "bad " + arg + " '" + value + "': " + what;
            return false;
        };
        // "--quiet=1" counts as a match with error set, so it fails inside its branch and is not
        // reported as an unknown option.
        auto flag = [&](const char *name) {
            if (arg != name) return false;
            if (has_inline) *error = std::string(name) + " takes no value";
            return true;
        };

        // flag and takes_value report through error, so it has to start empty for each argument;
        // old text would make a good option fail.
        error->clear();
        if (flag("--help") || arg == "-h") {
            if (!error->empty()) return false;
            o.help = true;
        } else if (flag("--version")) {
            if (!error->empty()) return false;
            o.version = true;
        } else if (flag("--quiet") || arg == "-q") {
            if (!error->empty()) return false;
            o.quiet = true;
        } else if (flag("--clear")) {
            if (!error->empty()) return false;
            o.treatment.kind = TreatmentKind::kClear;
            ++treatments;
        } else if (flag("--persist")) {
            if (!error->empty()) return false;
            o.treatment.kind = TreatmentKind::kPersist;
            ++treatments;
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
            if (!ParseFps(value, &o.fps))
                return bad("expected a whole number of frames per second from 1 to " +
                           std::to_string(kMaxFps));
        } else if (takes_value("--start") || takes_value("--duration") || takes_value("--at")) {
            if (!error->empty()) return false;
            double seconds = 0.0;
            if (!ParseTime(value, &seconds))
                return bad("expected a time in seconds (12.5) or minutes and seconds (1:30)");
            if (arg == "--start") o.start = seconds;
            if (arg == "--at") {
                o.at = seconds;
                have_at = true;
            }
            if (arg == "--duration") {
                // ParseTime never gives a negative, so this stops only 0; a negative duration is
                // the mark for rendering to the end.
                if (seconds <= 0.0) return bad("the duration must be longer than 0");
                o.duration = seconds;
            }
        } else if (arg == "-o" || takes_value("--output")) {
            if (!error->empty()) return false;
            if (arg == "-o") {
                if (i + 1 >= argc) {
                    *error = "-o needs a value";
                    return false;
                }
                value = argv[++i];
            }
            if (!ClassifyOutput(value, &o.output_kind, &o.video_format))
                return bad("name a .png still, a folder ending in / for a PNG sequence, a .mp4, "
                           ".webm or .gif video, or - for raw frames");
            o.output = value;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            *error = "unknown option " + arg + " (try --help)";
            return false;
        } else {
            // A dash names an output only as the value of -o or --output; here it would be an
            // input. A file whose name begins with a dash has to be given as "./-name".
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
    }
    if (!error->empty()) return false;
    // Help and version skip only the checks below: "--help --fade 0.5 --clear" succeeds, but a
    // malformed argument anywhere on the line has already failed in the loop.
    if (o.help || o.version) {
        *options = o;
        return true;
    }
    // Counts uses, not kinds, so "--fade 0.5 --fade 0.6" is refused as well.
    if (treatments > 1) {
        *error = "choose one of --fade, --clear and --persist";
        return false;
    }
    // Has to wait for the whole line, since --at may come before -o. Without -o the kind is still
    // kStill, so --at is accepted.
    if (have_at && o.output_kind != OutputKind::kStill) {
        *error = "--at chooses the frame of a .png still; it does not apply to " +
                 (o.output == "-" ? std::string("raw output") : o.output);
        return false;
    }
    // yuv420p stores one colour sample pair for each 2x2 block of pixels, so 641x480 is refused
    // for .mp4 and .webm. The other outputs take odd sizes.
    if (o.output_kind == OutputKind::kVideo && o.video_format != VideoFormat::kGif &&
        (o.width % 2 != 0 || o.height % 2 != 0)) {
        *error = "video needs an even width and height (yuv420p); --size " +
                 std::to_string(o.width) + "x" + std::to_string(o.height) + " is odd";
        return false;
    }
    *options = o;
    return true;
}

// The figures in the text are typed in by hand: a change to kMaxFps or to the defaults in
// RenderOptions needs the same change here. The raw string ends at the first closing parenthesis
// directly followed by a double quote, so the text must not contain that pair.
const char *RenderHelp() {
    return R"(usage: corvantile-host render [INPUT] [options]

Runs a visualisation module over a piece of audio, as a media player would, and writes the
frames as a PNG still, a PNG sequence, a video or raw frames.

INPUT is an audio file in any format libsndfile reads (WAV, FLAC, Ogg/Vorbis, Opus, MP3, ...).
Without INPUT a built-in demo signal is used: 8 seconds of synthesised stereo music.

options:
  --plugin PATH    the module to run (default: Corvantile.so beside this program)
  --size WxH       frame size in pixels (default 640x480); even for .mp4 and .webm
  --fps N          frames per second, a whole number from 1 to 1000 (default 30)
  --start T        where in the audio to begin (default 0)
  --duration T     how much to render (default: to the end; stops at the end of the audio)
  --at T           for a .png still: the moment shown, a time in the audio between the start
                   and the end of the render (default: the middle of the render)
  -o OUT           where to write (default: NAME.png in the current folder, NAME being the
                   input's name without its extension, or corvantile-demo)
  --fade F         before each frame keep F (0 to 1, in steps of 1/256) of every pixel's
                   brightness: a short afterglow (default 0.75)
  --clear          start every frame black
  --persist        never clear: the module's traces pile up
  -q, --quiet      no progress bar and no closing message
  -h, --help       this text
  --version        the program's version

Times are seconds (90, 12.5) or minutes and seconds (1:30, 1:02:03.5), counted from the start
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
}

}  // namespace corvantile::host
