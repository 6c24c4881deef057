// corvantile-host check MODULE: the command line, then the probe, every registered check in a
// child process of its own (runner.h), and the report (report.h).
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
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
#include "host/options/option_table.h"

namespace corvantile::host {
namespace {

struct CheckArguments {
    std::string module;
    std::string expect;  // a profile's name, or empty for the default
    uint64_t seed = 0;
    bool seed_given = false;
    double timeout = kDefaultCheckTimeout;
    bool json = false;
    bool list = false;
    std::string child;       // internal: run this one check here and report on the channel
    long long channel = -1;  // internal: the channel's descriptor or handle value
};

constexpr char kProgram[] = "corvantile-host check";

std::string Description() {
    std::string text =
        "corvantile-host check [options] MODULE, or corvantile-host check --list\n"
        "Validates a module of this interface: loads it in child processes and runs each check\n"
        "in its own, so that a module that crashes or hangs fails a check instead of stopping\n"
        "the validator.\n"
        "\n"
        "checks:\n";
    for (const check::CheckInfo &info : check::Checks()) {
        std::string name = info.name;
        name.resize(std::max<size_t>(name.size(), 12), ' ');
        text += "  " + name + " " + info.description + "\n";
    }
    return text;
}

const char kFooter[] =
    "Prints one line per check (PASS, FAIL with the reason, the case and the seed, SKIP when\n"
    "the record gives the check nothing to call, INFO for the speed report), then\n"
    "'N passed, N failed'. Exit status: 0 when every check passes, 1 when one fails or is\n"
    "skipped, 2 for bad arguments or a file that is not a loadable module.";

int Usage(const std::string &message) {
    std::fprintf(stderr, "%s: %s (try --help)\n", kProgram, message.c_str());
    return 2;
}

// True when the check should run; otherwise *status is the exit status (0 after --help).
bool ParseArguments(int argc, char **argv, CheckArguments *args, int *status) {
    CLI::App app(Description(), kProgram);
    app.footer(kFooter);
    std::vector<std::string> positional;
    std::string expect, seed, timeout, child, channel;
    app.add_option("MODULE", positional, "the module to check");
    AddOption(app, OptionId::kExpect, &expect);
    AddOption(app, OptionId::kSeed, &seed);
    AddOption(app, OptionId::kTimeout, &timeout);
    AddFlag(app, OptionId::kJson, &args->json);
    AddFlag(app, OptionId::kList, &args->list);
    AddOption(app, OptionId::kChild, &child)->group("");
    AddOption(app, OptionId::kChannel, &channel)->group("");
    *status = ParseCommandLine(app, argc, argv, kProgram);
    if (*status >= 0) return false;
    args->expect = expect;
    args->child = child;
    if (!seed.empty()) args->seed_given = ParseUnsigned64(seed, &args->seed);
    if (!timeout.empty()) ParseTimeout(timeout, &args->timeout);
    uint64_t handle = 0;
    if (!channel.empty() && ParseUnsigned64(channel, &handle))
        args->channel = static_cast<long long>(handle);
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
    const check::Profile &profile =
        args.expect.empty() ? check::ProfileForFile(args.module) : *check::FindProfile(args.expect);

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
