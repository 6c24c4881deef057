// corvantile-host check run as a packager runs it: on the real module, which must pass every
// check, and on modules with one deliberate defect each (tests/broken_modules), each of which
// must fail the check that defect belongs to, without the validator itself failing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

// Runs the built corvantile-host program as a separate process and judges it by what a user would
// see: exit status, standard output and standard error. RunHost starts it and gathers all three,
// Lines cuts the output up, and Broken gives the path of a defective module. The tests then
// compare report lines, the closing tally and the status, which is 0 when the checks pass, 1 when
// some fail and 2 for unusable arguments. Two parameterized suites cover the defects and the bad
// arguments by table.
extern char **environ;

namespace {

struct HostRun {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out, err;
};

// Starts corvantile-host with an argument vector (no shell) and collects both outputs.
HostRun RunHost(const std::vector<std::string> &args) {
    std::vector<std::string> all = {CORVANTILE_HOST_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of `all`, so `all` must not change until the process
    // has been started. The closing null marks the end of the vector.
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2], err[2];
    // The status starts at -1, and each early or failed way out of this function leaves it there.
    HostRun run;
    if (pipe(out) != 0 || pipe(err) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in the order they were added: its outputs go to the write ends,
    // then it closes the read ends, which only the parent uses.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    pid_t pid = -1;
    // posix_spawn returns 0 or an error number, and does not search PATH. Passing environ lets the
    // child inherit the environment of the test.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its own write ends before reading. While one stays open, read
    // cannot report the end of the stream and the loop below would wait forever.
    close(out[1]);
    close(err[1]);
    // Both pipes are watched together. Reading one to its end first could leave the child blocked
    // on the other once that is full, with neither side able to go on.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    int open_fds = spawned == 0 ? 2 : 0;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: when the child closes its end, poll may report
            // only a hang-up, and the read that follows returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                // poll skips entries with a negative descriptor. The real numbers stay in `out`
                // and `err` for the close calls after the loop.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    // The child is waited for only after both outputs have ended. Death by a signal fails
    // WIFEXITED, so the status stays -1 and matches none of the expected values.
    if (spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.status = WEXITSTATUS(status);
    return run;
}

// A line break at the end adds no empty line: "a\nb\n" gives two lines, and empty text gives none.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Broken(const std::string &kind) {
    return std::string(CORVANTILE_BROKEN_DIR) + "/broken-" + kind + ".so";
}

// The checks that make up the tally of a good run. The speed check is left out because it then
// reports INFO and is not counted.
const char *const kCountedChecks[] = {"record",    "realtime",    "bounds",
                                      "behaviour", "concurrency", "load-unload"};

TEST(CheckCommand, RealModulePassesEveryCheck) {
    const HostRun run = RunHost({"check", CORVANTILE_MODULE_PATH});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // Six counted checks, the speed line and the closing tally.
    ASSERT_EQ(lines.size(), 8u) << run.out;
    for (const char *name : kCountedChecks) {
        const std::string prefix = std::string("PASS ") + name + ": ";
        int found = 0;
        // Searching backwards from position 0 can match only at the start of the line, and each
        // match adds 1, so a check reported twice is noticed as well as a missing one.
        for (const std::string &line : lines) found += line.rfind(prefix, 0) == 0;
        EXPECT_EQ(found, 1) << name << "\n" << run.out;
    }
    // The speed line has to be the seventh, right before the tally. The figures vary from run to
    // run, so only their form is checked.
    EXPECT_TRUE(std::regex_match(lines[6], std::regex("INFO speed: [0-9.]+ us per render on "
                                                      "1920x1080 .*")))
        << lines[6];
    EXPECT_EQ(lines.back(), "6 passed, 0 failed");
    EXPECT_EQ(run.err, "");
}

TEST(CheckCommand, JsonReportCarriesEveryCheckAndTheSeed) {
    const HostRun run = RunHost({"check", "--json", "--seed", "4242", CORVANTILE_MODULE_PATH});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out.front(), '{');
    EXPECT_EQ(run.out.substr(run.out.size() - 2), "}\n");
    EXPECT_NE(run.out.find("\"seed\": 4242,"), std::string::npos) << run.out;
    // No --expect was passed, so the program settled on this value by itself.
    EXPECT_NE(run.out.find("\"expect\": \"corvantile\""), std::string::npos);
    for (const char *name : kCountedChecks)
        EXPECT_NE(run.out.find(std::string("{\"name\": \"") + name + "\", \"status\": \"pass\""),
                  std::string::npos)
            << name << "\n"
            << run.out;
    EXPECT_TRUE(std::regex_search(run.out, std::regex("\"name\": \"speed\", \"status\": \"info\".*"
                                                      "\"values\": \\{\"noise_us\": [0-9.e+-]+, "
                                                      "\"smooth_us\": [0-9.e+-]+\\}")))
        << run.out;
    // This fixes spacing and key order too, so a change to the layout of the report has to be made
    // here as well.
    EXPECT_NE(run.out.find("\"passed\": 6,\n  \"failed\": 0,\n  \"skipped\": 0\n}"),
              std::string::npos)
        << run.out;
}

struct BrokenCase {
    const char *kind;
    const char *check;   // the check that must fail, named on its FAIL line
    const char *reason;  // part of the reason that FAIL line must give
    const char *tally;   // the closing line
    // Further options, put before the module path.
    std::vector<std::string> extra;
};

// GoogleTest uses this to show the parameter in its messages; without it the struct would be
// printed as raw bytes.
std::ostream &operator<<(std::ostream &out, const BrokenCase &c) {
    return out << c.kind;
}

class BrokenModule : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenModule, FailsTheCheckItsDefectBelongsTo) {
    const BrokenCase &c = GetParam();
    // The files are named broken-*.so, so the Corvantile rules have to be asked for. The fixed
    // seed lets the pattern at the end of the test look for 99.
    std::vector<std::string> args = {"check", "--expect", "corvantile", "--seed", "99"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back(Broken(c.kind));
    const HostRun run = RunHost(args);
    ASSERT_EQ(run.status, 1) << run.out << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.tally) << run.out;
    const std::string prefix = std::string("FAIL ") + c.check + ": ";
    std::string line;
    for (const std::string &l : lines)
        if (l.rfind(prefix, 0) == 0) line = l;
    // An empty line means that the expected check did not fail at all, which the full output in
    // the message helps to explain.
    ASSERT_FALSE(line.empty()) << "no " << prefix << "line in\n" << run.out;
    EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    // Every failure names the case it was on and the seed.
    for (const std::string &l : lines) {
        // Applies to each failing check, not just the expected one. The case text must not be
        // empty or hold a semicolon, and the seed has to close the line.
        if (l.rfind("FAIL ", 0) == 0) {
            EXPECT_TRUE(std::regex_search(l, std::regex(R"(\(case: [^;]+; seed 99\)$)"))) << l;
        }
    }
}

// Tallies add up to 6 while the speed check only informs, and to 7 when it fails too, as with
// "crash" and "hang": 1 passed, 6 failed. Reasons stop at "0x" where the digits are not fixed. The
// short timeout for "hang" also appears in its reason. The last argument names each test after its
// kind, so kinds must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    CheckCommand, BrokenModule,
    ::testing::Values(
        BrokenCase{"margin",
                   "bounds",
                   "render changed column 1 of row 1 from 0x",
                   "4 passed, 2 failed",
                   {}},
        BrokenCase{"overrun",
                   "bounds",
                   "crashed with SIGSEGV (signal 11): write at 0x",
                   "5 passed, 1 failed",
                   {}},
        BrokenCase{"sampled",
                   "bounds",
                   "render changed column 0 of row 0 from 0x",
                   "5 passed, 1 failed",
                   {}},
        BrokenCase{"alloc",
                   "realtime",
                   "render made 2 calls a real-time thread must not make: malloc 1 (heap), "
                   "free 1 (heap)",
                   "5 passed, 1 failed",
                   {}},
        BrokenCase{"crash",
                   "bounds",
                   "crashed with SIGSEGV (signal 11): write at 0x0, a null pointer",
                   "1 passed, 6 failed",
                   {}},
        BrokenCase{
            "hang", "bounds", "timed out after 2 s", "1 passed, 6 failed", {"--timeout", "2"}},
        BrokenCase{"zero", "bounds", "render returned 0, expected 1", "4 passed, 2 failed", {}},
        BrokenCase{"record", "record", "request_mask is 5, expected 7", "5 passed, 1 failed", {}},
        BrokenCase{"leak", "load-unload", "resident memory grew by", "5 passed, 1 failed", {}}),
    [](const ::testing::TestParamInfo<BrokenCase> &info) { return std::string(info.param.kind); });

TEST(CheckCommand, CrashLandsOnTheCaseItHappenedIn) {
    const HostRun run = RunHost({"check", "--seed", "1", Broken("crash")});
    EXPECT_EQ(run.status, 1);
    // The first render of the battery: the smallest frame with the first block.
    EXPECT_NE(run.out.find("FAIL bounds: crashed with SIGSEGV (signal 11): write at 0x0, a null "
                           "pointer (case: 0x0 pitch 0 block zero; seed 1)"),
              std::string::npos)
        << run.out;
}

TEST(CheckCommand, ModuleThatCrashesWhileLoadingFailsEveryCheck) {
    const HostRun run = RunHost({"check", "--seed", "5", Broken("loadcrash")});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 8u) << run.out;
    // All seven checks fail here, speed included, so the tally counts 7 instead of 6. Status 1
    // shows that the validator outlived the crash and still wrote its report.
    for (size_t i = 0; i < 7; ++i)
        EXPECT_TRUE(std::regex_match(
            lines[i],
            std::regex(
                R"(FAIL [a-z-]+: crashed with SIGSEGV \(signal 11\): write at 0x0, a null pointer \(case: loading the module; seed 5\))")))
            << lines[i];
    EXPECT_EQ(lines.back(), "0 passed, 7 failed");
}

TEST(CheckCommand, GuardPageCatchesAWriteOneRowPastTheFrame) {
    const HostRun run = RunHost({"check", "--seed", "3", Broken("overrun")});
    EXPECT_EQ(run.status, 1);
    // The crash comes at 1x1, not at the 0x0 frame that the battery starts with. The address
    // differs between runs, so any hex digits are accepted, but the zone must be named.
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
        // Two runs without a bounds failure would both give an empty string and compare equal. The
        // assertion above has already shown that the first run has such a line.
        return std::string();
    };
    EXPECT_EQ(bounds_line(first.out), bounds_line(again.out));
    std::smatch width;
    // Kept in a variable because a match may not refer into a temporary string.
    const std::string line = bounds_line(again.out);
    ASSERT_TRUE(std::regex_search(line, width, std::regex(R"(case: ([0-9]+)x[0-9]+ pitch)")))
        << line;
    // The defect belongs to widths above 16 that leave 2 when divided by 3, such as 17, 20 or 23.
    // Naming another width would mean that the wrong case was reported.
    EXPECT_GT(std::stoi(width[1].str()), 16);
    EXPECT_EQ(std::stoi(width[1].str()) % 3, 2);
}

TEST(CheckCommand, ChecksOnlyTheFrameForOtherModules) {
    // Not named Corvantile and not told otherwise: writing into the margin inside the frame is
    // that module's business.
    const HostRun run = RunHost({"check", Broken("margin")});
    // The same module fails two checks in the table above, where --expect corvantile is passed.
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("PASS bounds: "), std::string::npos);
    EXPECT_NE(run.out.find("nothing outside the frame changed"), std::string::npos);
    EXPECT_EQ(Lines(run.out).back(), "6 passed, 0 failed");
}

struct BadArguments {
    std::vector<std::string> args;
    const char *message;
};

std::ostream &operator<<(std::ostream &out, const BadArguments &c) {
    return out << c.message;
}

class CheckArguments : public ::testing::TestWithParam<BadArguments> {};

// Status 2 keeps a wrong call apart from a module that failed, which gives 1. Standard output must
// stay empty so that a script reading the report does not take the message for one.
TEST_P(CheckArguments, OneClearLineAndStatus2) {
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const HostRun run = RunHost(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = Lines(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("corvantile-host check: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(GetParam().message), std::string::npos) << lines[0];
}

// The cases run from a missing path to files that exist but cannot be used: a text file, a
// directory, and a library that loads but lacks QueryModule. The -3 must be taken as the value of
// --seed, not as an option. "invalid ELF header" is the system loader's own wording, passed on in
// the message. No name function is given, so tests are numbered by position and reordering the
// rows renames them.
INSTANTIATE_TEST_SUITE_P(
    CheckCommand, CheckArguments,
    ::testing::Values(
        BadArguments{{}, "expected a MODULE path"},
        BadArguments{{"/nonexistent/Corvantile.so"}, "cannot open /nonexistent/Corvantile.so"},
        BadArguments{{CORVANTILE_SOURCE_DIR "/CMakeLists.txt"}, "invalid ELF header"},
        BadArguments{{CORVANTILE_SOURCE_DIR}, "cannot load"},
        BadArguments{{Broken("noentry")}, "is not a module: it does not export QueryModule"},
        BadArguments{{CORVANTILE_MODULE_PATH, CORVANTILE_MODULE_PATH}, "expected one MODULE path"},
        BadArguments{{"--seed", "-3", CORVANTILE_MODULE_PATH}, "--seed needs a whole number"},
        BadArguments{{"--expect", "winamp", CORVANTILE_MODULE_PATH},
                     "--expect takes corvantile or any"},
        BadArguments{{"--timeout", "0", CORVANTILE_MODULE_PATH}, "--timeout needs a number"},
        BadArguments{{"--frobnicate", CORVANTILE_MODULE_PATH}, "unknown option '--frobnicate'"}));

// Help that was asked for is a success: it goes to standard output with status 0, unlike the
// messages for wrong arguments. Only the presence of each word is checked, so the text around it
// can change freely.
TEST(CheckCommand, HelpDescribesTheChecksAndExitStatus) {
    const HostRun run = RunHost({"check", "--help"});
    EXPECT_EQ(run.status, 0);
    for (const char *word : {"record", "bounds", "behaviour", "realtime", "concurrency",
                             "load-unload", "speed", "--seed", "--json", "Exit status"})
        EXPECT_NE(run.out.find(word), std::string::npos) << word;
}

}  // namespace
