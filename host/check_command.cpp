// corvantile-host check MODULE: runs every check in its own child process, in parallel, with a
// time limit each, and reports one line per check and a closing count.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/check_platform.h"
#include "host/check_suite.h"
#include "host/commands.h"

namespace corvantile::host {
namespace {

using check::ChildOutcome;
using check::ChildProcess;
using check::ChildRequest;

// Used both as the starting value of the timeout and in the help text, so the two stay the same.
constexpr double kDefaultTimeout = 30.0;

// Filled by ParseArguments; a field whose option is absent keeps the value given here. An empty
// child marks the parent run, which starts the children itself.
struct CheckArguments {
    std::string module;
    std::string expect;  // "corvantile", "any" or empty for the default
    // Zero stands only in a child started without --seed; a parent run without it draws a fresh
    // one.
    uint64_t seed = 0;
    bool seed_given = false;
    double timeout = kDefaultTimeout;
    bool json = false;
    std::string child;       // internal: run this one check here and report on the channel
    long long channel = -1;  // internal: the channel's descriptor or handle value
};

// The text is a printf format, so a literal percent sign in it must be doubled. Its two
// conversions are filled at the end, in order: the export wording and the default timeout. The
// internal options --child and --channel are left out on purpose of the listing.
void PrintHelp() {
    std::printf(
        "usage: corvantile-host check [options] MODULE\n"
        "\n"
        "Validates a module of this interface: loads it in child processes and runs each check\n"
        "in its own, so that a module that crashes or hangs fails a check instead of stopping\n"
        "the validator.\n"
        "\n"
        "checks:\n"
        "  record        QueryModule%s; two calls give the same address and words;\n"
        "                prepare and render are set (Corvantile: the whole record table)\n"
        "  bounds        frames between guard pages, every size up to 16x16 and a seeded sample\n"
        "                up to 4096x4096, three pitches, six sample blocks: nothing outside the\n"
        "                writable area changes and render returns 1\n"
        "  behaviour     render before prepare changes nothing (Corvantile); a second identical\n"
        "                call changes nothing; prepare twice and a second load give the same "
        "frames\n"
        "  realtime      render makes no heap, file, lock or sleep call\n"
        "  concurrency   eight threads rendering at once give the frames one thread gives\n"
        "  load-unload   1000 load/unload cycles leave resident memory and open files unchanged\n"
        "  speed         time per render on 1920x1080, reported only\n"
        "\n"
        "options:\n"
        "  --expect corvantile|any   hold the module to Corvantile's record and its 3-pixel\n"
        "                            margin, or only to the interface (default: corvantile when\n"
        "                            the file is named Corvantile, any otherwise)\n"
        "  --seed N                  seed of the random battery (default: a new one per run;\n"
        "                            every failure prints the one it used)\n"
        "  --timeout SECONDS         time limit of each check (default %g)\n"
        "  --json                    the report as one JSON object\n"
        "  -h, --help                this text\n"
        "\n"
        "Prints one line per check (PASS, FAIL with the reason, the case and the seed, SKIP when\n"
        "the record gives the check nothing to call, INFO for the speed report), then\n"
        "'N passed, N failed'. Exit status: 0 when every check passes, 1 when one fails or is\n"
        "skipped, 2 for bad arguments or a file that is not a loadable module.\n",
        check::PlatformHasOrdinals() ? " exported by name and at ordinal 1" : " exported",
        kDefaultTimeout);
}

// Returns the exit status for bad arguments, so that a caller can report and set its status in one
// statement.
int Usage(const std::string &message) {
    std::fprintf(stderr, "corvantile-host check: %s (try --help)\n", message.c_str());
    return 2;
}

// Takes decimal digits and nothing else. strtoull would also accept leading spaces and a minus
// sign, and would turn "-1" into a huge number. On failure *value is left as it was.
bool ParseUnsigned(const char *text, uint64_t *value) {
    if (text == nullptr || *text == '\0') return false;
    uint64_t v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tests before multiplying, because unsigned overflow wraps without notice. With v at
        // 1844674407370955161, a digit of 5 gives exactly 2^64-1 and passes, while a digit of 6
        // lowers the limit to 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

// Fractions and exponents are allowed, so "0.5" and "1e3" both work.
bool ParseSeconds(const char *text, double *value) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    // Text left over after the number is refused, as in "5s". Writing !(v > 0) rather than v <= 0
    // also refuses NaN, for which both comparisons are false. The upper limit is one day, which
    // rules out infinity too.
    if (end == nullptr || *end != '\0' || !(v > 0) || v > 86400) return false;
    *value = v;
    return true;
}

// True when the check should run; otherwise *status is the exit status (0 after --help).
bool ParseArguments(int argc, char **argv, CheckArguments *args, int *status) {
    std::vector<std::string> positional;
    bool options_end = false;
    // Works from left to right and stops at the first error or help request: "--help --seed x"
    // prints the help, while "--seed x --help" is a usage error.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Reached after "--", which lets a module path begin with a dash.
        if (options_end) {
            positional.push_back(arg);
            continue;
        }
        // Fetches the argument after the current option. It captures i by reference, so the
        // increment makes the loop pass over the value. On null the status has already been set,
        // and the caller just returns false. The next argument is taken even if it looks like an
        // option: "--expect --json" is refused for its value "--json".
        auto value = [&](const char *what) -> const char * {
            if (i + 1 >= argc) {
                *status = Usage(arg + " needs " + what);
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "-h" || arg == "--help") {
            PrintHelp();
            *status = 0;
            return false;
        } else if (arg == "--json") {
            args->json = true;
        } else if (arg == "--seed") {
            const char *v = value("a number");
            if (v == nullptr) return false;
            if (!ParseUnsigned(v, &args->seed)) {
                *status = Usage(std::string("--seed needs a whole number from 0 to 2^64-1, not '") +
                                v + "'");
                return false;
            }
            args->seed_given = true;
        } else if (arg == "--expect") {
            const char *v = value("corvantile or any");
            if (v == nullptr) return false;
            // Stored before it is checked, which does no harm because a refusal ends the run.
            args->expect = v;
            if (args->expect != "corvantile" && args->expect != "any") {
                *status = Usage("--expect takes corvantile or any, not '" + args->expect + "'");
                return false;
            }
        } else if (arg == "--timeout") {
            const char *v = value("a number of seconds");
            if (v == nullptr) return false;
            if (!ParseSeconds(v, &args->timeout)) {
                *status = Usage(std::string("--timeout needs a number of seconds above 0, not '") +
                                v + "'");
                return false;
            }
        } else if (arg == "--child") {
            const char *v = value("a check name");
            if (v == nullptr) return false;
            // The name is not checked at this point. An empty one leaves the field empty, which
            // RunCheck takes as a parent run.
            args->child = v;
        } else if (arg == "--channel") {
            const char *v = value("a handle");
            uint64_t channel = 0;
            if (v == nullptr) return false;
            if (!ParseUnsigned(v, &channel)) {
                *status = Usage("--channel needs a number");
                return false;
            }
            args->channel = static_cast<long long>(channel);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            *status = Usage("unknown option '" + arg + "'");
            return false;
        } else {
            // A lone "-" also ends up here, as an ordinary path.
            positional.push_back(arg);
        }
    }
    // Checked after the loop, so a bad option is reported ahead of a missing module.
    if (positional.empty()) {
        *status = Usage("expected a MODULE path");
        return false;
    }
    if (positional.size() > 1) {
        *status = Usage("expected one MODULE path, got " + std::to_string(positional.size()));
        return false;
    }
    args->module = positional[0];
    return true;
}

// "Corvantile.so", "dir/Corvantile.svp": held to Corvantile's own record and margin.
bool NamedCorvantile(const std::string &path) {
    // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // path. Both kinds of slash count on every platform.
    std::string base = path.substr(path.find_last_of("/\\") + 1);
    // Cuts at the first dot, not the last, so "Corvantile.so.1" still gives "Corvantile". A name
    // without a dot is kept whole.
    base = base.substr(0, base.find('.'));
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for bytes from 0x80 up.
    std::transform(base.begin(), base.end(), base.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return base == "corvantile";
}

// Mixes the higher bits of the clock into the lower ones, then keeps the remainder below
// 1000000000. The result has at most nine digits, short enough to copy from a report into --seed.
uint64_t FreshSeed() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    return (ns ^ (ns >> 29)) % 1000000000ull;
}

// Runs one check from what the request holds and nothing else. It is reached by two ways: as the
// run_in_child function handed to StartChild, and directly from RunCheck when --child is given.
// Any expect value other than "corvantile" means the plain interface.
int RunInChild(const ChildRequest &request) {
    check::SuiteOptions options;
    options.module = request.module;
    options.corvantile = request.expect == "corvantile";
    options.seed = request.seed;
    return check::RunCheckHere(request.check, options);
}

// Starts out as a failure without a verdict, so a path that fills in just the text still reports a
// failure.
struct Result {
    std::string name;
    // When false, a pass is shown as INFO and left out of the totals; a failure or skip counts all
    // the same.
    bool counted = true;
    enum Status { kPass, kFail, kSkip, kInfo } status = kFail;
    std::string text;       // detail of a pass, reason of a failure
    std::string last_case;  // the case the check was on when it ended
    std::vector<std::pair<std::string, double>> values;
    bool verdict = false;  // the check itself gave the status (not a crash, hang or lost child)
};

// Reads the child's lines first, then settles the status by precedence: timeout, crash, missing
// verdict, non-zero exit, and last the check's own verdict. Only that last branch sets verdict and
// moves the status away from kFail, so a pass followed by a crash is still a failure.
Result Interpret(const std::string &name, bool counted, const std::string &output,
                 const ChildOutcome &outcome, bool timed_out, double timeout) {
    Result result;
    result.name = name;
    result.counted = counted;
    std::string verdict, verdict_text, fault;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        // The last line may lack its line break if the child died while writing it.
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        const size_t space = line.find(' ');
        // With no space in the line, substr up to npos takes all of it, so a bare "pass" counts as
        // a verdict with empty text.
        const std::string word = line.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
        if (word == "case") {
            // Each case line replaces the one before, so after a crash or a hang this names the
            // case that was under way.
            result.last_case = rest;
        } else if (word == "fault") {
            fault = rest;
        } else if (word == "value") {
            // The first space parts key from number: in "ms 1.5" gap is 2 and the number is read
            // from index 3. A line without that space is ignored.
            const size_t gap = rest.find(' ');
            if (gap != std::string::npos)
                result.values.emplace_back(rest.substr(0, gap),
                                           std::strtod(rest.c_str() + gap + 1, nullptr));
        } else if ((word == "pass" || word == "fail" || word == "skip") && verdict.empty()) {
            // Later verdict lines are ignored, since verdict is no longer empty.
            verdict = word;
            verdict_text = rest;
        }
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeout);
    // Has to come first: a child killed for running over its time may otherwise look like a crash.
    // A verdict it wrote before hanging does not count either.
    if (timed_out) {
        result.text = std::string("timed out after ") + seconds + " s";
    } else if (outcome.kind == ChildOutcome::kCrashed) {
        result.text = "crashed with " + outcome.description;
        if (!fault.empty()) result.text += ": " + fault;
    } else if (verdict.empty()) {
        result.text = "the check's process ended (" + outcome.description + ") without a verdict";
    } else if (outcome.code != 0) {
        // A clean exit is part of passing: a process that reports a pass and then exits with
        // another code is a failure, and the text keeps what it had said.
        result.text =
            "the check's process ended with " + outcome.description + " after: " + verdict_text;
    } else {
        result.text = verdict_text;
        result.verdict = true;
        // For example, "pass" from the uncounted speed check becomes kInfo, while "fail" from it
        // stays kFail and affects the exit status.
        result.status = verdict == "pass"   ? (counted ? Result::kPass : Result::kInfo)
                        : verdict == "skip" ? Result::kSkip
                                            : Result::kFail;
    }
    return result;
}

// Holds what is known of one child from its start until Interpret reads it. A null child means
// that the start failed and start_error tells why; such an entry must be neither polled, killed
// nor released.
struct Running {
    std::string name;
    bool counted = true;
    ChildProcess *child = nullptr;
    std::string output;
    double deadline = 0;
    bool timed_out = false;
    bool done = false;
    ChildOutcome outcome;
    std::string start_error;
};

// Runs the named checks at once, each in its own child, and waits for all of them.
std::vector<Result> RunChildren(const std::vector<std::pair<std::string, bool>> &checks,
                                const CheckArguments &args, const std::string &expect) {
    // Sized once, so entry i belongs to checks[i] throughout and the results come out in the order
    // asked for.
    std::vector<Running> running(checks.size());
    for (size_t i = 0; i < checks.size(); ++i) {
        Running &r = running[i];
        r.name = checks[i].first;
        r.counted = checks[i].second;
        ChildRequest request;
        request.check = r.name;
        request.module = args.module;
        request.expect = expect;
        request.seed = args.seed;
        request.run_in_child = RunInChild;
        r.child = check::StartChild(request, &r.start_error);
        // The clock starts after each child's own start, so a child launched late still gets its
        // full time.
        r.deadline = check::NowSeconds() + args.timeout;
        // Marked as done at once, which keeps the polling loop from touching a null child.
        if (r.child == nullptr) r.done = true;
    }
    for (;;) {
        bool all_done = true;
        for (Running &r : running) {
            if (r.done) continue;
            // A killed child is polled like the others until it is reported as ended, so its
            // outcome has been taken before Interpret reads it.
            if (check::PollChild(r.child, &r.output, &r.outcome)) {
                r.done = true;
                continue;
            }
            all_done = false;
            // The flag keeps the kill from being repeated in each round, and later tells Interpret
            // why the child ended.
            if (!r.timed_out && check::NowSeconds() > r.deadline) {
                r.timed_out = true;
                check::KillChild(r.child);
            }
        }
        if (all_done) break;
        // Gives up the processor between rounds instead of spinning; a deadline is noticed a few
        // milliseconds late at worst in the normal course.
        check::SleepMilliseconds(2);
    }
    std::vector<Result> results;
    for (Running &r : running) {
        // Status and verdict keep their defaults, so a child that could not be started shows as a
        // failure the check did not give itself.
        if (r.child == nullptr) {
            Result failed;
            failed.name = r.name;
            failed.counted = r.counted;
            failed.text = r.start_error;
            results.push_back(failed);
            continue;
        }
        results.push_back(
            Interpret(r.name, r.counted, r.output, r.outcome, r.timed_out, args.timeout));
        check::ReleaseChild(r.child);
    }
    return results;
}

// Returns the text with its quotes added, ready to print as a JSON value. Bytes from 0x80 up are
// copied unchanged, which leaves UTF-8 names readable.
std::string JsonString(const std::string &text) {
    std::string out = "\"";
    // Has to be unsigned: with a signed char, bytes from 0x80 up would be negative and fall under
    // the test for control characters.
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

// The text report asks for capitals and the JSON report for small letters.
const char *StatusWord(Result::Status status, bool upper) {
    switch (status) {
        case Result::kPass: return upper ? "PASS" : "pass";
        case Result::kFail: return upper ? "FAIL" : "fail";
        case Result::kSkip: return upper ? "SKIP" : "skip";
        case Result::kInfo: return upper ? "INFO" : "info";
    }
    return "";
}

void PrintText(const std::vector<Result> &results, const CheckArguments &args, int passed,
               int failed, int skipped) {
    for (const Result &r : results) {
        std::printf("%s %s: %s", StatusWord(r.status, true), r.name.c_str(), r.text.c_str());
        // The case and the seed are what is needed to repeat a failure, so other results go
        // without them.
        if (r.status == Result::kFail)
            std::printf(" (case: %s; seed %" PRIu64 ")",
                        r.last_case.empty() ? "starting the check" : r.last_case.c_str(),
                        args.seed);
        std::printf("\n");
    }
    std::printf("%d passed, %d failed", passed, failed);
    if (skipped > 0) std::printf(", %d skipped", skipped);
    std::printf("\n");
}

// Writes the object by hand, so each piece of variable text has to go through JsonString, while
// numbers are printed bare. A seed can be as large as 2^64-1, which a reader that keeps numbers as
// doubles would round above 2^53.
void PrintJson(const std::vector<Result> &results, const CheckArguments &args,
               const std::string &expect, int passed, int failed, int skipped) {
    std::printf("{\n  \"module\": %s,\n  \"expect\": %s,\n  \"seed\": %" PRIu64
                ",\n  \"timeout_seconds\": %g,\n  \"checks\": [\n",
                JsonString(args.module).c_str(), JsonString(expect).c_str(), args.seed,
                args.timeout);
    for (size_t i = 0; i < results.size(); ++i) {
        const Result &r = results[i];
        std::printf("    {\"name\": %s, \"status\": %s, \"%s\": %s", JsonString(r.name).c_str(),
                    JsonString(StatusWord(r.status, false)).c_str(),
                    r.status == Result::kFail || r.status == Result::kSkip ? "reason" : "detail",
                    JsonString(r.text).c_str());
        if (r.status == Result::kFail)
            std::printf(
                ", \"case\": %s, \"seed\": %" PRIu64,
                JsonString(r.last_case.empty() ? "starting the check" : r.last_case).c_str(),
                args.seed);
        // The key is left out altogether when the check reported no figures.
        if (!r.values.empty()) {
            std::printf(", \"values\": {");
            for (size_t k = 0; k < r.values.size(); ++k)
                std::printf("%s%s: %.6g", k > 0 ? ", " : "", JsonString(r.values[k].first).c_str(),
                            r.values[k].second);
            std::printf("}");
        }
        // JSON allows no comma after the last element.
        std::printf("}%s\n", i + 1 < results.size() ? "," : "");
    }
    std::printf("  ],\n  \"passed\": %d,\n  \"failed\": %d,\n  \"skipped\": %d\n}\n", passed,
                failed, skipped);
}

}  // namespace

// Serves both sides: with --child it runs one check in this process; otherwise it probes the
// module, runs the checks in children and prints the report. The return value is the exit status.
int RunCheck(int argc, char **argv) {
    CheckArguments args;
    int status = 2;
    if (!ParseArguments(argc, argv, &args, &status)) return status;
    const std::string expect = !args.expect.empty()           ? args.expect
                               : NamedCorvantile(args.module) ? "corvantile"
                                                              : "any";

    // Comes before the seed is drawn and the file is tried, since those steps belong to the
    // parent. Without --channel the report goes to descriptor 1, standard output, which suits a
    // run by hand.
    if (!args.child.empty()) {
        // Started by a parent check run (Windows) or by hand: one check, reported on the channel.
        check::SetChildChannel(static_cast<intptr_t>(args.channel >= 0 ? args.channel : 1));
        ChildRequest request;
        request.check = args.child;
        request.module = args.module;
        request.expect = expect;
        request.seed = args.seed;
        return RunInChild(request);
    }

    // Drawn once, before any child starts, so that all the children share it and the report can
    // print it.
    if (!args.seed_given) args.seed = FreshSeed();
    // Opened just to give the system's own reason for a wrong path, before any child is started.
    if (FILE *file = std::fopen(args.module.c_str(), "rb")) {
        std::fclose(file);
    } else {
        std::fprintf(stderr, "corvantile-host check: cannot open %s: %s\n", args.module.c_str(),
                     std::strerror(errno));
        return 2;
    }

    // Whether MODULE is a module at all, told apart from a module that fails its checks. A probe
    // that crashes or hangs goes on to the checks, which report it.
    const std::vector<Result> probe = RunChildren({{"probe", false}}, args, expect);
    // One check asked for gives exactly one result, so probe[0] exists. A failure with verdict set
    // is the probe's own answer that this is no usable module, and gives status 2. A crash, a
    // timeout or a failed start leaves verdict unset and goes on below.
    if (probe[0].verdict && probe[0].status == Result::kFail) {
        std::fprintf(stderr, "corvantile-host check: %s\n", probe[0].text.c_str());
        return 2;
    }

    int count = 0;
    const check::CheckInfo *checks = check::Checks(&count);
    std::vector<Result> results;
    if (!probe[0].verdict) {
        // Loading alone crashed or hung: every check begins with a load and would only repeat it.
        for (int i = 0; i < count; ++i) {
            // Copies the probe's text and last case, so each check shows the same cause, for
            // example the same timeout message.
            Result r = probe[0];
            r.name = checks[i].name;
            r.counted = checks[i].counted;
            r.status = Result::kFail;
            results.push_back(r);
        }
    } else {
        // Splits the table into two groups, each keeping the table's order. Uncounted results
        // therefore come last in the report, wherever they stand in the table.
        std::vector<std::pair<std::string, bool>> counted, timed;
        for (int i = 0; i < count; ++i)
            (checks[i].counted ? counted : timed).emplace_back(checks[i].name, checks[i].counted);
        results = RunChildren(counted, args, expect);
        // The speed report runs alone, after the others, so they do not slow it.
        for (Result &r : RunChildren(timed, args, expect)) results.push_back(std::move(r));
    }

    int passed = 0, failed = 0, skipped = 0;
    for (const Result &r : results) {
        // kInfo adds to none of the three.
        if (r.status == Result::kPass) ++passed;
        if (r.status == Result::kFail) ++failed;
        if (r.status == Result::kSkip) ++skipped;
    }
    if (args.json)
        PrintJson(results, args, expect, passed, failed, skipped);
    else
        PrintText(results, args, passed, failed, skipped);
    std::fflush(stdout);
    // A skipped check also gives 1, because what it should have shown was not shown.
    return failed == 0 && skipped == 0 ? 0 : 1;
}

}  // namespace corvantile::host
