// The pieces of `corvantile-host render` on their own: its options, the output kinds, the render
// plan, ffmpeg's arguments and the progress line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/media/frame_treatment.h"
#include "host/render/progress.h"
#include "host/render/render_options.h"
#include "host/render/render_plan.h"
#include "host/render/video_pipe.h"

namespace hostkit = corvantile::host;

namespace {

TEST(ClassifyOutput, ByName) {
    struct Case {
        const char *name;
        bool ok;
        hostkit::OutputKind kind;
        hostkit::VideoFormat format;
    } cases[] = {
        {"a.png", true, hostkit::OutputKind::kStill, hostkit::VideoFormat::kNone},
        {"dir/A.PNG", true, hostkit::OutputKind::kStill, hostkit::VideoFormat::kNone},
        {"frames/", true, hostkit::OutputKind::kSequence, hostkit::VideoFormat::kNone},
        {"v.mp4", true, hostkit::OutputKind::kVideo, hostkit::VideoFormat::kMp4},
        {"v.webm", true, hostkit::OutputKind::kVideo, hostkit::VideoFormat::kWebm},
        {"v.gif", true, hostkit::OutputKind::kVideo, hostkit::VideoFormat::kGif},
        {"-", true, hostkit::OutputKind::kRaw, hostkit::VideoFormat::kNone},
        {"v.avi", false, hostkit::OutputKind::kStill, hostkit::VideoFormat::kNone},
        {"frames", false, hostkit::OutputKind::kStill, hostkit::VideoFormat::kNone},
        {".png", false, hostkit::OutputKind::kStill, hostkit::VideoFormat::kNone},
        {"out/.mp4", false, hostkit::OutputKind::kStill, hostkit::VideoFormat::kNone},
        {"", false, hostkit::OutputKind::kStill, hostkit::VideoFormat::kNone},
    };
    for (const Case &c : cases) {
        hostkit::OutputKind kind;
        hostkit::VideoFormat format;
        ASSERT_EQ(hostkit::ClassifyOutput(c.name, &kind, &format), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(format, c.format) << c.name;
    }
}

bool Parse(std::vector<std::string> args, hostkit::RenderOptions *o, std::string *error) {
    args.insert(args.begin(), "render");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    return hostkit::ParseRenderOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(ParseRenderOptions, DefaultsAndValues) {
    hostkit::RenderOptions o;
    std::string error;
    ASSERT_TRUE(Parse({}, &o, &error)) << error;
    EXPECT_TRUE(o.input.empty());
    EXPECT_TRUE(o.output.empty());
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);
    EXPECT_EQ(o.fps, 30);
    EXPECT_EQ(o.treatment, hostkit::kDefaultTreatment);
    EXPECT_EQ(o.treatment.keep, 192u);
    EXPECT_EQ(hostkit::FadeTreatment(hostkit::kDefaultFade).keep, o.treatment.keep);

    ASSERT_TRUE(Parse({"song.flac", "--size=320x200", "--fps", "25", "--start", "1:00",
                       "--duration", "10", "--at", "65.5", "-o", "x.png", "--fade", "0.5", "-q",
                       "--plugin", "./M.so"},
                      &o, &error))
        << error;
    EXPECT_EQ(o.input, "song.flac");
    EXPECT_EQ(o.width, 320);
    EXPECT_EQ(o.height, 200);
    EXPECT_EQ(o.fps, 25);
    EXPECT_DOUBLE_EQ(o.start, 60);
    EXPECT_DOUBLE_EQ(o.duration, 10);
    EXPECT_DOUBLE_EQ(o.at, 65.5);
    EXPECT_EQ(o.output, "x.png");
    EXPECT_EQ(o.treatment.keep, 128u);
    EXPECT_TRUE(o.quiet);
    EXPECT_EQ(o.plugin, "./M.so");

    EXPECT_EQ(o.jobs, 0);  // the cores available
    ASSERT_TRUE(Parse({"-o", "v.mp4", "--preset", "slow", "--crf", "51"}, &o, &error)) << error;
    EXPECT_EQ(o.preset, "slow");
    EXPECT_EQ(o.crf, 51);
    ASSERT_TRUE(Parse({"-o", "v.webm", "--crf=63"}, &o, &error)) << error;
    EXPECT_EQ(o.crf, 63);
    ASSERT_TRUE(Parse({"-o", "f/", "--jobs", "3"}, &o, &error)) << error;
    EXPECT_EQ(o.jobs, 3);

    ASSERT_TRUE(Parse({"--persist", "-o", "odd.gif", "--size", "321x241"}, &o, &error)) << error;
    EXPECT_EQ(o.treatment, hostkit::kPersistTreatment);  // GIF has no chroma subsampling
}

TEST(ParseRenderOptions, RejectsBadArguments) {
    const std::vector<std::vector<std::string>> bad = {
        {"--size", "640"},
        {"--size"},
        {"--fps", "0"},
        {"--fps=abc"},
        {"--start", "-1"},
        {"--duration", "0"},
        {"--at", "x"},
        {"--fade", "1.5"},
        {"--clear", "--persist"},
        {"--fade", "0.5", "--clear"},
        {"--clear=1"},
        {"-o", "out.avi"},
        {"-o"},
        {"--bogus"},
        {"a.wav", "b.wav"},
        {"-"},
        {"--at", "1", "-o", "v.mp4"},
        {"--at", "1", "-o", "frames/"},
        {"-o", "v.mp4", "--size", "641x480"},
        {"-o", "v.webm", "--size", "640x481"},
        {"--plugin", ""},
        {"--jobs", "0", "-o", "f/"},
        {"--jobs", "2", "-o", "-"},
        {"--preset", "fastest", "-o", "v.mp4"},
        {"--preset", "fast", "-o", "v.webm"},
        {"--preset", "fast", "-o", "v.gif"},
        {"--crf", "52", "-o", "v.mp4"},
        {"--crf", "64", "-o", "v.webm"},
        {"--crf", "-1", "-o", "v.mp4"},
        {"--crf", "20", "-o", "x.png"},
        {"--crf", "20", "-o", "v.gif"},
    };
    for (const auto &args : bad) {
        hostkit::RenderOptions o;
        std::string error;
        std::string joined;
        for (const auto &a : args) joined += a + " ";
        EXPECT_FALSE(Parse(args, &o, &error)) << joined;
        EXPECT_FALSE(error.empty()) << joined;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

// The hint fits the mistake: a repeated option is named as such, not taken for a second INPUT.
TEST(ParseRenderOptions, ErrorsNameTheMistake) {
    const struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--size", "640x480", "--size", "320x240"},
         "--size is given 2 times; give it once (try --help)"},
        {{"--fps", "25", "--fps", "30", "--fps", "50"},
         "--fps is given 3 times; give it once (try --help)"},
        {{"--bogus"}, "The following argument was not expected: --bogus (try --help)"},
    };
    for (const auto &c : cases) {
        hostkit::RenderOptions o;
        std::string error;
        EXPECT_FALSE(Parse(c.args, &o, &error));
        EXPECT_EQ(error, c.says);
    }
}

// What ffmpeg would fail on, or play at the wrong speed, is settled before it starts: frames too
// large for its raw reader are refused, a GIF's rate is held to 50 with a note.
TEST(ParseRenderOptions, VideoSizeAndGifRate) {
    const struct {
        std::vector<std::string> args;
        bool ok;
        int fps;
        bool note;
    } cases[] = {
        {{"--size", "16254x16254", "-o", "v.mp4"}, true, 30, false},
        {{"--size", "16256x16256", "-o", "v.mp4"}, false, 0, false},
        {{"--size", "16384x8192", "-o", "v.webm"}, true, 30, false},
        {{"--size", "16384x16384", "-o", "v.gif"}, false, 0, false},
        {{"--size", "16384x16384", "-o", "big.png"}, true, 30, false},
        {{"--fps", "50", "-o", "v.gif"}, true, 50, false},
        {{"--fps", "51", "-o", "v.gif"}, true, 50, true},
        {{"--fps", "60", "-o", "v.mp4"}, true, 60, false},
    };
    for (const auto &c : cases) {
        hostkit::RenderOptions o;
        std::string error;
        SCOPED_TRACE(c.args[1] + " " + c.args[3]);
        ASSERT_EQ(Parse(c.args, &o, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find("too large for ffmpeg"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(o.fps, c.fps);
        EXPECT_EQ(!o.note.empty(), c.note) << o.note;
    }
}

TEST(RenderPlan, FramesStillAndLimits) {
    hostkit::AudioInfo audio;
    audio.frames = 44100 * 10;
    audio.channels = 2;
    audio.rate = 44100;
    hostkit::RenderOptions o;
    hostkit::RenderPlan p;
    std::string error;
    ASSERT_TRUE(hostkit::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.first, 0);
    EXPECT_EQ(p.end, audio.frames);
    EXPECT_EQ(p.frames, 300);
    EXPECT_EQ(p.still, 150);  // the frame that starts at 5 s
    EXPECT_EQ(hostkit::FrameStart(p, 1), 1470);
    EXPECT_EQ(hostkit::FrameStart(p, 299), 299 * 1470);

    o.fps = 7;  // 44100 / 7 = 6300 exactly; frames continue while they start before the end
    o.start = 1.0;
    o.duration = 2.0;
    ASSERT_TRUE(hostkit::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.first, 44100);
    EXPECT_EQ(p.end, 3 * 44100);
    EXPECT_EQ(p.frames, 14);
    o.duration = 2.0 + 1.0 / 44100;  // one audio frame more starts one video frame more
    ASSERT_TRUE(hostkit::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.frames, 15);

    o.fps = 30;
    o.duration = 100;  // past the end: stops there
    ASSERT_TRUE(hostkit::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.end, audio.frames);
    EXPECT_EQ(p.frames, 270);

    o.at = 1.0;  // the first frame
    ASSERT_TRUE(hostkit::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.still, 0);
    o.at = 1.0 + 1469.0 / 44100;  // still inside frame 0
    ASSERT_TRUE(hostkit::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.still, 0);
    o.at = 1.0 + 1470.0 / 44100;
    ASSERT_TRUE(hostkit::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.still, 1);
    o.at = 10.0 - 1.0 / 44100;  // the last audio frame: the last video frame
    ASSERT_TRUE(hostkit::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.still, p.frames - 1);

    struct Bad {
        double start, duration, at;
    } bad[] = {{10.0, -1, -1}, {11.0, -1, -1}, {0, 1e-6, -1}, {1, -1, 0.5}, {1, 2, 3.0}, {0, -1, 10}};
    for (const Bad &b : bad) {
        o.start = b.start;
        o.duration = b.duration;
        o.at = b.at;
        EXPECT_FALSE(hostkit::MakeRenderPlan(o, audio, &p, &error))
            << b.start << " " << b.duration << " " << b.at;
        EXPECT_FALSE(error.empty());
    }
}

// Plans worked out by hand from the rule: frame k starts at first + floor(k x rate / fps), frames
// are drawn while that lies before the end, the default still is the middle of the rendered
// stretch, and --at picks the last frame starting at or before it. 44100 Hz at 24 fps is 1837.5
// audio frames per video frame; the audio is 400000 frames (9.07 s), so no count comes out whole
// by accident.
TEST(RenderPlan, CasesWorkedByHand) {
    struct Start {
        int64_t k, sample;
    };
    struct Case {
        const char *what;
        int rate, fps;
        int64_t audio_frames;
        double start, duration, at;  // seconds, -1: not given
        int64_t first, end, frames, still;
        Start starts[3];
    } cases[] = {
        // 400000 x 24 / 44100 = 217.69: 218 frames, the last at floor(217 x 1837.5) = 398737.
        // Middle 200000: frame 108 starts at 198450, frame 109 at 200287.
        {"44100 at 24, whole file", 44100, 24, 400000, 0, -1, -1,
         0, 400000, 218, 108, {{1, 1837}, {3, 5512}, {217, 398737}}},
        // From 2 s: 311800 frames left, x 24 / 44100 = 169.69: 170. Middle 88200 + 155900:
        // offset 155900 lies in frame 84 (154350 .. 156187).
        {"--start 2, default still", 44100, 24, 400000, 2, -1, -1,
         88200, 400000, 170, 84, {{0, 88200}, {1, 90037}, {169, 398737}}},
        // From 5 s, 5 s asked, 179500 left: stops at the end. 179500 x 24 / 44100 = 97.69: 98.
        // Middle offset 89750 lies in frame 48 (88200 .. 90037).
        {"--start 5 --duration 5, past the end", 44100, 24, 400000, 5, 5, -1,
         220500, 400000, 98, 48, {{1, 222337}, {3, 226012}, {97, 398737}}},
        // 4 s from 5 s fits: 176400 frames, 96 video frames exactly; the middle, offset 88200,
        // is exactly the start of frame 48.
        {"--start 5 --duration 4, whole count", 44100, 24, 400000, 5, 4, -1,
         220500, 396900, 96, 48, {{1, 222337}, {48, 308700}, {95, 395062}}},
        // From 1 s: 355900 left, x 24 / 44100 = 193.69: 194 frames. Frame 3 starts at 44100 +
        // floor(5512.5) = 49612.
        {"--at just before frame 3", 44100, 24, 400000, 1, -1, 49611.0 / 44100,
         44100, 400000, 194, 2, {{2, 47775}, {3, 49612}, {4, 51450}}},
        {"--at on frame 3", 44100, 24, 400000, 1, -1, 49612.0 / 44100,
         44100, 400000, 194, 3, {{2, 47775}, {3, 49612}, {4, 51450}}},
        {"--at just after frame 3", 44100, 24, 400000, 1, -1, 49613.0 / 44100,
         44100, 400000, 194, 3, {{2, 47775}, {3, 49612}, {4, 51450}}},
        // The last audio frame lies in the last video frame.
        {"--at the last audio frame", 44100, 24, 400000, 0, -1, 399999.0 / 44100,
         0, 400000, 218, 217, {{216, 396900}, {217, 398737}, {0, 0}}},
        // 48000 at 30 is 1600 exactly: 1 s from 0.5 s is 30 frames; the middle, offset 24000,
        // starts frame 15.
        {"48000 at 30, whole per frame", 48000, 30, 96000, 0.5, 1, -1,
         24000, 72000, 30, 15, {{1, 25600}, {15, 48000}, {29, 70400}}},
        // 22050 at 1000 is 22.05: 3 s = 66150 frames give 3000 video frames; frame 7 starts at
        // floor(154.35) = 154, frame 20 at 441, frame 2999 at floor(66127.95) = 66127.
        {"22050 at 1000", 22050, 1000, 66150, 0, -1, -1,
         0, 66150, 3000, 1500, {{7, 154}, {20, 441}, {2999, 66127}}},
    };
    for (const Case &c : cases) {
        hostkit::AudioInfo audio;
        audio.frames = c.audio_frames;
        audio.channels = 2;
        audio.rate = c.rate;
        hostkit::RenderOptions o;
        o.fps = c.fps;
        o.start = c.start;
        o.duration = c.duration;
        o.at = c.at;
        hostkit::RenderPlan p;
        std::string error;
        ASSERT_TRUE(hostkit::MakeRenderPlan(o, audio, &p, &error)) << c.what << ": " << error;
        EXPECT_EQ(p.first, c.first) << c.what;
        EXPECT_EQ(p.end, c.end) << c.what;
        EXPECT_EQ(p.frames, c.frames) << c.what;
        EXPECT_EQ(p.still, c.still) << c.what;
        for (const Start &s : c.starts)
            EXPECT_EQ(hostkit::FrameStart(p, s.k), s.sample) << c.what << ", frame " << s.k;
    }
}

// A small PNG fits in stdio's buffer, so a full disk shows only when the file is flushed.
TEST(FfmpegArguments, VectorsForEachFormat) {
    hostkit::VideoJob job;
    job.width = 640;
    job.height = 480;
    job.fps = 30;
    job.audio_path = "/tmp/-a.wav";
    job.output_path = "-out/.v.mp4.ABC";
    job.format = hostkit::VideoFormat::kMp4;
    const std::vector<std::string> mp4 = hostkit::FfmpegArguments(job);
    auto has = [](const std::vector<std::string> &a, std::vector<std::string> seq) {
        for (size_t i = 0; i + seq.size() <= a.size(); ++i)
            if (std::equal(seq.begin(), seq.end(), a.begin() + static_cast<long>(i))) return true;
        return false;
    };
    EXPECT_EQ(mp4.front(), "ffmpeg");
    EXPECT_TRUE(has(mp4, {"-f", "rawvideo", "-pix_fmt", "bgr0", "-video_size", "640x480",
                          "-framerate", "30", "-i", "pipe:0"}));
    EXPECT_TRUE(has(mp4, {"-i", "file:/tmp/-a.wav"}));
    EXPECT_TRUE(has(mp4, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}));
    EXPECT_TRUE(has(mp4, {"-c:a", "aac"}));
    EXPECT_TRUE(has(mp4, {"-f", "mp4", "file:-out/.v.mp4.ABC"}));
    EXPECT_EQ(mp4.back(), "file:-out/.v.mp4.ABC");

    EXPECT_TRUE(has(mp4, {"-crf", "18"}));  // the default, and x264's own preset
    EXPECT_FALSE(has(mp4, {"-preset"}));
    job.tuning.preset = "veryfast";
    job.tuning.crf = 0;
    const std::vector<std::string> tuned = hostkit::FfmpegArguments(job);
    EXPECT_TRUE(
        has(tuned, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast", "-crf", "0"}));

    job.format = hostkit::VideoFormat::kWebm;
    job.tuning = hostkit::VideoTuning{};
    const std::vector<std::string> webm = hostkit::FfmpegArguments(job);
    EXPECT_TRUE(has(webm, {"-crf", "32", "-b:v", "0"}));
    for (int crf : {0, 63}) {  // both ends of VP9's range; 0 is a quality, not "unset"
        job.tuning.crf = crf;
        EXPECT_TRUE(has(hostkit::FfmpegArguments(job), {"-crf", std::to_string(crf), "-b:v", "0"}))
            << crf;
    }
    EXPECT_TRUE(has(webm, {"-c:v", "libvpx-vp9"}));
    EXPECT_TRUE(has(webm, {"-c:a", "libopus"}));
    EXPECT_TRUE(has(webm, {"-f", "webm"}));

    job.format = hostkit::VideoFormat::kGif;
    const std::vector<std::string> gif = hostkit::FfmpegArguments(job);
    EXPECT_FALSE(has(gif, {"-i", "file:/tmp/-a.wav"}));  // a GIF carries no sound
    EXPECT_TRUE(has(gif, {"-f", "gif"}));
}

TEST(FormatProgress, BarCountsAndTimeLeft) {
    EXPECT_EQ(hostkit::FormatProgress(0, 100, 0.0, 10), "[..........]  0/100 frames  -:-- left");
    EXPECT_EQ(hostkit::FormatProgress(25, 100, 2.0, 10), "[##........]  25/100 frames  0:06 left");
    EXPECT_EQ(hostkit::FormatProgress(50, 100, 70.0, 10), "[#####.....]  50/100 frames  1:10 left");
    EXPECT_EQ(hostkit::FormatProgress(1, 2, 3600.0, 4), "[##..]  1/2 frames  1:00:00 left");
    EXPECT_EQ(hostkit::FormatProgress(100, 100, 9.0, 10),
              "[##########]  100/100 frames  0:00 left");
}

// The streaming reader hands out the same blocks as converting the whole signal at once, for
// hops shorter than a block (overlapping windows), longer ones and long gaps that seek.
}  // namespace
