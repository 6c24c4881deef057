// corvantile-host check run as a packager runs it: on the real module, which must pass every
// registered check, and on modules with one deliberate defect each (broken_modules/), each of
// which must fail the checks expected_failures.txt gives it, without the validator itself failing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/testkit/spawn.h"

namespace {

struct HostRun {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out, err;
};

// Starts corvantile-host with an argument vector (no shell) and collects both outputs.
HostRun RunHost(const std::vector<std::string> &args) {
    // The program's own path goes in as argument 0, so callers pass only what follows it:
    // {"check", "--list"} becomes a vector of three strings.
    corvantile::host::SpawnSpec spec;
    spec.argv = {CORVANTILE_HOST_PATH};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    const corvantile::host::SpawnResult result = corvantile::host::Spawn(spec);
    HostRun run;
    run.status = result.status;
    run.out = result.out;
    run.err = result.err;
    return run;
}

// Splits on newlines as getline does: a final newline adds no empty entry, so back() is the last
// printed line, while empty text gives an empty vector, on which back() must not be called.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The kind is the middle of a file name: "crash" gives broken-crash.so in the directory set at
// build time.
std::string Broken(const std::string &kind) {
    return std::string(CORVANTILE_BROKEN_DIR) + "/broken-" + kind + ".so";
}

// The registered checks, from the program itself.
const std::vector<std::string> &Registered() {
    // Held in a static, so the program runs once per test process however often the list is asked
    // for. The first call comes while the BrokenModule cases are being built, before the first
    // test runs. A run that prints nothing leaves the list empty.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> found;
        const HostRun run = RunHost({"check", "--list"});
        for (const std::string &line : Lines(run.out))
            found.push_back(line.substr(0, line.find(' ')));
        return found;
    }();
    return names;
}

// "PASS name: text" lines by check name.
std::map<std::string, std::string> ReportLines(const std::string &out) {
    std::map<std::string, std::string> lines;
    for (const std::string &line : Lines(out)) {
        // For "PASS bounds: text" the space is at 4 and the colon at 11, so substr(5, 6) gives
        // "bounds". The summary line, such as "5 passed, 0 failed", has no ": " and is passed
        // over. The whole line is kept as the value, so that tests can look at its status and text
        // too.
        const size_t space = line.find(' '), colon = line.find(": ");
        if (space == std::string::npos || colon == std::string::npos || colon < space) continue;
        lines[line.substr(space + 1, colon - space - 1)] = line;
    }
    return lines;
}

TEST(CheckCommand, ListGivesEachCheckWithItsDescription) {
    const HostRun run = RunHost({"check", "--list"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> names;
    for (const std::string &line : Lines(run.out)) {
        // The description must start right after the padding and run to at least 11 characters:
        // one that is not a space, then ten or more.
        EXPECT_TRUE(std::regex_match(line, std::regex(R"([a-z0-9-]+ +[^ ].{10,})"))) << line;
        // insert().second is false for a name already in the set, so a check listed twice fails
        // here.
        EXPECT_TRUE(names.insert(line.substr(0, line.find(' '))).second) << line;
    }
    // Names written out by hand, since the other tests take their list from the program and would
    // not notice a check that had dropped out of it.
    for (const char *name : {"record", "bounds", "fp-state", "stack", "speed"})
        EXPECT_EQ(names.count(name), 1u) << name << "\n" << run.out;
}

TEST(CheckCommand, RealModulePassesEveryCheck) {
    const HostRun run = RunHost({"check", CORVANTILE_MODULE_PATH});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::map<std::string, std::string> lines = ReportLines(run.out);
    // With an empty list the loop below would pass without looking at anything.
    ASSERT_FALSE(Registered().empty());
    for (const std::string &name : Registered()) {
        ASSERT_EQ(lines.count(name), 1u) << name << "\n" << run.out;
        const std::string &line = lines.at(name);
        // The speed check reports a measurement and gives no verdict, so its line starts with INFO
        // and only its form is tested. For the others, rfind(prefix, 0) can match only at position
        // 0, which makes it a test for how the line starts.
        if (name == "speed")
            EXPECT_TRUE(std::regex_match(line, std::regex("INFO speed: [0-9.]+ us per render on "
                                                          "1920x1080 .*")))
                << line;
        else
            EXPECT_EQ(line.rfind("PASS " + name + ": ", 0), 0u) << line;
    }
    // back() needs at least one line; the asserts above have already found one for each registered
    // check.
    EXPECT_TRUE(std::regex_match(Lines(run.out).back(), std::regex("[0-9]+ passed, 0 failed")))
        << run.out;
    EXPECT_EQ(run.err, "");
}

TEST(CheckCommand, JsonReportCarriesEveryCheckAndTheSeed) {
    const HostRun run = RunHost({"check", "--json", "--seed", "4242", CORVANTILE_MODULE_PATH});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const nlohmann::json report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["seed"], 4242);
    // No --expect is passed, so the program has to arrive at this profile without being told.
    EXPECT_EQ(report["expect"], "corvantile");
    EXPECT_EQ(report["failed"], 0);
    EXPECT_EQ(report["skipped"], 0);
    std::map<std::string, nlohmann::json> checks;
    for (const nlohmann::json &check : report["checks"]) checks[check["name"]] = check;
    // Equal sizes here, together with the lookup of each registered name below, mean the report
    // holds exactly the registered checks and no others.
    ASSERT_EQ(checks.size(), Registered().size()) << run.out;
    for (const std::string &name : Registered()) {
        ASSERT_EQ(checks.count(name), 1u) << name;
        EXPECT_EQ(checks[name]["status"], name == "speed" ? "info" : "pass") << name;
        EXPECT_FALSE(checks[name]["detail"].get<std::string>().empty()) << name;
    }
    EXPECT_GT(checks["speed"]["values"]["noise_us"].get<double>(), 0);
    EXPECT_GT(checks["speed"]["values"]["smooth_us"].get<double>(), 0);
    // Corvantile's render needs some stack, and far less than the 64 KiB limit.
    const double stack = checks["stack"]["values"]["stack_bytes"].get<double>();
    // The lower bound catches a measurement that saw no stack use at all. The upper one, 49152
    // bytes, leaves 16 KiB of the 65536 unused, so growth in the render shows up here before it
    // reaches the limit.
    EXPECT_GT(stack, 64);
    EXPECT_LT(stack, 48 * 1024);
}

// One line of tests/check/broken_modules/expected_failures.txt.
struct BrokenCase {
    // Serves both as the middle of the module's file name and as the test's name, so it must be
    // unique in the list and hold only letters, digits and underscores, as GoogleTest requires of
    // parameter names.
    std::string kind;
    std::vector<std::string> failing;  // in the registry's order; the first gives the reason
    std::string reason;                // regular expression, tokens replaced
    // Further options for this module's run, placed after the fixed ones and before the module's
    // path.
    std::vector<std::string> extra;
};

// GoogleTest prints a parameter through this operator; without it, messages would show the
// struct's raw bytes.
std::ostream &operator<<(std::ostream &out, const BrokenCase &c) {
    return out << c.kind;
}

// Strips spaces only, not tabs. For "  a b " the first kept character is at 2 and the last at 4,
// so the length is 4 - 2 + 1 = 3. Text that is all spaces returns early, because substr would
// throw on npos.
std::string Trim(const std::string &text) {
    const size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos) return "";
    return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

std::vector<std::string> Words(const std::string &text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Reads one case per line from five fields split by '|': the kind, the checks that must fail, the
// reason, further options and the platform. Blank lines and lines starting with '#' are skipped.
// The result depends on Registered(), so building the list runs the program.
std::vector<BrokenCase> ExpectedFailures() {
    std::vector<BrokenCase> cases;
    std::ifstream in(CORVANTILE_EXPECTED_FAILURES);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        // The split knows no escape, so a reason in the file cannot contain a '|' of its own. The
        // OVERFLOW token below stands for a pattern that needs one.
        for (std::string field; std::getline(split, field, '|');) fields.push_back(Trim(field));
        // Fields left off the end of a line become empty strings, so the fixed indexes below stay
        // in range.
        fields.resize(5);
        if (fields[4] == "windows") continue;
        BrokenCase c;
        c.kind = fields[0];
        c.reason = fields[2];
        // Only the first occurrence of each token is replaced. The search is case-sensitive, so
        // "crashed" in a text already put in is not taken for CRASH.
        for (const auto &[token, text] : std::vector<std::pair<std::string, std::string>>{
                 {"CRASH", R"(crashed with SIGSEGV \(signal 11\))"},
                 {"OVERFLOW", R"((crashed with SIGSEGV \(signal 11\): [a-z]+ at 0x[0-9a-f]+, )"
                              R"(in the guard below the 64 KiB stack|used at least [0-9]+ bytes )"
                              R"(of stack, more than fits in the 64 KiB))"}}) {
            const size_t at = c.reason.find(token);
            if (at != std::string::npos) c.reason.replace(at, token.size(), text);
        }
        c.extra = Words(fields[3]);
        // The failing checks in the registry's order.
        const std::vector<std::string> named = Words(fields[1]);
        const bool all = std::find(named.begin(), named.end(), "*") != named.end();
        for (const std::string &check : Registered()) {
            const bool listed = std::find(named.begin(), named.end(), check) != named.end();
            const bool left_out = std::find(named.begin(), named.end(), "-" + check) != named.end();
            // "*" takes in every registered check and "-name" leaves one out. With record, bounds
            // and stack registered, "* -record" gives bounds and stack.
            if ((all && !left_out) || listed) c.failing.push_back(check);
        }
        // The named check comes first when one is named.
        for (const std::string &check : named)
            if (check != "*" && check[0] != '-') {
                c.failing.erase(std::find(c.failing.begin(), c.failing.end(), check));
                c.failing.insert(c.failing.begin(), check);
                break;
            }
        cases.push_back(c);
    }
    return cases;
}

class BrokenModule : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenModule, FailsTheChecksItsDefectBelongsTo) {
    const BrokenCase &c = GetParam();
    ASSERT_FALSE(c.failing.empty()) << "no registered check of that name";
    // The profile is forced because these files are not recognised as Corvantile by themselves,
    // and the margin rules would otherwise not apply. The fixed seed is the one the failure
    // pattern below looks for.
    std::vector<std::string> args = {"check", "--expect", "corvantile", "--seed", "99"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(Broken(c.kind));
    const HostRun run = RunHost(args);
    // Status 1 means that checks failed. Arguments or files the program cannot use give 2, so a
    // module that was not built does not pass as a caught defect.
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    const std::map<std::string, std::string> lines = ReportLines(run.out);
    for (const std::string &name : Registered()) {
        ASSERT_EQ(lines.count(name), 1u) << name << "\n" << run.out;
        const bool fails = std::find(c.failing.begin(), c.failing.end(), name) != c.failing.end();
        const std::string &line = lines.at(name);
        if (fails) {
            EXPECT_EQ(line.rfind("FAIL " + name + ": ", 0), 0u) << line;
            // Every failure names the case it was on and the seed.
            EXPECT_TRUE(std::regex_search(line, std::regex(R"(\(case: [^;]+; seed 99\)$)")))
                << line;
        } else {
            // SKIP does not count as passing here: a defect must leave the other checks able to
            // run. The version module, whose bounds check is skipped, could therefore not be a
            // case of this test.
            EXPECT_TRUE(line.rfind("PASS " + name + ": ", 0) == 0 ||
                        line.rfind("INFO " + name + ": ", 0) == 0)
                << line;
        }
    }
    const std::string &first = lines.at(c.failing[0]);
    EXPECT_TRUE(std::regex_search(first, std::regex(c.reason)))
        << first << "\n  /" << c.reason << "/";
}

// The file is read when GoogleTest registers the tests, so each of its lines becomes a test of its
// own, such as CheckCommand/BrokenModule.FailsTheChecksItsDefectBelongsTo/crash.
INSTANTIATE_TEST_SUITE_P(CheckCommand, BrokenModule, ::testing::ValuesIn(ExpectedFailures()),
                         [](const ::testing::TestParamInfo<BrokenCase> &info) {
                             return info.param.kind;
                         });

TEST(CheckCommand, TimeoutEndsAHangingCheckInTime) {
    // Every check but the probe and the record hangs: they run at once, the speed report after
    // them, so a run takes about two timeouts. Far more means --timeout was not what ended it;
    // and a fixed wait instead of the timeout would make the short run as long as the long one.
    const auto hang = [](const std::string &timeout) {
        const auto start = std::chrono::steady_clock::now();
        const HostRun run = RunHost({"check", "--timeout", timeout, "--seed", "1", Broken("hang")});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The ASSERT macros return without a value, so a lambda that returns a double has to use
        // EXPECT.
        EXPECT_EQ(run.status, 1);
        // The timeout must be printed just as it was typed: "0.5 s" and "4 s", not "4.0 s".
        EXPECT_NE(run.out.find("FAIL bounds: timed out after " + timeout + " s"), std::string::npos)
            << run.out;
        return seconds;
    };
    const double short_run = hang("0.5"), long_run = hang("4");
    // Neither run may end before its own timeout. The short one must also stay under 4 s, the long
    // one's timeout. The long one is expected to take about 8 s and gets up to 48, which leaves
    // room for a slow machine.
    EXPECT_GE(short_run, 0.5);
    EXPECT_LT(short_run, 4.0);
    EXPECT_GE(long_run, 4.0);
    EXPECT_LT(long_run, 12 * 4.0);
}

TEST(CheckCommand, CrashLandsOnTheCaseItHappenedIn) {
    // This module writes through its null pointer before it looks at the frame, so even a 0x0
    // frame, which has no pixel to draw, brings the crash.
    const HostRun run = RunHost({"check", "--seed", "1", Broken("crash")});
    EXPECT_EQ(run.status, 1);
    // The first render of the battery: the smallest frame with the first block.
    EXPECT_NE(run.out.find("FAIL bounds: crashed with SIGSEGV (signal 11): write at 0x0, a null "
                           "pointer (case: 0x0 pitch 0 block zero; seed 1)"),
              std::string::npos)
        << run.out;
}

TEST(CheckCommand, ModuleThatCrashesWhileLoadingFailsEveryCheck) {
    // The crash is in a constructor function, which runs while the library is being loaded and
    // before QueryModule can be called, so not even the record check has anything to examine.
    const HostRun run = RunHost({"check", "--seed", "5", Broken("loadcrash")});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = Lines(run.out);
    const size_t checks = Registered().size();
    // One line per check and the summary. This has to be an ASSERT, since the loop below indexes
    // the lines by the number of checks.
    ASSERT_EQ(lines.size(), checks + 1) << run.out;
    for (size_t i = 0; i < checks; ++i)
        EXPECT_TRUE(std::regex_match(
            lines[i],
            std::regex(
                R"(FAIL [a-z-]+: crashed with SIGSEGV \(signal 11\): write at 0x0, a null pointer \(case: loading the module; seed 5\))")))
            << lines[i];
    EXPECT_EQ(lines.back(), "0 passed, " + std::to_string(checks) + " failed");
}

TEST(CheckCommand, GuardPageCatchesAWriteOneRowPastTheFrame) {
    // The defect writes pixels[pitch], which for a 1x1 frame with pitch 1 is pixels[1], the word
    // right after the only pixel. The guard page catches it only because the buffer ends exactly
    // where that page begins.
    const HostRun run = RunHost({"check", "--seed", "3", Broken("overrun")});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(std::regex_search(
        run.out,
        std::regex(
            R"(FAIL bounds: crashed with SIGSEGV \(signal 11\): write at 0x[0-9a-f]+, )"
            R"(in the guard page above the frame \(case: 1x1 pitch 1 block zero; seed 3\))")))
        << run.out;
}

TEST(CheckCommand, SeedReproducesTheSampledBattery) {
    // The defect shows only at some sampled widths: which one is hit first depends on the seed.
    const HostRun first = RunHost({"check", "--expect", "corvantile", Broken("sampled")});
    std::smatch seed;
    ASSERT_TRUE(
        std::regex_search(first.out, seed, std::regex(R"(FAIL bounds: .*; seed ([0-9]+)\))")))
        << first.out;
    const HostRun again =
        RunHost({"check", "--expect", "corvantile", "--seed", seed[1].str(), Broken("sampled")});
    auto bounds_line = [](const std::string &out) {
        for (const std::string &line : Lines(out))
            if (line.rfind("FAIL bounds: ", 0) == 0) return line;
        return std::string();
    };
    // The whole line is compared, so the repeated run must stop at the same frame size, pitch and
    // block as well as report the same failure. The first line is known not to be empty, as the
    // seed was read from it.
    EXPECT_EQ(bounds_line(first.out), bounds_line(again.out));
    std::smatch width;
    const std::string line = bounds_line(again.out);
    ASSERT_TRUE(std::regex_search(line, width, std::regex(R"(case: ([0-9]+)x[0-9]+ pitch)")))
        << line;
    // The module goes wrong only at widths above 16 that leave 2 when divided by 3, such as 17, 20
    // and 23, so the width named must be one of these for the failure to be pinned on the right
    // case.
    EXPECT_GT(std::stoi(width[1].str()), 16);
    EXPECT_EQ(std::stoi(width[1].str()) % 3, 2);
}

TEST(CheckCommand, ChecksOnlyTheFrameForOtherModules) {
    // Not named Corvantile and not told otherwise: writing into the margin inside the frame is
    // that module's business.
    const HostRun run = RunHost({"check", Broken("margin")});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("PASS bounds: "), std::string::npos);
    EXPECT_NE(run.out.find("nothing outside the frame changed"), std::string::npos);
    EXPECT_EQ(run.out.find("FAIL "), std::string::npos) << run.out;
}

struct BadArguments {
    std::vector<std::string> args;
    // Plain text to be found somewhere in the error line, not a regular expression.
    const char *message;
};

std::ostream &operator<<(std::ostream &out, const BadArguments &c) {
    return out << c.message;
}

class CheckArguments : public ::testing::TestWithParam<BadArguments> {};

TEST_P(CheckArguments, OneClearLineAndStatus2) {
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const HostRun run = RunHost(args);
    EXPECT_EQ(run.status, 2);
    // Standard output stays empty on a usage error, so a caller reading the report from there
    // never gets an error message in its place.
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("corvantile-host check: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(GetParam().message), std::string::npos) << lines[0];
}

// With no name function given, GoogleTest numbers these cases from 0, so inserting one renumbers
// those after it. The large seed is 2 to the power 64, one more than an unsigned 64-bit integer
// can hold.
INSTANTIATE_TEST_SUITE_P(
    CheckCommand, CheckArguments,
    ::testing::Values(
        BadArguments{{}, "expected a MODULE path"},
        BadArguments{{"/nonexistent/Corvantile.so"}, "cannot open /nonexistent/Corvantile.so"},
        BadArguments{{CORVANTILE_SOURCE_DIR "/CMakeLists.txt"}, "invalid ELF header"},
        BadArguments{{CORVANTILE_SOURCE_DIR}, "cannot load"},
        BadArguments{{Broken("noentry")}, "is not a module: it does not export QueryModule"},
        BadArguments{{CORVANTILE_TRUNCATED_MODULE}, "the file is cut short: loadable segment"},
        BadArguments{{CORVANTILE_MODULE_PATH, CORVANTILE_MODULE_PATH}, "expected one MODULE path"},
        // Bad values: the option is named; CLI11 words the rest.
        BadArguments{{"--seed", "-3", CORVANTILE_MODULE_PATH}, "--seed"},
        BadArguments{{"--seed", "18446744073709551616", CORVANTILE_MODULE_PATH}, "--seed"},
        BadArguments{{"--expect", "glimmerdeck", CORVANTILE_MODULE_PATH}, "--expect"},
        BadArguments{{"--timeout", "0", CORVANTILE_MODULE_PATH}, "--timeout"},
        BadArguments{{"--timeout", "86401", CORVANTILE_MODULE_PATH}, "--timeout"},
        BadArguments{{CORVANTILE_MODULE_PATH, "--timeout"}, "--timeout"},
        BadArguments{{"--frobnicate", CORVANTILE_MODULE_PATH}, "--frobnicate"}));

// A record every host refuses fails the record check by the hosts' rule, whatever the profile
// expects, and the checks that would drive it are skipped.
TEST(CheckCommand, FailsARecordEveryHostRefusesWhateverItExpects) {
    // Run once with no profile given and once with "any": the refusal must be the same in both.
    for (const std::vector<std::string> &expect :
         {std::vector<std::string>{}, std::vector<std::string>{"--expect", "any"}}) {
        std::vector<std::string> args = {"check", "--seed", "99"};
        args.insert(args.end(), expect.begin(), expect.end());
        args.push_back(Broken("version"));
        const HostRun run = RunHost(args);
        SCOPED_TRACE(run.out);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find("FAIL record: version is 1: every host refuses a record of another "
                               "interface version than 0 (CorvantileCheckRecord)"),
                  std::string::npos);
        // The record fails first, so bounds must be reported as skipped. A PASS would mean that
        // the module had been driven through a record no host accepts.
        EXPECT_EQ(run.out.find("PASS bounds"), std::string::npos);
        EXPECT_NE(run.out.find("SKIP bounds: "), std::string::npos);
    }
}

TEST(CheckCommand, HelpDescribesTheChecksAndExitStatus) {
    const HostRun run = RunHost({"check", "--help"});
    EXPECT_EQ(run.status, 0);
    for (const std::string &name : Registered())
        EXPECT_NE(run.out.find("  " + name + " "), std::string::npos) << name;
    for (const char *word : {"--seed", "--json", "--list", "--timeout", "Exit status"})
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
}

}  // namespace
