// corvantile-host check MODULE: the command line, then the probe, every registered check in a
// child process of its own (runner.h), and the report (report.h).
#include <cerrno>
#include <cinttypes>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/check/platform/platform.h"
#include "host/check/registry.h"
#include "host/check/report.h"
#include "host/check/runner.h"
#include "host/commands.h"

namespace corvantile::host {
namespace {

constexpr double kDefaultTimeout = 30.0;

struct CheckArguments {
    std::string module;
    std::string expect;  // a profile's name, or empty for the default
    uint64_t seed = 0;
    bool seed_given = false;
    double timeout = kDefaultTimeout;
    bool json = false;
    bool list = false;
    std::string child;       // internal: run this one check here and report on the channel
    long long channel = -1;  // internal: the channel's descriptor or handle value
};

void PrintHelp() {
    std::printf(
        "usage: corvantile-host check [options] MODULE\n"
        "       corvantile-host check --list\n"
        "\n"
        "Validates a module of this interface: loads it in child processes and runs each check\n"
        "in its own, so that a module that crashes or hangs fails a check instead of stopping\n"
        "the validator.\n"
        "\n"
        "checks:\n");
    for (const check::CheckInfo &info : check::Checks())
        std::printf("  %-12s %s\n", info.name, info.description);
    std::printf(
        "\n"
        "options:\n"
        "  --expect corvantile|any   hold the module to Corvantile's record, its 3-pixel margin\n"
        "                            and its known frames, or only to the interface (default:\n"
        "                            corvantile when the file is named Corvantile, any otherwise)\n"
        "  --seed N                  seed of the random battery (default: a new one per run;\n"
        "                            every failure prints the one it used)\n"
        "  --timeout SECONDS         time limit of each check (default %g)\n"
        "  --json                    the report as one JSON object\n"
        "  --list                    the checks, one per line: name and description\n"
        "  -h, --help                this text\n"
        "\n"
        "Prints one line per check (PASS, FAIL with the reason, the case and the seed, SKIP when\n"
        "the record gives the check nothing to call, INFO for the speed report), then\n"
        "'N passed, N failed'. Exit status: 0 when every check passes, 1 when one fails or is\n"
        "skipped, 2 for bad arguments or a file that is not a loadable module.\n",
        kDefaultTimeout);
}

int Usage(const std::string &message) {
    std::fprintf(stderr, "corvantile-host check: %s (try --help)\n", message.c_str());
    return 2;
}

bool ParseUnsigned(const char *text, uint64_t *value) {
    if (text == nullptr || *text == '\0') return false;
    uint64_t v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        if (v > (UINT64_MAX - digit) / 10) return false;
        v = v * 10 + digit;
    }
    *value = v;
    return true;
}

bool ParseSeconds(const char *text, double *value) {
    if (text == nullptr || *text == '\0') return false;
    char *end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == nullptr || *end != '\0' || !(v > 0) || v > 86400) return false;
    *value = v;
    return true;
}

// True when the check should run; otherwise *status is the exit status (0 after --help).
bool ParseArguments(int argc, char **argv, CheckArguments *args, int *status) {
    std::vector<std::string> positional;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_end) {
            positional.push_back(arg);
            continue;
        }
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
        } else if (arg == "--list") {
            args->list = true;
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
            args->expect = v;
            if (check::FindProfile(args->expect) == nullptr) {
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
            positional.push_back(arg);
        }
    }
    if (args->list && positional.empty()) return true;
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

uint64_t FreshSeed() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    return (ns ^ (ns >> 29)) % 1000000000ull;
}

}  // namespace

int RunCheck(int argc, char **argv) {
    CheckArguments args;
    int status = 2;
    if (!ParseArguments(argc, argv, &args, &status)) return status;
    if (args.list) {
        for (const check::CheckInfo &info : check::Checks())
            std::printf("%-12s %s\n", info.name, info.description);
        return 0;
    }
    const check::Profile &profile = args.expect.empty() ? check::ProfileForFile(args.module)
                                                        : *check::FindProfile(args.expect);

    if (!args.child.empty()) {
        // Started by a parent check run (Windows) or by hand: one check, reported on the channel.
        check::SetChildChannel(static_cast<intptr_t>(args.channel >= 0 ? args.channel : 1));
        check::CheckContext context;
        context.module = args.module;
        context.profile = &profile;
        context.seed = args.seed;
        return check::RunCheckHere(args.child, context);
    }

    if (!args.seed_given) args.seed = FreshSeed();
    if (FILE *file = std::fopen(args.module.c_str(), "rb")) {
        std::fclose(file);
    } else {
        std::fprintf(stderr, "corvantile-host check: cannot open %s: %s\n", args.module.c_str(),
                     std::strerror(errno));
        return 2;
    }
    check::RunRequest request;
    request.module = args.module;
    request.profile = &profile;
    request.seed = args.seed;
    request.timeout = args.timeout;

    // Whether MODULE is a module at all, told apart from a module that fails its checks. A probe
    // that crashes or hangs goes on to the checks, which report it.
    const std::vector<check::Result> probe = check::RunChildren({{"probe", false}}, request);
    if (probe[0].verdict && probe[0].status == check::Result::kFail) {
        std::fprintf(stderr, "corvantile-host check: %s\n", probe[0].text.c_str());
        return 2;
    }

    std::vector<check::Result> results;
    if (!probe[0].verdict) {
        // Loading alone crashed or hung: every check begins with a load and would only repeat it.
        for (const check::CheckInfo &info : check::Checks()) {
            check::Result r = probe[0];
            r.name = info.name;
            r.reported_only = info.reported_only;
            r.status = check::Result::kFail;
            results.push_back(r);
        }
    } else {
        std::vector<check::Scheduled> together, alone;
        for (const check::CheckInfo &info : check::Checks())
            (info.reported_only ? alone : together).push_back({info.name, info.reported_only});
        results = check::RunChildren(together, request);
        // The speed report runs alone, after the others, so they do not slow it.
        for (check::Result &r : check::RunChildren(alone, request)) results.push_back(std::move(r));
    }

    check::RunSummary summary{args.module, profile.name, args.seed, args.timeout};
    const std::string report =
        args.json ? check::JsonReport(results, summary) : check::TextReport(results, summary);
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
    const check::Tally tally = check::Count(results);
    return tally.failed == 0 && tally.skipped == 0 ? 0 : 1;
}

}  // namespace corvantile::host
