// The one table of options the hosts share: corvantile-host render, play and check, the
// GStreamer element's properties and the VLC module's options all take their names,
// defaults, ranges and checks from here, so no host grows a second parser or a second default.
//
// A command line adds the options it takes with AddOption (CLI11); a host with its own property
// system reads the same row (name, default text, range) and checks a value with ParseOptionValue.
#ifndef CORVANTILE_HOST_OPTIONS_OPTION_TABLE_H
#define CORVANTILE_HOST_OPTIONS_OPTION_TABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/media/frame_treatment.h"

namespace CLI {
class App;
class Option;
class ParseError;
}  // namespace CLI

namespace corvantile::host {

// Defaults and limits, named once. The whole-number ones are written as tokens, so that both the
// constant and the table's texts ("1 to 16384 each side", "(default 30)") are made from the one
// figure.
#define CORVANTILE_DEFAULT_WIDTH 640
#define CORVANTILE_DEFAULT_HEIGHT 480
#define CORVANTILE_MAX_SIDE 16384
#define CORVANTILE_DEFAULT_FPS 30
#define CORVANTILE_MAX_FPS 1000
#define CORVANTILE_MAX_JOBS 256
#define CORVANTILE_DEFAULT_CRF_H264 18
#define CORVANTILE_MAX_CRF_H264 51
#define CORVANTILE_DEFAULT_CRF_VP9 32
#define CORVANTILE_MAX_CRF_VP9 63
#define CORVANTILE_DEFAULT_CHECK_TIMEOUT 30
#define CORVANTILE_MAX_CHECK_TIMEOUT 86400
#define CORVANTILE_TEXT_OF_(token) #token
#define CORVANTILE_TEXT_OF(token) CORVANTILE_TEXT_OF_(token)

inline constexpr int kDefaultWidth = CORVANTILE_DEFAULT_WIDTH;
inline constexpr int kDefaultHeight = CORVANTILE_DEFAULT_HEIGHT;
inline constexpr int kMaxSide = CORVANTILE_MAX_SIDE;  // each side of --size, 1 to this
inline constexpr int kDefaultFps = CORVANTILE_DEFAULT_FPS;
inline constexpr int kMaxFps = CORVANTILE_MAX_FPS;    // --fps, 1 to this
inline constexpr double kMaxSeconds = 1e8;            // about three years: far past any audio
inline constexpr int kMaxJobs = CORVANTILE_MAX_JOBS;  // --jobs, 1 to this; default the cores
inline constexpr int kDefaultCrfH264 = CORVANTILE_DEFAULT_CRF_H264;  // --crf for .mp4
inline constexpr int kMaxCrfH264 = CORVANTILE_MAX_CRF_H264;
inline constexpr int kDefaultCrfVp9 = CORVANTILE_DEFAULT_CRF_VP9;  // --crf for .webm
inline constexpr int kMaxCrfVp9 = CORVANTILE_MAX_CRF_VP9;
inline constexpr double kDefaultCheckTimeout = CORVANTILE_DEFAULT_CHECK_TIMEOUT;  // seconds
inline constexpr double kMaxCheckTimeout = CORVANTILE_MAX_CHECK_TIMEOUT;          // above 0 to this

enum class OptionId {
    kPlugin,    // --plugin PATH: the module to run
    kSize,      // --size WxH
    kFps,       // --fps N
    kFade,      // --fade F: share of brightness kept per frame
    kClear,     // --clear: every frame starts black
    kPersist,   // --persist: never clear
    kStart,     // --start T
    kDuration,  // --duration T
    kAt,        // --at T
    kOutput,    // -o, --output OUT
    kQuiet,     // -q, --quiet
    kJobs,      // --jobs N: threads for PNG output
    kPreset,    // --preset NAME: x264's speed preset for H.264
    kCrf,       // --crf N: constant quality for H.264 and VP9
    kExpect,    // --expect PROFILE: what check holds a module to
    kSeed,      // --seed N: the seed of check's random battery
    kTimeout,   // --timeout SECONDS: check's limit per check
    kJson,      // --json: check's report as JSON
    kList,      // --list: check's checks, one per line
    kChild,     // --child NAME: internal, one check in this process
    kChannel,   // --channel N: internal, the child's channel to its parent
    kCount
};

struct OptionSpec {
    OptionId id;
    const char *names;         // CLI11 form: "-o,--output", "--size"
    const char *value_name;    // "WxH"; nullptr for a flag
    const char *default_text;  // the default as a user would write it; "" when none
    const char *range;         // what is accepted, for help and properties: "1 to 16384 each"
    const char *help;          // one line
    // Checks a value's form; nullptr accepts any. On failure the reason follows "expected ...".
    bool (*check)(const std::string &text);
    const char *expect;  // "WIDTHxHEIGHT, each from 1 to 16384, such as 640x480"
};

// The row of an option.
const OptionSpec &Option(OptionId id);
// The long name without dashes: "size", "fps", as a property name.
std::string OptionName(OptionId id);
// Whether text is a good value of the option; on failure *error is one line naming it.
bool ParseOptionValue(OptionId id, const std::string &text, std::string *error);

// Adds an option with a value to a CLI11 command line; the text lands in *value when given.
CLI::Option *AddOption(CLI::App &app, OptionId id, std::string *value);
// Adds a flag; *value becomes true when given.
CLI::Option *AddFlag(CLI::App &app, OptionId id, bool *value);

// CLI11's parse error as one line, in this program's words where CLI11's would mislead: an option
// given twice is named as such.
std::string ParseErrorLine(const CLI::App &app, const CLI::ParseError &error);

// Parses a subcommand's arguments (argv[0] is the subcommand's name, as CLI11 expects): false
// with the one-line reason in *error, ending in a hint ("one INPUT at most" for a second INPUT).
// render and play parse through it, so their mistakes read alike.
bool ParseSubcommandArguments(CLI::App &app, int argc, char **argv, std::string *error);

// A subcommand's one-line failure: "PROGRAM: MESSAGE" on standard error; returns 2, the exit
// status of every refusal.
int FailCommand(const char *program, const std::string &message);

// Runs a subcommand's body. Nothing in one throws but allocation (a frame or a window too large
// for the memory at hand): that is its one-line failure, out_of_memory saying what to change.
int RunCommand(const char *program, int (*body)(int, char **), int argc, char **argv,
               const char *out_of_memory);

// The INPUT of render and play from the words CLI11 collected: at most one, never "-" (audio is
// read from a file, which is sought in). False with the one-line reason in *error.
bool TakeInput(const std::vector<std::string> &inputs, std::string *input, std::string *error);

// Parses argv (argv[0] the command's name) into app. Returns -1 to go on, or the exit status to
// end with: 0 after --help (printed to standard output), 2 after a one-line error on standard
// error, "PROGRAM: message", whatever CLI11's own code was.
int ParseCommandLine(CLI::App &app, int argc, char **argv, const char *program);

// --plugin's default for the commands that run a module: the Corvantile module built beside
// this program.
std::string DefaultModulePath();

// The values' forms, for hosts that read a value themselves.
// "WxH" with both between 1 and kMaxSide.
bool ParseSize(const std::string &text, int *width, int *height);
// A whole number of frames per second, 1 to kMaxFps.
bool ParseFps(const std::string &text, int *fps);
// Seconds ("90", "12.5") or minutes and seconds ("1:30", "1:02:03.5"); never negative.
bool ParseTime(const std::string &text, double *seconds);
// A share from 0 to 1.
bool ParseFade(const std::string &text, double *share);
// The treatment a command line asks for with --fade (its text, empty when not given), --clear
// and --persist, any two refused; false with the one-line reason in *error.
bool CommandLineTreatment(const std::string &fade, bool clear, bool persist,
                          FrameTreatment *treatment, std::string *error);
// A whole number of threads, 1 to kMaxJobs.
bool ParseJobs(const std::string &text, int *jobs);
// One of x264's preset names, ultrafast to placebo.
bool IsX264Preset(const std::string &text);
// A whole number from 0 to kMaxCrfVp9; which formats take it is the render's to check.
bool ParseCrf(const std::string &text, int *crf);
// A whole number from 0 to 2^64-1.
bool ParseUnsigned64(const std::string &text, uint64_t *value);
// Seconds above 0 and at most kMaxCheckTimeout ("30", "0.5").
bool ParseTimeout(const std::string &text, double *seconds);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_OPTIONS_OPTION_TABLE_H
