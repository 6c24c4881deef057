// The pieces of `corvantile-host render` on their own: samples to blocks, frame treatment,
// option and time parsing, the render plan, ffmpeg's arguments, the progress line and the
// streaming audio reader.
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "color/color_model.h"
#include "host/media/audio_source.h"
#include "host/media/demo_signal.h"
#include "host/media/frame_treatment.h"
#include "host/media/png_writer.h"
#include "host/render/progress.h"
#include "host/render/render_options.h"
#include "host/render/render_plan.h"
#include "host/media/sample_blocks.h"
#include "host/render/video_pipe.h"

namespace ch = corvantile::host;

namespace {

TEST(SampleToByte, ScalesRoundsAndSaturates) {
    struct Case {
        float in;
        int out;
    } cases[] = {
        {0.0f, 0},        {-0.0f, 0},      {1.0f, 127},         {-1.0f, -128},
        {0.5f, 64},       {-0.5f, -64},    {127.0f / 128, 127}, {126.5f / 128, 126},  // tie: even
        {127.5f / 128, 127},  // would round to 128: saturates instead of wrapping to -128
        {1.5f, 127},      {-7.0f, -128},   {-128.6f / 128, -128}, {0.3f / 128, 0},
        {-0.6f / 128, -1}, {std::numeric_limits<float>::infinity(), 127},
        {-std::numeric_limits<float>::infinity(), -128},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case &c : cases) EXPECT_EQ(ch::SampleToByte(c.in), c.out) << "sample " << c.in;
    // 16-bit audio as libsndfile hands it over (x / 32768): the nearest step of 256.
    for (int x : {-32768, -32640, -32641, -129, -128, -127, 127, 128, 384, 32511, 32512, 32767}) {
        const int expect = std::min(127, static_cast<int>(std::nearbyint(x / 256.0)));
        EXPECT_EQ(ch::SampleToByte(static_cast<float>(x) / 32768.0f), expect) << "x = " << x;
    }
}

TEST(FillSampleBlock, StereoMonoAndMoreChannels) {
    std::vector<float> stereo, mono, five;
    for (int k = 0; k < 512; ++k) {
        const float a = (k % 100) / 128.0f, b = -(k % 77) / 128.0f;
        stereo.insert(stereo.end(), {a, b});
        mono.push_back(a);
        five.insert(five.end(), {a, b, 0.9f, -0.9f, 0.5f});
    }
    SampleBlock s, m, f;
    std::memset(&s, 0x55, sizeof s);
    ch::FillSampleBlock(stereo.data(), 512, 2, &s);
    ch::FillSampleBlock(mono.data(), 512, 1, &m);
    ch::FillSampleBlock(five.data(), 512, 5, &f);
    EXPECT_EQ(s.header, 0u);
    for (int k = 0; k < 512; ++k) {
        ASSERT_EQ(s.samples[0][k], k % 100) << k;
        ASSERT_EQ(s.samples[1][k], -(k % 77)) << k;
        ASSERT_EQ(m.samples[0][k], k % 100) << k;  // mono goes to both channels
        ASSERT_EQ(m.samples[1][k], k % 100) << k;
        ASSERT_EQ(f.samples[0][k], s.samples[0][k]) << k;  // the first two of five
        ASSERT_EQ(f.samples[1][k], s.samples[1][k]) << k;
    }
}

TEST(FillSampleBlock, ShortTailIsZeroPadded) {
    std::vector<float> audio(2 * 100, 1.0f);
    SampleBlock b;
    std::memset(&b, 0x55, sizeof b);
    ch::FillSampleBlock(audio.data(), 100, 2, &b);
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 512; ++k) ASSERT_EQ(b.samples[j][k], k < 100 ? 127 : 0) << j << "," << k;
    ch::FillSampleBlock(audio.data(), 0, 2, &b);
    for (int k = 0; k < 512; ++k) ASSERT_EQ(b.samples[0][k] | b.samples[1][k], 0);
}

// The conversion other hosts call on their own buffers: float or 16-bit, a window that may start
// before the audio or run past its end, mono into both channels.
TEST(BlockFrom, FloatAndS16WindowsOfABuffer) {
    constexpr int64_t kFrames = 700;
    std::vector<float> f_stereo, f_mono;
    std::vector<int16_t> s_stereo, s_mono;
    for (int64_t k = 0; k < kFrames; ++k) {
        const int a = static_cast<int>(k % 200) - 100, b = 60 - static_cast<int>(k % 121);
        f_stereo.insert(f_stereo.end(), {a / 128.0f, b / 128.0f});
        f_mono.push_back(a / 128.0f);
        s_stereo.insert(s_stereo.end(), {static_cast<int16_t>(a * 256), static_cast<int16_t>(b * 256)});
        s_mono.push_back(static_cast<int16_t>(a * 256));
    }
    auto left = [](int64_t i) { return i < 0 || i >= kFrames ? 0 : static_cast<int>(i % 200) - 100; };
    auto right = [](int64_t i) { return i < 0 || i >= kFrames ? 0 : 60 - static_cast<int>(i % 121); };
    for (int64_t first : {int64_t{-3}, int64_t{0}, int64_t{1}, int64_t{188}, int64_t{189}, int64_t{699},
                          int64_t{700}}) {
        SampleBlock fs, fm, ss, sm;
        std::memset(&fs, 0x55, sizeof fs);
        ch::BlockFromFloat(f_stereo.data(), kFrames, 2, first, &fs);
        ch::BlockFromFloat(f_mono.data(), kFrames, 1, first, &fm);
        ch::BlockFromS16(s_stereo.data(), kFrames, 2, first, &ss);
        ch::BlockFromS16(s_mono.data(), kFrames, 1, first, &sm);
        EXPECT_EQ(fs.header, 0u);
        for (int k = 0; k < 512; ++k) {
            ASSERT_EQ(fs.samples[0][k], left(first + k)) << first << "+" << k;
            ASSERT_EQ(fs.samples[1][k], right(first + k)) << first << "+" << k;
            ASSERT_EQ(fm.samples[1][k], left(first + k)) << first << "+" << k;
            ASSERT_EQ(std::memcmp(&ss, &fs, sizeof ss), 0) << first;
            ASSERT_EQ(std::memcmp(&sm, &fm, sizeof sm), 0) << first;
        }
    }
    // 16-bit rounding: the nearest step of 256, ties to even, saturated at 127.
    for (int x : {-32768, -384, -128, 127, 128, 383, 384, 640, 32511, 32512, 32767})
        EXPECT_EQ(ch::S16ToByte(static_cast<int16_t>(x)),
                  std::min(127, static_cast<int>(std::nearbyint(x / 256.0))))
            << x;
}

// Hosts handed 16-bit audio (the GStreamer element) get the blocks `render` reads from a 16-bit
// file through libsndfile: every value, in both channels, mono duplicated, the tail zero.
TEST(BlockFromS16, EqualsRenderReadingThe16BitFile) {
    std::vector<int16_t> stereo, left;
    for (int x = -32768; x <= 32767; ++x) {
        stereo.insert(stereo.end(), {int16_t(x), int16_t(-1 - x)});
        left.push_back(int16_t(x));
    }
    const int64_t frames = static_cast<int64_t>(left.size()) - 100;  // a short last block
    char path[] = "/tmp/corvantile-s16-XXXXXX.wav";
    const int fd = mkstemps(path, 4);
    ASSERT_GE(fd, 0);
    close(fd);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *file = sf_open(path, SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(sf_writef_short(file, stereo.data(), frames), frames);
    sf_close(file);
    ch::AudioSource source;
    std::string error;
    ASSERT_TRUE(source.OpenFile(path, &error)) << error;
    for (int64_t first = 0; first < frames; first += 512) {
        SampleBlock want, got, mono;
        ASSERT_TRUE(source.FillBlock(first, &want, &error)) << error;
        ch::BlockFromS16(stereo.data(), frames, 2, first, &got);
        ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "block at " << first;
        ch::BlockFromS16(left.data(), frames, 1, first, &mono);
        for (int k = 0; k < 512; ++k) {
            ASSERT_EQ(mono.samples[0][k], want.samples[0][k]) << first + k;
            ASSERT_EQ(mono.samples[1][k], want.samples[0][k]) << first + k;
        }
    }
    std::remove(path);
}

TEST(TreatFrame, FadeClearAndPersist) {
    const std::vector<uint32_t> start = {0xFFFFFFFFu, 0x00FF8001u, 0x12345678u, 0u, 0x00010203u};
    // In place, and from one frame into another: the same pixels either way.
    auto apply = [&](ch::FrameTreatment t) {
        std::vector<uint32_t> f = start;
        ch::TreatFrame(t, f.data(), f.size());
        std::vector<uint32_t> into(start.size(), 0xA5A5A5A5u);
        ch::TreatFrameInto(t, start.data(), 0, into.data(), 0, static_cast<int>(into.size()), 1,
                           1);
        EXPECT_EQ(into, f) << "TreatFrameInto against TreatFrame";
        return f;
    };
    auto fade_word = [](uint32_t w, uint32_t keep) {
        uint32_t out = 0;
        for (int s = 0; s < 32; s += 8) out |= (((w >> s) & 0xFFu) * keep >> 8) << s;
        return out;
    };
    for (double share : {0.75, 0.5, 0.1, 0.999}) {
        const ch::FrameTreatment t = ch::FadeTreatment(share);
        EXPECT_EQ(t.keep, static_cast<uint32_t>(std::lround(share * 256)));
        const std::vector<uint32_t> f = apply(t);
        for (size_t i = 0; i < f.size(); ++i)
            EXPECT_EQ(f[i], fade_word(start[i], t.keep)) << "share " << share << " pixel " << i;
    }
    EXPECT_EQ(apply(ch::FadeTreatment(0.75))[0], 0xBFBFBFBFu);  // 255 x 192 / 256 = 191
    EXPECT_EQ(apply(ch::FadeTreatment(1.0)), start);
    EXPECT_EQ(apply(ch::FadeTreatment(0.0)), std::vector<uint32_t>(start.size(), 0u));
    const ch::FrameTreatment clear = ch::kClearTreatment, persist = ch::kPersistTreatment;
    EXPECT_EQ(apply(clear), std::vector<uint32_t>(start.size(), 0u));
    EXPECT_EQ(apply(persist), start);
    // A long, odd-sized frame takes the vectorised path and its tail alike.
    std::vector<uint32_t> big(1001);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint32_t>(i * 2654435761u);
    std::vector<uint32_t> faded = big;
    ch::TreatFrame(ch::FadeTreatment(0.75), faded.data(), faded.size());
    std::vector<uint32_t> into(big.size());
    ch::TreatFrameInto(ch::FadeTreatment(0.75), big.data(), 0, into.data(), 0,
                       static_cast<int>(into.size()), 1, 1);
    for (size_t i = 0; i < big.size(); ++i) {
        ASSERT_EQ(faded[i], fade_word(big[i], 192)) << i;
        ASSERT_EQ(into[i], faded[i]) << i;
    }
}

TEST(TreatFrame, EveryGlowReachesBlack) {
    uint32_t p = 0x00FFFFFFu;
    int frames = 0;
    while (p != 0 && frames < 100) {
        ch::TreatFrame(ch::FadeTreatment(ch::kDefaultFade), &p, 1);
        ++frames;
    }
    EXPECT_EQ(p, 0u);
    EXPECT_LT(frames, 30);
}

TEST(ParseValues, SizesFpsTimesAndFades) {
    int w = 0, h = 0;
    EXPECT_TRUE(ch::ParseSize("640x480", &w, &h));
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    // Each side at the limit, and one past it.
    for (const char *good : {"1x16384", "16384x1", "16384x16384", "1x1"})
        EXPECT_TRUE(ch::ParseSize(good, &w, &h)) << good;
    for (const char *bad : {"", "640", "640x", "x480", "0x480", "640x0", "-640x480", "640X480",
                            "640x480x2", "16385x10", "10x16385", "16385x16384", "16384x16385",
                            "64.5x48", " 640x480", "99999999999x1"})
        EXPECT_FALSE(ch::ParseSize(bad, &w, &h)) << bad;

    int fps = 0;
    EXPECT_TRUE(ch::ParseFps("30", &fps));
    EXPECT_EQ(fps, 30);
    EXPECT_TRUE(ch::ParseFps("1000", &fps));
    for (const char *bad : {"", "0", "-1", "29.97", "1001", "abc", "30fps"})
        EXPECT_FALSE(ch::ParseFps(bad, &fps)) << bad;

    // The cases the page's parser is held to as well (tests/web/host-media.test.mjs).
    std::ifstream cases(CORVANTILE_TIME_CASES);
    ASSERT_TRUE(cases) << CORVANTILE_TIME_CASES;
    int accepted = 0, refused = 0;
    for (std::string line; std::getline(cases, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string text, result;
        ASSERT_TRUE(fields >> text >> result) << line;
        if (text == "\"\"") text.clear();
        double s = -1;
        if (result == "refused") {
            EXPECT_FALSE(ch::ParseTime(text, &s)) << text;
            ++refused;
        } else {
            EXPECT_TRUE(ch::ParseTime(text, &s)) << text;
            EXPECT_DOUBLE_EQ(s, std::strtod(result.c_str(), nullptr)) << text;
            ++accepted;
        }
    }
    EXPECT_GT(accepted, 0);
    EXPECT_GT(refused, 0);

    double f = -1;
    EXPECT_TRUE(ch::ParseFade("0", &f));
    EXPECT_TRUE(ch::ParseFade("1", &f));
    EXPECT_TRUE(ch::ParseFade("0.85", &f));
    EXPECT_DOUBLE_EQ(f, 0.85);
    for (const char *bad : {"", "1.01", "-0.5", "2", "half"}) EXPECT_FALSE(ch::ParseFade(bad, &f)) << bad;

    int jobs = 0;
    EXPECT_TRUE(ch::ParseJobs("1", &jobs));
    EXPECT_EQ(jobs, 1);
    EXPECT_TRUE(ch::ParseJobs("256", &jobs));
    EXPECT_EQ(jobs, 256);
    for (const char *bad : {"", "0", "257", "-1", "2.5", "four", "08x", "1000"})
        EXPECT_FALSE(ch::ParseJobs(bad, &jobs)) << bad;
    int crf = -1;
    EXPECT_TRUE(ch::ParseCrf("0", &crf));
    EXPECT_EQ(crf, 0);
    EXPECT_TRUE(ch::ParseCrf("63", &crf));
    EXPECT_EQ(crf, 63);
    for (const char *bad : {"", "64", "-1", "18.5", "x"}) EXPECT_FALSE(ch::ParseCrf(bad, &crf)) << bad;
    EXPECT_TRUE(ch::IsX264Preset("ultrafast"));
    EXPECT_TRUE(ch::IsX264Preset("placebo"));
    for (const char *bad : {"", "Medium", "fastest", "good"}) EXPECT_FALSE(ch::IsX264Preset(bad)) << bad;
}

TEST(ClassifyOutput, ByName) {
    struct Case {
        const char *name;
        bool ok;
        ch::OutputKind kind;
        ch::VideoFormat format;
    } cases[] = {
        {"a.png", true, ch::OutputKind::kStill, ch::VideoFormat::kNone},
        {"dir/A.PNG", true, ch::OutputKind::kStill, ch::VideoFormat::kNone},
        {"frames/", true, ch::OutputKind::kSequence, ch::VideoFormat::kNone},
        {"v.mp4", true, ch::OutputKind::kVideo, ch::VideoFormat::kMp4},
        {"v.webm", true, ch::OutputKind::kVideo, ch::VideoFormat::kWebm},
        {"v.gif", true, ch::OutputKind::kVideo, ch::VideoFormat::kGif},
        {"-", true, ch::OutputKind::kRaw, ch::VideoFormat::kNone},
        {"v.avi", false, ch::OutputKind::kStill, ch::VideoFormat::kNone},
        {"frames", false, ch::OutputKind::kStill, ch::VideoFormat::kNone},
        {".png", false, ch::OutputKind::kStill, ch::VideoFormat::kNone},
        {"out/.mp4", false, ch::OutputKind::kStill, ch::VideoFormat::kNone},
        {"", false, ch::OutputKind::kStill, ch::VideoFormat::kNone},
    };
    for (const Case &c : cases) {
        ch::OutputKind kind;
        ch::VideoFormat format;
        ASSERT_EQ(ch::ClassifyOutput(c.name, &kind, &format), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(kind, c.kind) << c.name;
        EXPECT_EQ(format, c.format) << c.name;
    }
}

bool Parse(std::vector<std::string> args, ch::RenderOptions *o, std::string *error) {
    args.insert(args.begin(), "render");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    return ch::ParseRenderOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(ParseRenderOptions, DefaultsAndValues) {
    ch::RenderOptions o;
    std::string error;
    ASSERT_TRUE(Parse({}, &o, &error)) << error;
    EXPECT_TRUE(o.input.empty());
    EXPECT_TRUE(o.output.empty());
    EXPECT_EQ(o.width, 640);
    EXPECT_EQ(o.height, 480);
    EXPECT_EQ(o.fps, 30);
    EXPECT_EQ(o.treatment, ch::kDefaultTreatment);
    EXPECT_EQ(o.treatment.keep, 192u);
    EXPECT_EQ(ch::FadeTreatment(ch::kDefaultFade).keep, o.treatment.keep);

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
    EXPECT_EQ(o.treatment, ch::kPersistTreatment);  // GIF has no chroma subsampling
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
        ch::RenderOptions o;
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
        ch::RenderOptions o;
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
        ch::RenderOptions o;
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
    ch::AudioInfo audio;
    audio.frames = 44100 * 10;
    audio.channels = 2;
    audio.rate = 44100;
    ch::RenderOptions o;
    ch::RenderPlan p;
    std::string error;
    ASSERT_TRUE(ch::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.first, 0);
    EXPECT_EQ(p.end, audio.frames);
    EXPECT_EQ(p.frames, 300);
    EXPECT_EQ(p.still, 150);  // the frame that starts at 5 s
    EXPECT_EQ(ch::FrameStart(p, 1), 1470);
    EXPECT_EQ(ch::FrameStart(p, 299), 299 * 1470);

    o.fps = 7;  // 44100 / 7 = 6300 exactly; frames continue while they start before the end
    o.start = 1.0;
    o.duration = 2.0;
    ASSERT_TRUE(ch::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.first, 44100);
    EXPECT_EQ(p.end, 3 * 44100);
    EXPECT_EQ(p.frames, 14);
    o.duration = 2.0 + 1.0 / 44100;  // one audio frame more starts one video frame more
    ASSERT_TRUE(ch::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.frames, 15);

    o.fps = 30;
    o.duration = 100;  // past the end: stops there
    ASSERT_TRUE(ch::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.end, audio.frames);
    EXPECT_EQ(p.frames, 270);

    o.at = 1.0;  // the first frame
    ASSERT_TRUE(ch::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.still, 0);
    o.at = 1.0 + 1469.0 / 44100;  // still inside frame 0
    ASSERT_TRUE(ch::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.still, 0);
    o.at = 1.0 + 1470.0 / 44100;
    ASSERT_TRUE(ch::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.still, 1);
    o.at = 10.0 - 1.0 / 44100;  // the last audio frame: the last video frame
    ASSERT_TRUE(ch::MakeRenderPlan(o, audio, &p, &error)) << error;
    EXPECT_EQ(p.still, p.frames - 1);

    struct Bad {
        double start, duration, at;
    } bad[] = {{10.0, -1, -1}, {11.0, -1, -1}, {0, 1e-6, -1}, {1, -1, 0.5}, {1, 2, 3.0}, {0, -1, 10}};
    for (const Bad &b : bad) {
        o.start = b.start;
        o.duration = b.duration;
        o.at = b.at;
        EXPECT_FALSE(ch::MakeRenderPlan(o, audio, &p, &error))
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
        ch::AudioInfo audio;
        audio.frames = c.audio_frames;
        audio.channels = 2;
        audio.rate = c.rate;
        ch::RenderOptions o;
        o.fps = c.fps;
        o.start = c.start;
        o.duration = c.duration;
        o.at = c.at;
        ch::RenderPlan p;
        std::string error;
        ASSERT_TRUE(ch::MakeRenderPlan(o, audio, &p, &error)) << c.what << ": " << error;
        EXPECT_EQ(p.first, c.first) << c.what;
        EXPECT_EQ(p.end, c.end) << c.what;
        EXPECT_EQ(p.frames, c.frames) << c.what;
        EXPECT_EQ(p.still, c.still) << c.what;
        for (const Start &s : c.starts)
            EXPECT_EQ(ch::FrameStart(p, s.k), s.sample) << c.what << ", frame " << s.k;
    }
}

// A small PNG fits in stdio's buffer, so a full disk shows only when the file is flushed.
TEST(WritePng, AFullDeviceIsAnError) {
    FILE *full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    const std::vector<uint32_t> pixels(8 * 6, 0x00FF8000u);
    std::string error;
    EXPECT_FALSE(ch::WritePng(full, pixels.data(), 8, 6, &error));
    EXPECT_FALSE(error.empty());
    std::fclose(full);
}

TEST(FfmpegArguments, VectorsForEachFormat) {
    ch::VideoJob job;
    job.width = 640;
    job.height = 480;
    job.fps = 30;
    job.audio_path = "/tmp/-a.wav";
    job.output_path = "-out/.v.mp4.ABC";
    job.format = ch::VideoFormat::kMp4;
    const std::vector<std::string> mp4 = ch::FfmpegArguments(job);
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
    const std::vector<std::string> tuned = ch::FfmpegArguments(job);
    EXPECT_TRUE(
        has(tuned, {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-preset", "veryfast", "-crf", "0"}));

    job.format = ch::VideoFormat::kWebm;
    job.tuning = ch::VideoTuning{};
    const std::vector<std::string> webm = ch::FfmpegArguments(job);
    EXPECT_TRUE(has(webm, {"-crf", "32", "-b:v", "0"}));
    for (int crf : {0, 63}) {  // both ends of VP9's range; 0 is a quality, not "unset"
        job.tuning.crf = crf;
        EXPECT_TRUE(has(ch::FfmpegArguments(job), {"-crf", std::to_string(crf), "-b:v", "0"})) << crf;
    }
    EXPECT_TRUE(has(webm, {"-c:v", "libvpx-vp9"}));
    EXPECT_TRUE(has(webm, {"-c:a", "libopus"}));
    EXPECT_TRUE(has(webm, {"-f", "webm"}));

    job.format = ch::VideoFormat::kGif;
    const std::vector<std::string> gif = ch::FfmpegArguments(job);
    EXPECT_FALSE(has(gif, {"-i", "file:/tmp/-a.wav"}));  // a GIF carries no sound
    EXPECT_TRUE(has(gif, {"-f", "gif"}));
}

TEST(FormatProgress, BarCountsAndTimeLeft) {
    EXPECT_EQ(ch::FormatProgress(0, 100, 0.0, 10), "[..........]  0/100 frames  -:-- left");
    EXPECT_EQ(ch::FormatProgress(25, 100, 2.0, 10), "[##........]  25/100 frames  0:06 left");
    EXPECT_EQ(ch::FormatProgress(50, 100, 70.0, 10), "[#####.....]  50/100 frames  1:10 left");
    EXPECT_EQ(ch::FormatProgress(1, 2, 3600.0, 4), "[##..]  1/2 frames  1:00:00 left");
    EXPECT_EQ(ch::FormatProgress(100, 100, 9.0, 10), "[##########]  100/100 frames  0:00 left");
}

// The streaming reader hands out the same blocks as converting the whole signal at once, for
// hops shorter than a block (overlapping windows), longer ones and long gaps that seek.
TEST(AudioSource, StreamedBlocksEqualDirectConversion) {
    const int rate = 8000;
    const int64_t frames = 3 * 8192 + 300;
    std::vector<float> audio(static_cast<size_t>(frames) * 3);
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(std::sin(static_cast<double>(i) * 0.01) * 0.9);
    for (int64_t hop : {1, 100, 511, 512, 513, 3000, 9000, 20000}) {  // 20000: past a second, seeks
        ch::AudioSource source;
        source.OpenMemory(audio, 3, rate);
        ASSERT_EQ(source.info().frames, frames);
        std::string error;
        for (int64_t first = 0; first < frames + 700; first += hop) {
            SampleBlock got, want;
            ASSERT_TRUE(source.FillBlock(first, &got, &error)) << error;
            const int64_t have = std::max<int64_t>(0, std::min<int64_t>(512, frames - first));
            ch::FillSampleBlock(audio.data() + std::min(first, frames) * 3, have, 3, &want);
            ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << "hop " << hop << " at " << first;
            if (hop == 1 && first > 2000) first += 5000;  // then a long jump
        }
    }
}

TEST(DemoSignal, DeterministicStereoInsideTheDrawableRange) {
    const std::vector<float> a = ch::SynthesizeDemo();
    const std::vector<float> b = ch::SynthesizeDemo();
    ASSERT_EQ(a.size(), static_cast<size_t>(ch::kDemoSeconds * ch::kDemoRate) * 2);
    EXPECT_EQ(a, b);
    int low = 0, high = 0;
    bool channels_differ = false;
    for (size_t i = 0; i < a.size(); ++i) {
        const int v = ch::SampleToByte(a[i]);
        low = std::min(low, v);
        high = std::max(high, v);
        if (i % 2 == 0 && a[i] != a[i + 1]) channels_differ = true;
    }
    // Loud enough to fill the frame, never into the 3-pixel margin (+-63 is the last sample
    // drawn at any size).
    EXPECT_GE(high, 50);
    EXPECT_LE(-low, 60);
    EXPECT_LE(high, 60);
    EXPECT_TRUE(channels_differ);
}

}  // namespace
