// The option table's value rules on their own: sizes, frame rates, times, fades, jobs and
// x264's presets, with the time rule read from the table the page's parser shares.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "host/options/option_table.h"

namespace hostkit = corvantile::host;

namespace {

// Every refusal below checks the return value alone, so these tests leave open what a parser
// writes to its output when it refuses.
TEST(ParseValues, SizesFpsTimesAndFades) {
    int w = 0, h = 0;
    EXPECT_TRUE(hostkit::ParseSize("640x480", &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // Each side at the limit, and one past it.
    for (const char *good : {"1x16384", "16384x1", "16384x16384", "1x1"})
        EXPECT_TRUE(hostkit::ParseSize(good, &w, &h)) << good;
    // The limit holds for each side by itself: 16385x10 has few pixels yet is refused, while
    // 16384x16384 passes above. 99999999999 does not fit a 32-bit int, so it must be refused, not
    // wrapped into range.
    for (const char *bad : {"", "640", "640x", "x480", "0x480", "640x0", "-640x480", "640X480",
                            "640x480x2", "16385x10", "10x16385", "16385x16384", "16384x16385",
                            "64.5x48", " 640x480", "99999999999x1"})
        EXPECT_FALSE(hostkit::ParseSize(bad, &w, &h)) << bad;

    int fps = 0;
    EXPECT_TRUE(hostkit::ParseFps("30", &fps));
    EXPECT_EQ(fps, 30);
    EXPECT_TRUE(hostkit::ParseFps("1000", &fps));
    for (const char *bad : {"", "0", "-1", "29.97", "1001", "abc", "30fps"})
        EXPECT_FALSE(hostkit::ParseFps(bad, &fps)) << bad;

    // The cases the page's parser is held to as well (tests/web/host-media.test.mjs).
    std::ifstream cases(CORVANTILE_TIME_CASES);
    ASSERT_TRUE(cases) << CORVANTILE_TIME_CASES;
    int accepted = 0, refused = 0;
    for (std::string line; std::getline(cases, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string text, result;
        ASSERT_TRUE(fields >> text >> result) << line;
        // Extraction with >> skips whitespace and can't yield an empty field, so the case file
        // writes the empty text as two quote marks.
        if (text == "\"\"") text.clear();
        double s = -1;
        if (result == "refused") {
            EXPECT_FALSE(hostkit::ParseTime(text, &s)) << text;
            ++refused;
        } else {
            EXPECT_TRUE(hostkit::ParseTime(text, &s)) << text;
            // Any result other than "refused" lands here, and strtod turns a word into 0, so a
            // misspelt "refused" makes the case expect an accepted time of 0.
            EXPECT_DOUBLE_EQ(s, std::strtod(result.c_str(), nullptr)) << text;
            ++accepted;
        }
    }
    // A file of blank lines and # lines would pass the loop without testing anything; both counts
    // must move.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);

    double f = -1;
    // Both ends of the range are included: 0 and 1 pass, 1.01 and -0.5 don't.
    EXPECT_TRUE(hostkit::ParseFade("0", &f));
    EXPECT_TRUE(hostkit::ParseFade("1", &f));
    EXPECT_TRUE(hostkit::ParseFade("0.85", &f));
    EXPECT_DOUBLE_EQ(f, 0.85);
    for (const char *bad : {"", "1.01", "-0.5", "2", "half"})
        EXPECT_FALSE(hostkit::ParseFade(bad, &f)) << bad;

    int jobs = 0;
    EXPECT_TRUE(hostkit::ParseJobs("1", &jobs));
    EXPECT_EQ(jobs, 1);
    EXPECT_TRUE(hostkit::ParseJobs("256", &jobs));
    EXPECT_EQ(jobs, 256);
    for (const char *bad : {"", "0", "257", "-1", "2.5", "four", "08x", "1000"})
        EXPECT_FALSE(hostkit::ParseJobs(bad, &jobs)) << bad;
    // Zero is a valid value here, so starting from -1 tells a written 0 from an untouched output.
    int crf = -1;
    EXPECT_TRUE(hostkit::ParseCrf("0", &crf));
    EXPECT_EQ(crf, 0);
    EXPECT_TRUE(hostkit::ParseCrf("63", &crf));
    EXPECT_EQ(crf, 63);
    for (const char *bad : {"", "64", "-1", "18.5", "x"})
        EXPECT_FALSE(hostkit::ParseCrf(bad, &crf)) << bad;
    EXPECT_TRUE(hostkit::IsX264Preset("ultrafast"));
    EXPECT_TRUE(hostkit::IsX264Preset("placebo"));
    // Names match by case: x264 has a medium preset, but "Medium" is refused.
    for (const char *bad : {"", "Medium", "fastest", "good"})
        EXPECT_FALSE(hostkit::IsX264Preset(bad)) << bad;
}

}  // namespace
