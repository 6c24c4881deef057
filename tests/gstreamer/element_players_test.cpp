// The element where users meet it: as playbin's visualisation of a WAV file, and after
// filesrc ! decodebin, each frame equal to the one `corvantile-host render` makes of the same
// file, both left to their defaults (640x480, 30 frames a second, the same afterglow).
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/testkit/spawn.h"
#include "tests/gstreamer/gst_test_support.h"

namespace {

using namespace corvantile::gsttest;

// Compares two ways of playing a WAV file with frames rendered once by the host program. Suite
// setup writes the file and then runs the program on it, and both tests share the path and the
// rendered frames, which they only read. Each test builds its own pipeline, collects what reaches
// the appsink and passes it to one common check of count, times and pixels.
const AudioFormat kAudio{true, 2, 44100};
const VideoFormat kVideo{640, 480, 30, 1};
// At 1470 audio frames per video frame, 45100 is 30 whole frames and 1000 over, so the audio ends
// part way through a frame.
constexpr int64_t kAudioFrames = 44100 + 1000;

class Players : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        wav_ = std::string(g_get_tmp_dir()) + "/corvantile-players-" + std::to_string(getpid()) +
               ".wav";
        const std::vector<uint8_t> audio = MakeAudio(kAudio, kAudioFrames);
        SF_INFO info{};
        info.samplerate = kAudio.rate;
        info.channels = kAudio.channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE *file = sf_open(wav_.c_str(), SFM_WRITE, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        // The count is in audio frames, not samples: 45100 frames of two channels are 90200
        // shorts. The cast relies on kAudio being 16-bit.
        ASSERT_EQ(
            sf_writef_short(file, reinterpret_cast<const short *>(audio.data()), kAudioFrames),
            kAudioFrames);
        // Closing completes the WAV file on disk, so it has to come before Render, which has
        // another process read it by path.
        sf_close(file);
        rendered_ = Render();
    }
    static void TearDownTestSuite() { std::remove(wav_.c_str()); }

    // `corvantile-host render` of the WAV, as raw frames on its standard output.
    static std::vector<std::vector<uint32_t>> Render() {
        corvantile::host::SpawnSpec spec;
        spec.argv = {CORVANTILE_HOST_PATH,   "render", wav_, "--plugin",
                     CORVANTILE_MODULE_PATH, "-q",     "-o", "-"};
        const corvantile::host::SpawnResult run = corvantile::host::Spawn(spec);
        std::vector<std::vector<uint32_t>> frames;
        // A fatal assertion cannot be used in a function that returns a value; after a failed run
        // the frames are still cut from whatever output there was.
        EXPECT_EQ(run.status, 0) << run.error << run.err;
        const size_t frame_bytes = static_cast<size_t>(kVideo.width * kVideo.height) * 4;
        // Each step takes 640 * 480 * 4 = 1228800 bytes; a shorter remainder at the end is not
        // turned into a frame.
        for (size_t at = 0; at + frame_bytes <= run.out.size(); at += frame_bytes) {
            frames.emplace_back(frame_bytes / 4);
            std::memcpy(frames.back().data(), run.out.data() + at, frame_bytes);
        }
        return frames;
    }

    void ExpectRendersFrames(const Played &played) {
        ASSERT_EQ(played.error, "");
        // The reference is checked against the computed count first, so a render that stopped
        // early cannot pass by matching an equally short playback.
        ASSERT_EQ(rendered_.size(), static_cast<size_t>(FrameCount(kAudio, kVideo, kAudioFrames)));
        ASSERT_EQ(played.frames.size(), rendered_.size());
        for (size_t k = 0; k < rendered_.size(); ++k) {
            EXPECT_EQ(played.frames[k].pts, FrameTime(kVideo, static_cast<int64_t>(k)));
            EXPECT_EQ(FirstDifference(played.frames[k].pixels, rendered_[k], kVideo.width), "")
                << "frame " << k;
        }
    }

    static std::string wav_;
    static std::vector<std::vector<uint32_t>> rendered_;
};

std::string Players::wav_;
std::vector<std::vector<uint32_t>> Players::rendered_;

const char kFrameSink[] = "appsink name=out sync=false caps=video/x-raw,format=BGRx";

// playbin with the flags audio, video and vis, as a player sets it up for a file without video.
TEST_F(Players, PlaybinVisPluginGivesRendersFrames) {
    GstElement *playbin = gst_element_factory_make("playbin", nullptr);
    ASSERT_NE(playbin, nullptr);
    GstElement *vis = gst_element_factory_make("corvantile", nullptr);
    // Made apart from playbin, which takes it as a property; the same pointer then tells PlayToEnd
    // where to collect the frames.
    GstElement *video = Launch(kFrameSink);
    GstElement *audio = Launch("fakesink sync=false");
    ASSERT_TRUE(vis != nullptr && video != nullptr && audio != nullptr);
    // The uri property needs a URI and not a file path; the string is allocated here and freed
    // once the property is set.
    gchar *uri = gst_filename_to_uri(wav_.c_str(), nullptr);
    // The bits for video, audio and visualisation, 0xB together; without the last one playbin
    // would not use vis-plugin.
    const guint audio_video_vis = 0x1 | 0x2 | 0x8;
    g_object_set(playbin, "uri", uri, "flags", audio_video_vis, "vis-plugin", vis, "video-sink",
                 video, "audio-sink", audio, nullptr);
    g_free(uri);
    const Played played = PlayToEnd(playbin, video);
    gst_object_unref(playbin);
    ExpectRendersFrames(played);
}

TEST_F(Players, DecodebinPipelineGivesRendersFrames) {
    // The quotes keep a temporary folder with spaces in its name as one value. audioconvert stands
    // between because the decoder chooses its own sample format.
    GstElement *pipeline = Launch("filesrc location=\"" + wav_ +
                                  "\" ! decodebin ! audioconvert ! corvantile ! " + kFrameSink);
    ASSERT_NE(pipeline, nullptr);
    const Played played = PlayToEnd(pipeline);
    gst_object_unref(pipeline);
    ExpectRendersFrames(played);
}

}  // namespace
