// The player's arithmetic and small parts, without a window or a sound device: the heard
// position against a fake device clock, the frame pacing, the letterbox, the sound queue under
// two threads, the numbered PNG names and the command line.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "host/options/option_table.h"
#include "host/play/audio_queue.h"
#include "host/play/frame_pacer.h"
#include "host/play/frame_saver.h"
#include "host/play/heard_clock.h"
#include "host/play/play_options.h"
#include "host/play/play_session.h"
#include "host/play/view_fit.h"
#include "tests/play/play_test_support.h"

namespace corvantile::host::play {
namespace {

using play_test::ReadFile;
using play_test::TempDir;

// --- the heard position ---------------------------------------------------------------------

struct HeardCase {
    const char *name;
    // The braces hold frames taken, the time of that take in nanoseconds, and underruns. A take
    // time of -1 means nothing has been taken yet, and the heard position is then 0 whatever the
    // clock says.
    PlaybackReading reading;
    int64_t now_ns;
    int64_t heard;
};

// Each expected value is the frames taken, less the latency, plus the frames played since the
// take. The part since the take is held between 0 and one buffer, and the result does not go below
// 0.
TEST(HeardClock, FollowsTheDeviceClockLessTheLatency) {
    // 48 kHz, 1024-frame buffers, so the estimate is 2048 frames; 1 ms is 48 frames.
    const ClockModel model{48000, 1024, LatencyEstimate(1024)};
    ASSERT_EQ(model.latency, 2048);
    const int64_t t = 5000000000;
    // Worked with taken 10000: at the take, 10000 - 2048 = 7952. 10 ms later 480 frames have
    // played, giving 8432. After 30 ms the clock says 1440 frames, but the advance stops at one
    // buffer of 1024, giving 8976. With 1024 taken the sum is -1024 and is held at 0.
    const HeardCase cases[] = {
        {"nothing taken yet", {0, -1, 0}, t, 0},
        {"the first buffer is not heard yet", {1024, t, 0}, t, 0},
        {"at a take: two buffers back", {10000, t, 0}, t, 7952},
        {"10 ms after the take", {10000, t, 0}, t + 10000000, 8432},
        {"a late take: at most one buffer on", {10000, t, 0}, t + 30000000, 8976},
        {"read before the take's own time", {10000, t, 0}, t - 1000000, 7952},
        {"from the start of the stream", {2048, t, 0}, t + 5000000, 240},
    };
    for (const HeardCase &c : cases)
        EXPECT_EQ(HeardStreamFrames(model, c.reading, c.now_ns), c.heard) << c.name;
}

// Milliseconds are rounded to the nearest frame, while the nanosecond conversions cut the fraction
// off. The two must not be swapped: 0.5 frame becomes 1 in the first, and 0.99997 frame becomes 0
// in the second.
TEST(HeardClock, TimeAndFrameConversions) {
    EXPECT_EQ(MillisecondsToFrames(120, 48000), 5760);
    EXPECT_EQ(MillisecondsToFrames(-120, 44100), -5292);
    EXPECT_EQ(MillisecondsToFrames(1, 44100), 44);  // 44.1
    EXPECT_EQ(MillisecondsToFrames(-1, 44100), -44);
    EXPECT_EQ(MillisecondsToFrames(1, 500), 1);  // halves away from 0
    EXPECT_EQ(MillisecondsToFrames(-1, 500), -1);
    // 100 hours at 192 kHz: a plain product of nanoseconds and rate would overflow.
    const int64_t hours100 = int64_t{360000} * 1000000000;
    // 360000 s is 3.6e14 ns; times 192000 that is about 6.9e19, past the 9.2e18 an int64_t can
    // hold. The conversion has to split the value or use a wider type to give an exact answer
    // here.
    EXPECT_EQ(NanosecondsToFrames(hours100, 192000), int64_t{360000} * 192000);
    EXPECT_EQ(FramesToNanoseconds(int64_t{360000} * 192000, 192000), hours100);
    EXPECT_EQ(NanosecondsToFrames(22675, 44100), 0);  // just short of one frame
    // One frame at 44100 Hz lasts 22675.7 ns and is cut to 22675. Converting that back gives 0, as
    // the line above expects, so a trip from frames to nanoseconds and back can lose a frame.
    EXPECT_EQ(FramesToNanoseconds(1, 44100), 22675);
}

// --- pacing ---------------------------------------------------------------------------------

struct PacerCase {
    const char *name;
    std::vector<int64_t> shown;  // present times; -1 restarts the schedule
    int64_t dropped;
    // What the last Shown call returned, the time to wake for the next frame. Earlier wake times
    // are not compared.
    int64_t last_wake;
};

TEST(FramePacer, WakesHalfAPeriodAheadAndCountsMissedSlots) {
    // With a period of 1000, the third case has its next slot at 2000. A present at 3600 is 1600
    // late, which rounds to two missed slots, so it counts for slot 4000 and the wake is 4500. In
    // the fifth case the lateness of 10 does not pile up against a fixed grid: after 4040 the wake
    // is 4040 + 500.
    const PacerCase cases[] = {
        {"no vsync: shown when woken", {0, 500, 1500, 2500}, 0, 3500},
        {"vsync holds each present to its slot", {0, 1000, 2000, 3000}, 0, 3500},
        {"a frame 2.6 periods late missed two slots", {0, 1000, 3600}, 2, 4500},
        {"half a period late misses one", {0, 1000, 2500}, 1, 3500},
        {"a little late every time drops nothing", {0, 1010, 2020, 3030, 4040}, 0, 4540},
        {"a pause drops nothing", {0, 1000, -1, 9000, 10000}, 0, 10500},
    };
    for (const PacerCase &c : cases) {
        FramePacer pacer(1000);
        int64_t wake = 0;
        for (int64_t t : c.shown) {
            // The restart forgets the slot that was due, so the jump from 1000 to 9000 in the last
            // case counts as a fresh start. Without it those eight periods would show up as
            // dropped frames.
            if (t < 0)
                pacer.Restart();
            else
                wake = pacer.Shown(t);
        }
        EXPECT_EQ(pacer.dropped(), c.dropped) << c.name;
        EXPECT_EQ(wake, c.last_wake) << c.name;
    }
}

// --- the letterbox --------------------------------------------------------------------------

TEST(FitFrame, KeepsTheAspectCentred) {
    struct Case {
        int fw, fh, ow, oh;
        ViewRect want;
    };
    // The smaller of the two scales wins. For 640x480 in 1920x1080 these are 3 and 2.25, so the
    // view is 1440x1080 and (1920 - 1440) / 2 = 240 is left at each side. In 1281x480 the spare
    // 641 pixels give 320 on the left and 321 on the right. In the fifth case 3 * 50 / 100 = 1.5
    // becomes a height of 2.
    const Case cases[] = {
        {640, 480, 640, 480, {0, 0, 640, 480}},
        {640, 480, 1920, 1080, {240, 0, 1440, 1080}},  // bars left and right
        {640, 480, 1280, 1024, {0, 32, 1280, 960}},    // bars above and below
        {640, 480, 1281, 480, {320, 0, 640, 480}},     // an odd spare pixel goes right
        {100, 50, 3, 1000, {0, 499, 3, 2}},            // 1.5 rounds up
        {1, 1000, 1000, 1, {499, 0, 1, 1}},            // never below one pixel
    };
    for (const Case &c : cases) {
        const ViewRect r = FitFrame(c.fw, c.fh, c.ow, c.oh);
        EXPECT_EQ(r.x, c.want.x) << c.fw << "x" << c.fh << " in " << c.ow << "x" << c.oh;
        EXPECT_EQ(r.y, c.want.y) << c.fw << "x" << c.fh << " in " << c.ow << "x" << c.oh;
        EXPECT_EQ(r.width, c.want.width) << c.fw << "x" << c.fh << " in " << c.ow << "x" << c.oh;
        EXPECT_EQ(r.height, c.want.height) << c.fw << "x" << c.fh << " in " << c.ow << "x" << c.oh;
    }
}

// --- the sound queue ------------------------------------------------------------------------

TEST(FrameRing, TwoThreadsPassEveryFrameOnceInOrder) {
    // A ring of 1000 stereo frames, written 7 frames at a time and read 5 at a time, so the
    // copies straddle the ring's end at every offset.
    FrameRing ring;
    ring.Reset(2, 1000);
    // Frame numbers travel as floats, which hold whole numbers exactly up to 2^24 = 16777216.
    // Raising the count past that would make neighbouring frames compare equal.
    constexpr int64_t kFrames = 400000;
    std::thread writer([&] {
        std::vector<float> chunk(14);
        int64_t next = 0;
        while (next < kFrames) {
            const int64_t n = std::min<int64_t>(7, kFrames - next);
            for (int64_t k = 0; k < n; ++k) {
                // The second channel carries the negated number, so a copy that swaps channels or
                // starts in the middle of a frame fails the check and not just one that loses or
                // repeats a frame.
                chunk[static_cast<size_t>(2 * k)] = static_cast<float>(next + k);
                chunk[static_cast<size_t>(2 * k + 1)] = -static_cast<float>(next + k);
            }
            // Write may accept fewer frames than it is offered when the ring is nearly full. The
            // rest is offered again, starting 2 * done floats on because each frame is two floats.
            int64_t done = 0;
            while (done < n) done += ring.Write(chunk.data() + 2 * done, n - done);
            next += n;
        }
    });
    std::vector<float> got(10);
    int64_t expected = 0;
    bool in_order = true;
    while (expected < kFrames) {
        // A read returns from 0 to 5 frames; on an empty ring the loop simply tries again. The
        // result is gathered in one flag, so a broken order gives one failure instead of hundreds
        // of thousands.
        const int64_t n = ring.Read(got.data(), 5);
        for (int64_t k = 0; k < n; ++k) {
            in_order &= got[static_cast<size_t>(2 * k)] == static_cast<float>(expected);
            in_order &= got[static_cast<size_t>(2 * k + 1)] == -static_cast<float>(expected);
            ++expected;
        }
    }
    writer.join();
    EXPECT_TRUE(in_order);
    EXPECT_EQ(ring.Available(), 0);
}

TEST(PlaybackQueue, TakesCountFramesUnderrunsAndSilence) {
    PlaybackQueue q;
    q.Reset(1, 64);
    std::vector<float> in(10);
    for (int i = 0; i < 10; ++i) in[static_cast<size_t>(i)] = static_cast<float>(i + 1);
    ASSERT_EQ(q.Push(in.data(), 10), 10);
    // Filled with -1 so that silence must really be written: an untouched tail would be seen as
    // -1, not 0. The queued samples run from 1 to 10 for the same reason, as none can be mistaken
    // for silence.
    std::vector<float> out(16, -1.0f);

    q.Take(out.data(), 16, 111);  // 10 frames and 6 of silence: an underrun
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], i < 10 ? i + 1 : 0.0f);
    PlaybackReading r = q.Reading();
    // The 6 frames of silence are not counted as taken. The heard position is derived from this
    // number, so counting them would move it ahead of the sound.
    EXPECT_EQ(r.taken, 10);
    EXPECT_EQ(r.taken_at_ns, 111);
    EXPECT_EQ(r.underruns, 1);

    q.SetMuted(true);  // muted: silence, the frames still taken
    q.Push(in.data(), 4);
    q.Take(out.data(), 4, 222);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], 0.0f);
    EXPECT_EQ(q.Reading().taken, 14);
    q.SetMuted(false);

    q.SetDraining(true);  // after the end: silence is the stream running on, no underrun
    // Nothing is queued, yet all 16 frames count here: taken goes from 14 to 30. While draining
    // the position has to keep running past the last real frame, the opposite of an underrun.
    q.Take(out.data(), 16, 333);
    r = q.Reading();
    EXPECT_EQ(r.taken, 30);
    EXPECT_EQ(r.underruns, 1);

    q.Push(in.data(), 3);
    q.Restart();  // a seek: nothing queued, counting from 0, draining no more
    r = q.Reading();
    EXPECT_EQ(r.taken, 0);
    EXPECT_EQ(r.taken_at_ns, -1);
    EXPECT_EQ(q.Queued(), 0);
    // The empty take counts as an underrun again, which shows that Restart ended the draining. The
    // count goes from 1 to 2 because Restart sets the position back but keeps the underruns.
    q.Take(out.data(), 2, 444);
    EXPECT_EQ(q.Reading().underruns, 2);
}

// --- saving frames --------------------------------------------------------------------------

std::vector<uint8_t> ReadPngRgb(const std::string &path, int *width, int *height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // On a failed read the result is empty and *width and *height are left as they were, so the
    // caller sets them to 0 first and its size checks then fail.
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) return {};
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return rgb;
}

TEST(SaveNumberedPng, TakesTheFirstFreeNameAndNeverWritesThroughWhatIsThere) {
    TempDir dir;
    {
        FILE *f = std::fopen((dir / "song-0001.png").c_str(), "w");
        std::fputs("keep", f);
        std::fclose(f);
    }
    // A link planted under the next name must not lead the frame elsewhere.
    ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "song-0002.png").c_str()), 0);
    // Pixels are 0x00RRGGBB words in rows of 3. The fourth has 0xab in its top byte, which must be
    // dropped: it is expected as 0x12, 0x34, 0x56.
    const uint32_t frame[6] = {0x00ff0000, 0x0000ff00, 0x000000ff,
                               0xab123456, 0x00000000, 0x00ffffff};
    std::string path, error;
    ASSERT_TRUE(SaveNumberedPng(dir.path(), "song", frame, 3, 2, &path, &error)) << error;
    EXPECT_EQ(path, dir / "song-0003.png");
    EXPECT_EQ(ReadFile(dir / "song-0001.png"), "keep");
    struct stat st;
    // The link points at a name that does not exist, so opening it in the ordinary way would
    // create that target. Its absence shows that the taken name was skipped and not followed.
    EXPECT_NE(lstat((dir / "victim").c_str(), &st), 0);
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = ReadPngRgb(path, &w, &h);
    ASSERT_EQ(w, 3);
    ASSERT_EQ(h, 2);
    const std::vector<uint8_t> want = {255,  0,    0,    0, 255, 0, 0,   0,   255,
                                       0x12, 0x34, 0x56, 0, 0,   0, 255, 255, 255};
    EXPECT_EQ(rgb, want);

    ASSERT_TRUE(SaveNumberedPng(dir.path(), "song", frame, 3, 2, &path, &error)) << error;
    EXPECT_EQ(path, dir / "song-0004.png");

    // A folder that does not exist fails at the first candidate name, without trying further
    // numbers and without making the folder.
    EXPECT_FALSE(SaveNumberedPng(dir / "missing", "song", frame, 3, 2, &path, &error));
    EXPECT_NE(error.find(dir / "missing/song-0001.png"), std::string::npos) << error;
    EXPECT_NE(stat((dir / "missing").c_str(), &st), 0);
}

// --- the command line -----------------------------------------------------------------------

bool Parse(std::vector<std::string> args, PlayOptions *o, std::string *error) {
    args.insert(args.begin(), "play");
    std::vector<char *> argv;
    // The pointers refer to the strings inside args, so the vector must not change after this
    // loop. The program's name goes in first, where a real argv has it.
    for (std::string &a : args) argv.push_back(a.data());
    return ParsePlayOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(PlayOptions, DefaultsAreTheSharedOnes) {
    PlayOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"song.flac"}, &o, &error)) << error;
    EXPECT_EQ(o.width, kDefaultWidth);
    EXPECT_EQ(o.height, kDefaultHeight);
    EXPECT_EQ(o.treatment, kDefaultTreatment);
    EXPECT_EQ(o.treatment.keep, kDefaultTreatment.keep);
    EXPECT_EQ(o.fps_cap, 0);
    EXPECT_EQ(o.av_offset_ms, 0);
    EXPECT_FALSE(o.capture);
}

TEST(PlayOptions, AcceptedForms) {
    // One PlayOptions passes through every call, so these checks also show that values do not
    // linger: "system" is gone after the next bare --capture, and --clear after the later --fade.
    PlayOptions o;
    std::string error;
    ASSERT_TRUE(Parse({"--capture"}, &o, &error)) << error;
    EXPECT_TRUE(o.capture);
    EXPECT_EQ(o.capture_device, "");
    ASSERT_TRUE(Parse({"--capture", "system", "--stats"}, &o, &error)) << error;
    EXPECT_EQ(o.capture_device, "system");
    EXPECT_TRUE(o.stats);
    ASSERT_TRUE(Parse({"--capture", "--stats"}, &o, &error)) << error;
    EXPECT_EQ(o.capture_device, "");
    ASSERT_TRUE(Parse({"--capture=Monitor of Speakers"}, &o, &error)) << error;
    EXPECT_EQ(o.capture_device, "Monitor of Speakers");
    ASSERT_TRUE(Parse({"--capture", "app:mpv", "--wait"}, &o, &error)) << error;
    EXPECT_EQ(o.capture_device, "app:mpv");
    EXPECT_TRUE(o.wait);
    ASSERT_TRUE(Parse({"--av-offset", "-150", "--size=320x200", "--clear"}, &o, &error)) << error;
    EXPECT_EQ(o.av_offset_ms, -150);
    EXPECT_EQ(o.width, 320);
    EXPECT_EQ(o.treatment, kClearTreatment);
    ASSERT_TRUE(Parse({"--av-offset=+20", "--fps", "30", "--fade", "0.5"}, &o, &error)) << error;
    EXPECT_EQ(o.av_offset_ms, 20);
    EXPECT_EQ(o.fps_cap, 30);
    // A share of 0.5 is kept in 256ths: 0.5 * 256 = 128.
    EXPECT_EQ(o.treatment.keep, 128u);
}

TEST(PlayOptions, RefusedWithOneReason) {
    struct Case {
        std::vector<std::string> args;
        const char *reason;
    };
    const Case cases[] = {
        {{"--size", "0x5"}, "--size: expected WIDTHxHEIGHT"},
        {{"--fps", "0"}, "--fps: expected a whole number"},
        {{"--fade", "2"}, "--fade: expected a share"},
        {{"--av-offset", "12.5"}, "--av-offset: expected whole milliseconds"},
        {{"--av-offset", "-10001"}, "--av-offset: expected whole milliseconds"},
        {{"--av-offset"}, "--av-offset: 1 required MS missing"},
        {{"--clear", "--persist"}, "choose one of --fade, --clear and --persist"},
        {{"a.wav", "b.wav"}, "more than one INPUT"},
        {{"--capture", "mic", "a.wav"}, "takes no INPUT"},
        {{"--capture", "--no-audio"}, "exclude each other"},
        {{"--capture", "--loop"}, "does not apply to --capture"},
        {{"--wait", "a.wav"}, "it needs --capture"},
        {{"--stats=1"}, "disallowed flag override"},
        {{"--bogus"}, "not expected: --bogus"},
        {{"-"}, "standard input is not supported"},
    };
    for (const Case &c : cases) {
        PlayOptions o;
        std::string error;
        EXPECT_FALSE(Parse(c.args, &o, &error)) << c.args[0];
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // A refusal has to fit on one line, so a library message of several lines must be cut or
        // joined before it gets here.
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(PlayOptions, SavesBesideTheInputOrHere) {
    struct Case {
        std::vector<std::string> args;
        const char *dir, *stem, *title;
    };
    // Just the last extension is removed, so a.b.flac gives the stem a.b, and the leading dot of
    // .hidden does not start an extension. An empty folder means the working folder, which is why
    // /top.ogg must give "/" and not "".
    const Case cases[] = {
        {{"/music/a.b.flac"}, "/music", "a.b", "a.b.flac"},
        {{"song.wav"}, "", "song", "song.wav"},
        {{"/top.ogg"}, "/", "top", "top.ogg"},
        {{"dir/.hidden"}, "dir", ".hidden", ".hidden"},
        {{}, "", "corvantile-demo", "demo"},
        {{"--capture"}, "", "corvantile-capture", "capture"},
    };
    for (const Case &c : cases) {
        PlayOptions o;
        std::string error;
        ASSERT_TRUE(Parse(c.args, &o, &error)) << error;
        const SessionConfig s = MakeSessionConfig(o);
        EXPECT_EQ(s.save_dir, c.dir);
        EXPECT_EQ(s.save_stem, c.stem);
        EXPECT_EQ(s.title_name, c.title);
    }
}

TEST(FormatClock, MinutesThenHours) {
    EXPECT_EQ(FormatClock(0), "0:00");
    EXPECT_EQ(FormatClock(61), "1:01");
    EXPECT_EQ(FormatClock(3599), "59:59");
    // 3661 s is 1 h, 1 min and 1 s. Minutes get a leading zero once there is an hour in front of
    // them.
    EXPECT_EQ(FormatClock(3661), "1:01:01");
}

}  // namespace
}  // namespace corvantile::host::play
