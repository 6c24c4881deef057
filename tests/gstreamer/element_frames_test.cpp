// What the element draws: every frame of real pipelines against the frame `render` draws from
// the same audio (the built module called directly on the same block), over the formats it
// takes, and silence against the one pixel it must give.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/media/frame_treatment.h"
#include "tests/gstreamer/gst_test_support.h"

namespace {

namespace hostkit = corvantile::host;
using namespace corvantile::gsttest;

struct FramesCase {
    const char *name;
    AudioFormat audio;
    VideoFormat video;
    bool negotiate;  // false: no size or rate asked for, so the element's default
    const char *properties;
    hostkit::FrameTreatment treatment;  // what `properties` amount to
    int64_t buffer_frames;         // audio frames per buffer into the element
    double seconds;
};

void PrintTo(const FramesCase &c, std::ostream *os) {
    *os << c.name;
}

const hostkit::FrameTreatment kFade = hostkit::kDefaultTreatment;
const hostkit::FrameTreatment kClear = hostkit::kClearTreatment;
const hostkit::FrameTreatment kPersist = hostkit::kPersistTreatment;

// Buffer sizes that are not whole frames' worth of audio, shares of under 512 audio frames per
// frame and shares that are not whole, more channels than two, and the smallest frame.
const FramesCase kFramesCases[] = {
    {"defaults_640x480_30fps", {true, 2, 44100}, {640, 480, 30, 1}, false, "", kFade, 1024, 0.5},
    {"f32_stereo_48k_25fps_clear",
     {false, 2, 48000},
     {320, 240, 25, 1},
     true,
     "clear=true",
     kClear,
     4800,
     0.4},
    {"s16_mono_8k_under_512_per_frame_persist",
     {true, 1, 8000},
     {161, 121, 30, 1},
     true,
     "persist=true",
     kPersist,
     1000,
     0.6},
    {"f32_mono_22k_60fps_fade_half",
     {false, 1, 22050},
     {64, 48, 60, 1},
     true,
     "fade=0.5",
     hostkit::FadeTreatment(0.5),
     441,
     0.3},
    {"s16_four_channels_ntsc_rate",
     {true, 4, 44100},
     {200, 150, 30000, 1001},
     true,
     "",
     kFade,
     4410,
     0.3},
    // The base class's shader in charge of the afterglow: fading by nothing keeps every frame.
    {"base_shader_fading_by_nothing_persists",
     {true, 2, 44100},
     {96, 64, 30, 1},
     true,
     "shader=fade shade-amount=0",
     kPersist,
     2000,
     0.3},
    {"f32_stereo_96k_1000fps_1x1_single_frames",
     {false, 2, 96000},
     {1, 1, 1000, 1},
     true,
     "",
     kFade,
     1,
     0.02},
};

class ElementFrames : public testing::TestWithParam<FramesCase> {};

TEST_P(ElementFrames, EveryFrameIsRendersFrameWithItsTime) {
    const FramesCase &c = GetParam();
    const int64_t audio_frames = static_cast<int64_t>(c.seconds * c.audio.rate);
    const std::vector<uint8_t> audio = MakeAudio(c.audio, audio_frames);
    std::string description = "appsrc name=in format=time caps=\"" + c.audio.Caps() +
                              "\" ! corvantile " + c.properties + " ! ";
    if (c.negotiate)
        description += "video/x-raw, width=" + std::to_string(c.video.width) +
                       ", height=" + std::to_string(c.video.height) +
                       ", framerate=" + std::to_string(c.video.fps_n) + "/" +
                       std::to_string(c.video.fps_d) + " ! ";
    description += "appsink name=out sync=false caps=video/x-raw,format=BGRx";
    GstElement *pipeline = Launch(description);
    ASSERT_NE(pipeline, nullptr);
    PushAudio(pipeline, c.audio, audio, c.buffer_frames);
    const Played played = PlayToEnd(pipeline);
    gst_object_unref(pipeline);
    ASSERT_EQ(played.error, "");

    const auto want = ReferenceFrames(c.audio, c.video, audio, c.treatment);
    ASSERT_EQ(played.frames.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        const Frame &f = played.frames[k];
        ASSERT_EQ(f.width, c.video.width);
        ASSERT_EQ(f.height, c.video.height);
        const int64_t i = static_cast<int64_t>(k);
        EXPECT_EQ(f.pts, FrameTime(c.video, i)) << "frame " << k;
        EXPECT_EQ(f.duration, FrameTime(c.video, i + 1) - FrameTime(c.video, i)) << "frame " << k;
        EXPECT_EQ(FirstDifference(f.pixels, want[k], f.width), "") << "frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ElementFrames, testing::ValuesIn(kFramesCases),
                         [](const testing::TestParamInfo<FramesCase> &info) {
                             return std::string(info.param.name);
                         });

struct SilenceCase {
    const char *name;
    const char *audio_caps;
    const char *video_caps;  // "" for the element's default
    int width;
    int height;
};

void PrintTo(const SilenceCase &c, std::ostream *os) {
    *os << c.name;
}

const SilenceCase kSilenceCases[] = {
    {"default_640x480", "format=S16LE,channels=2,rate=44100", "", 640, 480},
    {"odd_101x81_f32_mono", "format=F32LE,channels=1,rate=48000",
     "video/x-raw,width=101,height=81 ! ", 101, 81},
    {"smallest_with_a_centre_8x8", "format=S16LE,channels=1,rate=8000",
     "video/x-raw,width=8,height=8,framerate=50/1 ! ", 8, 8},
    {"hd_1280x720", "format=F32LE,channels=2,rate=44100", "video/x-raw,width=1280,height=720 ! ",
     1280, 720},
};

class Silence : public testing::TestWithParam<SilenceCase> {};

// Every index of a silent block lands on the centre, which the two ramps together turn white;
// the afterglow of that pixel is white again in every frame, and nothing else is ever lit.
TEST_P(Silence, OneWhitePixelAtTheCentreOfEveryFrame) {
    const SilenceCase &c = GetParam();
    GstElement *pipeline =
        Launch(std::string("audiotestsrc wave=silence num-buffers=12 samplesperbuffer=1000 ! "
                           "audio/x-raw,") +
               c.audio_caps + " ! corvantile ! " + c.video_caps +
               "appsink name=out sync=false caps=video/x-raw,format=BGRx");
    ASSERT_NE(pipeline, nullptr);
    const Played played = PlayToEnd(pipeline);
    gst_object_unref(pipeline);
    ASSERT_EQ(played.error, "");
    ASSERT_GE(played.frames.size(), 2u);
    const size_t centre = static_cast<size_t>(c.height / 2) * c.width + c.width / 2;
    for (size_t k = 0; k < played.frames.size(); ++k) {
        const Frame &f = played.frames[k];
        ASSERT_EQ(f.width, c.width);
        ASSERT_EQ(f.height, c.height);
        std::vector<uint32_t> want(f.pixels.size(), 0u);
        want[centre] = 0x00FFFFFFu;
        EXPECT_EQ(FirstDifference(f.pixels, want, f.width), "") << "frame " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Silence, testing::ValuesIn(kSilenceCases),
                         [](const testing::TestParamInfo<SilenceCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
