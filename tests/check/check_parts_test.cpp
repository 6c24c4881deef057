// The validator's parts on their own: the line protocol a child writes and the parent parses,
// the verdict made of it, the reports, the writable area of a guarded frame and the profiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/check/battery.h"
#include "host/check/protocol.h"
#include "host/check/report.h"
#include "host/check/runner.h"

namespace corvantile::host::check {
namespace {

// Drives the validator's parts inside the test process, without starting a child. Text built by
// the line writers or typed by hand goes through ParseChildOutput, Interpret adds how the process
// ended to reach a Result, and hand-made Results go to the JSON and text reports. The frame tests
// change single words around a GuardedFrame and ask FirstDamage whether it noticed, and the last
// test covers the choice of profile. Each test builds its own input, so they share no state and
// can run in any order.
TEST(CheckProtocol, WhatTheChildWritesTheParentReadsBack) {
    const std::string output = CaseLine("first\ncase") + CaseLine("100x80 pitch 100") +
                               ValueLine("noise_us", 12.5) +
                               VerdictLine(Verdict::kFail, "render returned 0") +
                               VerdictLine(Verdict::kPass, "a later verdict does not count");
    const ChildReport report = ParseChildOutput(output);
    EXPECT_EQ(report.last_case, "100x80 pitch 100");
    EXPECT_EQ(report.verdict, Verdict::kFail);
    EXPECT_EQ(report.verdict_text, "render returned 0");
    ASSERT_EQ(report.values.size(), 1u);
    EXPECT_EQ(report.values[0].first, "noise_us");
    EXPECT_EQ(report.values[0].second, 12.5);
    // A line break inside a text cannot start a line of its own.
    EXPECT_EQ(ParseChildOutput(CaseLine("a\npass forged")).verdict, Verdict::kNone);
}

TEST(CheckProtocol, FaultLinesNameTheZone) {
    // A null zone leaves the wording to the address: 0x10 is reported as a null pointer, while
    // 0x10000 is already outside every buffer.
    char line[256];
    FormatFaultLine(line, sizeof line, "write", 0x1000, "the guard page above the frame");
    EXPECT_STREQ(line, "fault write at 0x1000, in the guard page above the frame\n");
    FormatFaultLine(line, sizeof line, "read", 0x10, nullptr);
    EXPECT_STREQ(line, "fault read at 0x10, a null pointer\n");
    FormatFaultLine(line, sizeof line, "read", 0x10000, nullptr);
    EXPECT_STREQ(line, "fault read at 0x10000, outside every buffer the check handed over\n");
    // Cut to the buffer, always terminated.
    char small[12];
    // "fault write" is 11 characters, which with the terminator fills the 12 bytes exactly.
    FormatFaultLine(small, sizeof small, "write", 0xdeadbeef, nullptr);
    EXPECT_STREQ(small, "fault write");
    // `line` still holds the 0x10000 text, because the cut one went into `small`. The parser drops
    // the leading "fault " and the line break.
    EXPECT_EQ(ParseChildOutput(std::string(line)).fault,
              "read at 0x10000, outside every buffer the check handed over");
}

// What a module in the child can write to the channel: anything.
TEST(CheckProtocol, HostileOutputIsTamed) {
    struct Case {
        std::string output;
        Verdict verdict;
        std::string text;
        size_t values;
    };
    // Control bytes come back as '?'. A keyword needs the space after it: "pass" followed by a
    // NUL, or a bare "skip", gives no verdict, while "skip " gives one with empty text. Of the
    // five value lines only "value key 2" counts, since nan, inf, an upper-case key and trailing
    // characters are refused. A last line without a line break is dropped. The literal with \x7f
    // is split because the b after it would be read as another hex digit.
    const Case cases[] = {
        {"pass \x1b[2Jcleared\n", Verdict::kPass, "?[2Jcleared", 0},
        {"pass a\x7f"
         "b\n",
         Verdict::kPass, "a?b", 0},
        {"pass" + std::string(1, '\0') + "x\nfail y\n", Verdict::kFail, "y", 0},
        {"value key nan\nvalue key inf\nvalue KEY 1\nvalue key 1x\nvalue key 2\n", Verdict::kNone,
         "", 1},
        {std::string("value a 1\n") + std::string(100, 'x'), Verdict::kNone, "", 1},
        {"fail " + std::string(5000, 'z') + "\n", Verdict::kFail, std::string(kMaxText, 'z'), 0},
        {"skip\npass\n", Verdict::kNone, "", 0},
        {"skip \n", Verdict::kSkip, "", 0},
    };
    for (const Case &c : cases) {
        const ChildReport report = ParseChildOutput(c.output);
        EXPECT_EQ(report.verdict, c.verdict) << c.output.substr(0, 40);
        EXPECT_EQ(report.verdict_text, c.text) << c.output.substr(0, 40);
        EXPECT_EQ(report.values.size(), c.values) << c.output.substr(0, 40);
    }
    std::string many;
    // All 100 lines use the same key, so repeated keys are kept as separate values until the limit
    // stops them.
    for (int i = 0; i < 100; ++i) many += ValueLine("v", i);
    EXPECT_EQ(ParseChildOutput(many).values.size(), kMaxValues);
}

TEST(CheckRunner, HowTheChildEndedDecidesOverWhatItSaid) {
    const Scheduled check{"bounds", false};
    const std::string said = CaseLine("7x7 pitch 7") + "fault write at 0x0, a null pointer\n";
    // Only the description is set here, so this case relies on a default ChildOutcome meaning a
    // normal exit with code 0.
    ChildOutcome exited;
    exited.description = "exit status 0";
    ChildOutcome crashed;
    crashed.kind = ChildOutcome::kCrashed;
    crashed.description = "SIGSEGV (signal 11)";
    ChildOutcome failed;
    failed.code = 3;
    failed.description = "exit status 3";
    struct Case {
        std::string output;
        // A reference, so the three outcomes above must outlive the table.
        const ChildOutcome &outcome;
        bool timed_out;
        Result::Status status;
        std::string text;
    };
    // A pass or skip stands only after a clean exit in time. A timeout overrides even a pass with
    // exit status 0, a crash takes its reason from the fault line, and exit status 3 turns "fine"
    // into a failure that still quotes it.
    const Case cases[] = {
        {said + VerdictLine(Verdict::kPass, "fine"), exited, false, Result::kPass, "fine"},
        {said + VerdictLine(Verdict::kSkip, "no render"), exited, false, Result::kSkip,
         "no render"},
        {said, crashed, false, Result::kFail,
         "crashed with SIGSEGV (signal 11): write at 0x0, a null pointer"},
        {said + VerdictLine(Verdict::kPass, "fine"), exited, true, Result::kFail,
         "timed out after 1.5 s"},
        {said, exited, false, Result::kFail,
         "the check's process ended (exit status 0) without a verdict"},
        {said + VerdictLine(Verdict::kPass, "fine"), failed, false, Result::kFail,
         "the check's process ended with exit status 3 after: fine"},
    };
    for (const Case &c : cases) {
        const Result r = Interpret(check, c.output, c.outcome, c.timed_out, 1.5);
        EXPECT_EQ(r.status, c.status) << c.text;
        EXPECT_EQ(r.text, c.text);
        EXPECT_EQ(r.last_case, "7x7 pitch 7");
    }
    // The flag set in this Scheduled marks a check that only informs, so its pass becomes kInfo
    // instead of kPass.
    const Result info =
        Interpret({"speed", true}, VerdictLine(Verdict::kPass, "1 us"), exited, false, 1);
    EXPECT_EQ(info.status, Result::kInfo);
}

TEST(CheckReport, JsonStaysValidWhateverTheModuleWrote) {
    Result r;
    r.name = "record";
    r.status = Result::kFail;
    // The bytes ff and fe are not valid UTF-8 and the quotes would end a JSON string early. The
    // parse below throws, and so fails the test, if the report lets either through unescaped.
    r.text = "name is \"\xff\xfe\", expected \"Corvantile\"";
    r.last_case = "reading the display name";
    const std::string json = JsonReport({r}, RunSummary{"m.so", "corvantile", 7, 30});
    const nlohmann::json parsed = nlohmann::json::parse(json);
    EXPECT_EQ(parsed["checks"][0]["status"], "fail");
    EXPECT_EQ(parsed["checks"][0]["case"], "reading the display name");
    EXPECT_EQ(parsed["checks"][0]["seed"], 7);
    EXPECT_EQ(parsed["failed"], 1);
    const std::string text = TextReport({r}, RunSummary{"m.so", "corvantile", 7, 30});
    EXPECT_NE(text.find("(case: reading the display name; seed 7)\n0 passed, 1 failed\n"),
              std::string::npos)
        << text;
}

// A frame placed into caller memory, bottom-up: each stray write is named by the row and column
// the module wrote, counted as the module counts them.
TEST(CheckFrames, APlacedFrameNamesTheFirstStrayWord) {
    struct Case {
        ptrdiff_t from_row0;  // words from row 0's first pixel
        const char *where;
    };
    // Width 6, height 5, pitch -8: each row starts 8 words below the one before. Offset -8 * 4 + 6
    // = -26 is thus the first gap word of row 4, and -34 lies 2 words below that row's first pixel
    // at -32, the lowest address of the frame.
    const Case cases[] = {
        {-8 * 1 + 0, "column 0 of row 1"},
        {-8 * 4 + 6, "column 6 of row 4, in the gap between the width and the pitch"},
        {5, "column 5 of row 0"},
        {-8 * 4 - 2, "the word 2 pixels below the frame's lowest address"},
    };
    for (const Case &c : cases) {
        // The frame sits at the top end of this memory, so the ten spare words lie below it and
        // the write at -34 still lands inside the vector.
        std::vector<uint32_t> memory(FrameSpan({6, 5, -8}) + 10);
        GuardedFrame frame({6, 5, -8}, 1, memory.data(), memory.size(), Canary::kDense);
        EXPECT_EQ(frame.pixels() + 5, memory.data() + memory.size() - 1) << "the highest pixel";
        DamagedWord damaged;
        // Row 2, column 2 is inside the margin of 1, which leaves columns 1 to 4 of rows 1 to 3
        // writable.
        frame.pixels()[2 * -8 + 2] |= 0xFFu;  // writable: no damage
        ASSERT_FALSE(frame.FirstDamage(&damaged));
        // Flipping a bit changes the word whatever it held, which setting a bit would not.
        frame.pixels()[c.from_row0] ^= 1u;
        ASSERT_TRUE(frame.FirstDamage(&damaged)) << c.where;
        EXPECT_EQ(DescribeWord(damaged), c.where);
    }
}

// The pixels a module may change, found by adding a bit to each pixel in turn: columns and rows
// margin .. size - 1 - margin, nothing on a side of 2 × margin or less.
TEST(GuardedFrame, WritableAreaStopsAtTheMargin) {
    struct Case {
        int32_t width, height, margin;
        int32_t x0, x1, y0, y1;  // columns x0 .. x1 - 1 of rows y0 .. y1 - 1; all 0 for none
    };
    // For 20x16 with margin 3, columns 3 to 16 and rows 3 to 12 remain, 14 * 10 = 140 pixels. A
    // 7x7 frame keeps its centre pixel alone, and a side of 6 leaves nothing.
    const Case cases[] = {{20, 16, 3, 3, 17, 3, 13},
                          {7, 7, 3, 3, 4, 3, 4},
                          {6, 20, 3, 0, 0, 0, 0},
                          {20, 6, 3, 0, 0, 0, 0},
                          {5, 4, 0, 0, 5, 0, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        GuardedFrame frame({c.width, c.height, c.width}, c.margin);
        int32_t x0 = c.width, x1 = 0, y0 = c.height, y1 = 0, writable = 0;
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                uint32_t &pixel = frame.pixels()[y * c.width + x];
                // For a word ending in 0111 this gives 1000. It is 0 only when all bits are set;
                // the OR would then change nothing and the pixel would wrongly count as writable,
                // hence the assertion.
                const uint32_t was = pixel, bit = ~was & (0u - ~was);  // its lowest clear bit
                ASSERT_NE(bit, 0u);
                pixel |= bit;
                DamagedWord damaged;
                if (!frame.FirstDamage(&damaged)) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                    y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
                    ++writable;
                }
                // Without putting the word back, its damage would still be found when later pixels
                // are tried.
                pixel = was;
            }
        // With nothing writable, x0 and y0 still hold width and height, while the table has 0.
        if (writable == 0) x0 = y0 = 0;
        EXPECT_EQ(x0, c.x0);
        EXPECT_EQ(x1, c.x1);
        EXPECT_EQ(y0, c.y0);
        EXPECT_EQ(y1, c.y1);
        // The box alone would not show a hole; a count equal to its area does.
        EXPECT_EQ(writable, (c.x1 - c.x0) * (c.y1 - c.y0));
    }
}

TEST(CheckProfile, RuleAndProfileByFileName) {
    // The margin is 3, so a width of 20 leaves columns 3 to 16, as in the table above.
    EXPECT_EQ(WritableRule(CorvantileProfile()),
              "only columns 3 to width-4 of rows 3 to height-4 may change");
    // Addresses are compared, so each profile function must return the same object on every call.
    // The match ignores directory, case and extension but needs the whole name: one extra letter
    // gives the plain profile.
    EXPECT_EQ(&ProfileForFile("dir/CORVANTILE.svp"), &CorvantileProfile());
    EXPECT_EQ(&ProfileForFile("dir/corvantiles.so"), &PlainProfile());
}

}  // namespace
}  // namespace corvantile::host::check
