/*
 * Holds one row per option and the parsers that judge the values. Most rows' check functions run
 * the parser a host uses to convert the text and drop the result, so checking and converting
 * cannot disagree. AddOption gives CLI11 a row's texts with a validator that goes through
 * ParseOptionValue, which a host without CLI11 calls directly. The value parsers write their
 * outputs only on success. ParseSubcommandArguments and ParseCommandLine turn CLI11's exceptions
 * into one-line messages.
 */
#include "host/options/option_table.h"

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#if defined(__linux__)
#include <unistd.h>
#endif
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace corvantile::host {
namespace {

// Empty text is not a number, so a caller that allows a missing part, as ParseDecimal does, has to
// test for empty first.
bool IsDigits(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Plain decimals only: no sign, exponent, hex, "inf" or "nan".
bool ParseDecimal(const std::string &s, double *value) {
    // Splits at the first dot; a second one ends up in frac and fails the digit test. Either side
    // may be missing but not both: "5", "5." and ".5" pass, "." and empty text do not.
    const size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (whole.empty() && frac.empty()) return false;
    if (!whole.empty() && !IsDigits(whole)) return false;
    if (!frac.empty() && !IsDigits(frac)) return false;
    // Twelve digits keep the whole part far below 2^53, where a double still holds every integer
    // exactly. The real limits are the callers' to apply.
    if (whole.size() > 12) return false;
    *value = std::strtod(s.c_str(), nullptr);
    return true;
}

bool ParseWhole(const std::string &s, long *value) {
    // Nine digits at most: 999999999 fits a 32-bit long, so strtol cannot overflow. Leading zeros
    // count towards the nine.
    if (!IsDigits(s) || s.size() > 9) return false;
    *value = std::strtol(s.c_str(), nullptr, 10);
    return true;
}

bool CheckSize(const std::string &t) {
    int w = 0, h = 0;
    return ParseSize(t, &w, &h);
}
bool CheckFps(const std::string &t) {
    int f = 0;
    return ParseFps(t, &f);
}
bool CheckTime(const std::string &t) {
    double s = 0;
    return ParseTime(t, &s);
}
bool CheckFade(const std::string &t) {
    double s = 0;
    return ParseFade(t, &s);
}
bool CheckJobs(const std::string &t) {
    int n = 0;
    return ParseJobs(t, &n);
}
bool CheckCrf(const std::string &t) {
    int n = 0;
    return ParseCrf(t, &n);
}
bool CheckNotEmpty(const std::string &t) {
    return !t.empty();
}
bool CheckUnsigned64(const std::string &t) {
    uint64_t v = 0;
    return ParseUnsigned64(t, &v);
}
bool CheckTimeout(const std::string &t) {
    double s = 0;
    return ParseTimeout(t, &s);
}
bool CheckExpect(const std::string &t) {
    return t == "corvantile" || t == "any";
}

// The table, one row per OptionId in its order (checked below). Figures in the texts come from
// the header's tokens; the fade's default is the afterglow's own.
#define T CORVANTILE_TEXT_OF
// The token macro cannot make this text from a double constant, so the row spells out "0.75" by
// hand. A changed default stops the build here until the row's texts follow; 0.75 is exact in
// binary, so == is reliable.
static_assert(kDefaultFade == 0.75, "the --fade row's text");
// A null value name marks a flag, while a null check only means that any text is accepted, as for
// --output. The default text is for people to read and need not pass the row's own check: --crf's
// names one figure per format.
constexpr OptionSpec kTable[] = {
    {OptionId::kPlugin, "--plugin", "PATH", "", "",
     "the module to run (default: the Corvantile module beside this program, else the installed "
     "one)",
     CheckNotEmpty, "a module path"},
    {OptionId::kSize, "--size", "WxH", T(CORVANTILE_DEFAULT_WIDTH) "x" T(CORVANTILE_DEFAULT_HEIGHT),
     "1 to " T(CORVANTILE_MAX_SIDE) " each side",
     "frame size in pixels (default " T(CORVANTILE_DEFAULT_WIDTH) "x" T(
         CORVANTILE_DEFAULT_HEIGHT) "); even for .mp4 and .webm",
     CheckSize, "WIDTHxHEIGHT, each from 1 to " T(CORVANTILE_MAX_SIDE) ", such as 640x480"},
    {OptionId::kFps, "--fps", "N", T(CORVANTILE_DEFAULT_FPS), "1 to " T(CORVANTILE_MAX_FPS),
     "frames per second, a whole number from 1 to " T(CORVANTILE_MAX_FPS) " (default " T(
         CORVANTILE_DEFAULT_FPS) ")",
     CheckFps, "a whole number of frames per second from 1 to " T(CORVANTILE_MAX_FPS)},
    {OptionId::kFade, "--fade", "F", "0.75", "0 to 1",
     "before each frame keep F (0 to 1, in steps of 1/256) of every pixel's brightness: a short "
     "afterglow (default 0.75)",
     CheckFade, "a share from 0 to 1, such as 0.85"},
    {OptionId::kClear, "--clear", nullptr, "", "", "start every frame black", nullptr, ""},
    {OptionId::kPersist, "--persist", nullptr, "", "", "never clear: the module's traces pile up",
     nullptr, ""},
    {OptionId::kStart, "--start", "T", "0", "a time in the audio",
     "where in the audio to begin (default 0)", CheckTime,
     "a time in seconds (12.5) or minutes and seconds (1:30)"},
    {OptionId::kDuration, "--duration", "T", "", "longer than 0",
     "how much to render (default: to the end; stops at the end of the audio)", CheckTime,
     "a time in seconds (12.5) or minutes and seconds (1:30)"},
    {OptionId::kAt, "--at", "T", "", "between the start and the end of the render",
     "for a .png still: the moment shown (default: the middle of the render)", CheckTime,
     "a time in seconds (12.5) or minutes and seconds (1:30)"},
    {OptionId::kOutput, "-o,--output", "OUT", "", "",
     "where to write (default: NAME.png in the current folder, NAME being the input's name "
     "without its extension, or corvantile-demo)",
     nullptr, ""},
    {OptionId::kQuiet, "-q,--quiet", nullptr, "", "", "no progress bar and no closing message",
     nullptr, ""},
    {OptionId::kJobs, "--jobs", "N", "", "1 to " T(CORVANTILE_MAX_JOBS),
     "threads for PNG output (default: the cores available): a sequence's pictures are encoded "
     "by N threads while the frames are drawn in order, 1 encoding on the drawing thread; a "
     "still looks back over its frames with up to 8",
     CheckJobs, "a whole number of threads from 1 to " T(CORVANTILE_MAX_JOBS)},
    {OptionId::kPreset, "--preset", "NAME", "medium",
     "ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, veryslow, placebo",
     "for .mp4: x264's speed preset, ultrafast to placebo (default: x264's own, medium)",
     IsX264Preset,
     "one of x264's presets: ultrafast, superfast, veryfast, faster, fast, medium, slow, "
     "slower, veryslow, placebo"},
    {OptionId::kCrf, "--crf", "N",
     T(CORVANTILE_DEFAULT_CRF_H264) " (.mp4), " T(CORVANTILE_DEFAULT_CRF_VP9) " (.webm)",
     "0 to " T(CORVANTILE_MAX_CRF_H264) " (.mp4), 0 to " T(CORVANTILE_MAX_CRF_VP9) " (.webm)",
     "for .mp4 and .webm: constant quality, lower is better and larger: H.264 0 to " T(CORVANTILE_MAX_CRF_H264) " (default " T(
         CORVANTILE_DEFAULT_CRF_H264) "), VP9 0 to " T(CORVANTILE_MAX_CRF_VP9) " (default " T(CORVANTILE_DEFAULT_CRF_VP9) ")",
     CheckCrf,
     "a whole number, 0 to " T(CORVANTILE_MAX_CRF_H264) " for .mp4 or 0 to " T(
         CORVANTILE_MAX_CRF_VP9) " for .webm"},
    // The profiles' names; check's registry of profiles (host/check/profile.cpp) has these two.
    {OptionId::kExpect, "--expect", "corvantile|any", "", "corvantile or any",
     "hold the module to Corvantile's record, its 3-pixel margin and its known frames, or only "
     "to the interface (default: corvantile when the file is named Corvantile, any otherwise)",
     CheckExpect, "corvantile or any"},
    {OptionId::kSeed, "--seed", "N", "", "0 to 2^64-1",
     "seed of the random battery (default: a new one per run; every failure prints the one it "
     "used)",
     CheckUnsigned64, "a whole number from 0 to 2^64-1"},
    {OptionId::kTimeout, "--timeout", "SECONDS", T(CORVANTILE_DEFAULT_CHECK_TIMEOUT),
     "above 0, up to " T(CORVANTILE_MAX_CHECK_TIMEOUT),
     "time limit of each check (default " T(CORVANTILE_DEFAULT_CHECK_TIMEOUT) ")", CheckTimeout,
     "a number of seconds above 0 and up to " T(CORVANTILE_MAX_CHECK_TIMEOUT) ", such as 30 or "
                                                                              "0.5"},
    {OptionId::kJson, "--json", nullptr, "", "", "the report as one JSON object", nullptr, ""},
    {OptionId::kList, "--list", nullptr, "", "", "the checks, one per line: name and description",
     nullptr, ""},
    {OptionId::kChild, "--child", "NAME", "", "a registered check",
     "internal: run this one check here and report on the channel", CheckNotEmpty, "a check name"},
    {OptionId::kChannel, "--channel", "N", "", "a descriptor or handle value",
     "internal: the channel to the parent", CheckUnsigned64, "a whole number"},
};
#undef T
// Catches an OptionId added without a row: kCount stands last in the enum, so its value is the
// number of options.
static_assert(sizeof kTable / sizeof kTable[0] == static_cast<size_t>(OptionId::kCount),
              "one row per option");

// Option(id) reads row id: a row out of its place would hand one option another's checks.
constexpr bool RowsInIdOrder() {
    for (size_t i = 0; i < sizeof kTable / sizeof kTable[0]; ++i)
        if (static_cast<size_t>(kTable[i].id) != i) return false;
    return true;
}
static_assert(RowsInIdOrder(), "each row of kTable at its OptionId's index");

// The long name with its dashes: "--size".
std::string LongName(const OptionSpec &o) {
    // Skips a short form in front: in "-o,--output" the first "--" is at index 3, which leaves
    // "--output". Every row therefore needs a long name, or substr would be given npos and throw.
    const std::string names = o.names;
    const size_t at = names.find("--");
    return names.substr(at);
}

}  // namespace

// Indexes without a bounds check, so id must be a real option and not kCount, which is one past
// the last row.
const OptionSpec &Option(OptionId id) {
    return kTable[static_cast<size_t>(id)];
}

std::string OptionName(OptionId id) {
    return LongName(Option(id)).substr(2);
}

// Leaves *error alone on success. For --fps with "0" the line reads: bad --fps '0': expected a
// whole number of frames per second from 1 to 1000.
bool ParseOptionValue(OptionId id, const std::string &text, std::string *error) {
    const OptionSpec &o = Option(id);
    if (o.check == nullptr || o.check(text)) return true;
    *error = "bad " + LongName(o) + " '" + text + "': expected " + o.expect;
    return false;
}

CLI::Option *AddOption(CLI::App &app, OptionId id, std::string *value) {
    const OptionSpec &o = Option(id);
    // CLI11 keeps a reference to *value and writes to it while parsing, so the string must outlive
    // the app's parse. When the option is absent the string keeps what the caller put there.
    CLI::Option *opt = app.add_option(o.names, *value, o.help);
    if (o.value_name != nullptr) opt->type_name(o.value_name);
    if (o.check != nullptr) {
        // A CLI11 validator returns an empty string to accept and the reason to refuse. Only the
        // "expected ..." part is returned, since CLI11 puts the option's name in front itself; the
        // full line from ParseOptionValue is for hosts without CLI11.
        opt->check(CLI::Validator(
            [id](const std::string &text) {
                std::string error;
                return ParseOptionValue(id, text, &error)
                           ? std::string()
                           : "expected " + std::string(Option(id).expect);
            },
            "", ""));
    }
    return opt;
}

CLI::Option *AddFlag(CLI::App &app, OptionId id, bool *value) {
    const OptionSpec &o = Option(id);
    // Without disable_flag_override CLI11 would accept --clear=false; with it a flag can only be
    // switched on.
    return app.add_flag(o.names, *value, o.help)->disable_flag_override();
}

std::string ParseErrorLine(const CLI::App &app, const CLI::ParseError &error) {
    // CLI11 raises ArgumentMismatch for several reasons, so the loop looks for the option that was
    // really repeated: more than one value collected where one is the maximum and repeats are
    // refused. Two --size options give "--size is given 2 times; give it once". If no option fits,
    // CLI11's own text is used.
    if (error.get_name() == "ArgumentMismatch")
        for (const CLI::Option *opt : app.get_options())
            if (opt->count() > 1 && opt->get_expected_max() == 1 &&
                opt->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw)
                return opt->get_name() + " is given " + std::to_string(opt->count()) +
                       " times; give it once";
    // CLI11's text may span several lines; breaks become spaces and trailing ones are cut, so
    // callers can append a hint on the same line.
    std::string message = error.what();
    for (char &c : message)
        if (c == '\n' || c == '\r') c = ' ';
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return message;
}

int FailCommand(const char *program, const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return 2;
}

int RunCommand(const char *program, int (*body)(int, char **), int argc, char **argv,
               const char *out_of_memory) {
    // Only bad_alloc becomes an exit status; any other exception passes through to the caller.
    try {
        return body(argc, argv);
    } catch (const std::bad_alloc &) {
        return FailCommand(program, out_of_memory);
    }
}

bool TakeInput(const std::vector<std::string> &inputs, std::string *input, std::string *error) {
    // The count is tested first, and the message names the first two words even if there are more.
    // With no word at all the function succeeds and leaves *input alone, so the caller decides
    // whether an input is required.
    if (inputs.size() > 1) {
        *error = "more than one INPUT: '" + inputs[0] + "' and '" + inputs[1] + "'";
        return false;
    }
    if (!inputs.empty()) {
        if (inputs[0] == "-") {
            *error = "reading audio from standard input is not supported; name a file";
            return false;
        }
        *input = inputs[0];
    }
    return true;
}

bool ParseSubcommandArguments(CLI::App &app, int argc, char **argv, std::string *error) {
    try {
        // ExtrasError means that words were left over which nothing in the app takes, such as a
        // second INPUT, hence the longer hint for it.
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        *error = ParseErrorLine(app, e);
        *error +=
            e.get_name() == "ExtrasError" ? " (one INPUT at most; try --help)" : " (try --help)";
        return false;
    }
    return true;
}

int ParseCommandLine(CLI::App &app, int argc, char **argv, const char *program) {
    // The help and version requests are ParseErrors too in CLI11, so their handlers must stand
    // before the general one; otherwise --help would end as an error with status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &) {
        std::fputs(app.help().c_str(), stdout);
        return 0;
    } catch (const CLI::CallForAllHelp &) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion &) {
        std::puts(app.version().c_str());
        return 0;
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "%s: %s (try --help)\n", program, ParseErrorLine(app, e).c_str());
        return 2;
    }
    // Negative, so it cannot be mistaken for the exit statuses 0 and 2 above.
    return -1;
}

std::string DefaultModulePath() {
#if defined(__linux__)
    std::vector<char> buf(4096);
    // The link names the running program whatever the current folder or argv[0] is. readlink does
    // not terminate the text, so the string below is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n > 0) {
        const std::string exe(buf.data(), static_cast<size_t>(n));
        const size_t slash = exe.find_last_of('/');
        const std::string beside =
            (slash == std::string::npos ? std::string(".") : exe.substr(0, slash)) +
            "/Corvantile.so";
        // A build tree has the module beside the program; an installed program has it in the
        // library folder.
        if (access(beside.c_str(), F_OK) == 0) return beside;
        return CORVANTILE_INSTALLED_MODULE;
    }
#endif
    // Reached off Linux or when the link cannot be read. The dlopen branch of the module loader
    // takes this bare name as a file in the current folder.
    return "Corvantile.so";
}

bool ParseSize(const std::string &text, int *width, int *height) {
    // Only a lower-case x separates the sides. A second one falls into the height and fails there,
    // as in "1x2x3"; a missing side fails as an empty number.
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    long w = 0, h = 0;
    if (!ParseWhole(text.substr(0, x), &w) || !ParseWhole(text.substr(x + 1), &h)) return false;
    // Compared as long, before the narrowing to int.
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

bool ParseTime(const std::string &text, double *seconds) {
    std::vector<std::string> parts;
    size_t from = 0;
    // Splits at colons and keeps empty parts, which the number parsers refuse later. At the last
    // part colon is npos; the count is then larger than what remains, and substr takes the rest.
    for (;;) {
        const size_t colon = text.find(':', from);
        parts.push_back(text.substr(from, colon - from));
        if (colon == std::string::npos) break;
        from = colon + 1;
    }
    if (parts.size() > 3) return false;
    double total = 0.0;
    // Each part but the last is a whole number, and each step multiplies what came before by 60.
    // "1:02:03.5" goes from 1 to 62 minutes, then to 62 * 60 + 3.5 = 3723.5 seconds.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        long n = 0;
        if (!ParseWhole(parts[i], &n)) return false;
        // The leading part has no limit of 60, so "90:00" is 5400 seconds.
        if (i > 0 && n >= 60) return false;  // the minutes of H:MM:SS
        total = total * 60.0 + static_cast<double>(n);
    }
    double last = 0.0;
    if (!ParseDecimal(parts.back(), &last)) return false;
    // Seconds standing alone may pass 60: "90" is accepted, "1:90" is not.
    if (parts.size() > 1 && last >= 60.0) return false;
    total = parts.size() > 1 ? total * 60.0 + last : last;
    if (total > kMaxSeconds) return false;
    *seconds = total;
    return true;
}

bool ParseUnsigned64(const std::string &text, uint64_t *value) {
    if (!IsDigits(text)) return false;
    uint64_t v = 0;
    for (const char c : text) {
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tests for overflow before multiplying. With v at 1844674407370955161, a next digit of 5
        // gives exactly 2^64-1 and passes; for 6 the bound drops to 1844674407370955160 and the
        // text is refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

bool ParseTimeout(const std::string &text, double *seconds) {
    double v = 0.0;
    // ParseDecimal takes no sign, so the test above 0 is there to refuse "0" and "0.0".
    if (!ParseDecimal(text, &v) || !(v > 0.0) || v > kMaxCheckTimeout) return false;
    *seconds = v;
    return true;
}

bool ParseFade(const std::string &text, double *share) {
    double v = 0.0;
    // No lower bound is needed, since ParseDecimal never yields a negative value.
    if (!ParseDecimal(text, &v) || v > 1.0) return false;
    *share = v;
    return true;
}

bool CommandLineTreatment(const std::string &fade, bool clear, bool persist,
                          FrameTreatment *treatment, std::string *error) {
    TreatmentRequest request;
    // Empty text stands for an option that was not given; request.fade then keeps the value
    // TreatmentRequest starts with.
    if (!fade.empty()) {
        double share = 0.0;
        // The text must have passed the table's check: ParseFade leaves share at 0 when it
        // refuses, and its result is not looked at here.
        ParseFade(fade, &share);  // checked by the option table already
        request.fade = share;
    }
    request.clear = clear;
    request.persist = persist;
    return ResolveTreatment(request, PairRule::kRefuseAny, TreatmentSpelling{}, treatment, error);
}

bool ParseJobs(const std::string &text, int *jobs) {
    long n = 0;
    if (!ParseWhole(text, &n) || n < 1 || n > kMaxJobs) return false;
    *jobs = static_cast<int>(n);
    return true;
}

// Serves directly as the --preset row's check. The match is exact and in lower case, and the row's
// texts repeat these names by hand, so a change here has to be made there as well.
bool IsX264Preset(const std::string &text) {
    for (const char *p : {"ultrafast", "superfast", "veryfast", "faster", "fast", "medium", "slow",
                          "slower", "veryslow", "placebo"})
        if (text == p) return true;
    return false;
}

bool ParseCrf(const std::string &text, int *crf) {
    long n = 0;
    // The format is not known here, so the larger VP9 limit applies: "60" passes although H.264
    // ends at 51.
    if (!ParseWhole(text, &n) || n > kMaxCrfVp9) return false;
    *crf = static_cast<int>(n);
    return true;
}

}  // namespace corvantile::host
