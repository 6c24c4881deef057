// The element's time: late frames skipped by the base class's QoS (and still faded for), the
// latency it reports against the audio a frame really waits for, and a discontinuity.
#include <gst/check/gstharness.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/media/frame_treatment.h"
#include "tests/gstreamer/gst_test_support.h"

namespace {

namespace hostkit = corvantile::host;
using namespace corvantile::gsttest;

const AudioFormat kAudio{false, 2, 44100};
const VideoFormat kVideo{64, 48, 30, 1};

GstHarness *StartHarness() {
    GstHarness *h = gst_harness_new("corvantile");
    gst_harness_set_caps_str(h, kAudio.Caps().c_str(),
                             "video/x-raw, format=BGRx, width=64, height=48, framerate=30/1");
    gst_harness_play(h);
    return h;
}

// Pushes audio frames [first, first + count) of `audio`, timestamped, and returns what the push
// gave back.
GstFlowReturn Push(GstHarness *h, const std::vector<uint8_t> &audio, int64_t first, int64_t count,
                   GstClockTime origin = 0, bool discont = false) {
    const int64_t bpf = kAudio.BytesPerFrame();
    GstBuffer *buffer =
        gst_buffer_new_memdup(audio.data() + first * bpf, static_cast<gsize>(count * bpf));
    GST_BUFFER_PTS(buffer) = origin + gst_util_uint64_scale(first, GST_SECOND, kAudio.rate);
    if (discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    return gst_harness_push(h, buffer);
}

Frame Pull(GstHarness *h) {
    GstBuffer *buffer = gst_harness_pull(h);
    Frame f;
    f.pts = GST_BUFFER_PTS(buffer);
    f.duration = GST_BUFFER_DURATION(buffer);
    f.width = kVideo.width;
    f.height = kVideo.height;
    f.pixels.resize(static_cast<size_t>(f.width) * static_cast<size_t>(f.height));
    gst_buffer_extract(buffer, 0, f.pixels.data(), f.pixels.size() * 4);
    gst_buffer_unref(buffer);
    return f;
}

// Frames that QoS finds late are not drawn; the afterglow still fades once for each of them,
// so the next frame drawn is the frame `render` would show had it drawn nothing in between.
TEST(Qos, LateFramesAreSkippedAndStillFadedFor) {
    const int64_t frames = FrameStart(kAudio, kVideo, 20);
    const std::vector<uint8_t> audio = MakeAudio(kAudio, frames);
    GstHarness *h = StartHarness();
    ASSERT_EQ(Push(h, audio, 0, frames / 4), GST_FLOW_OK);
    const int64_t drawn_before = gst_harness_buffers_received(h);
    ASSERT_GE(drawn_before, 1);
    // Running late until half way through the frame four on: the base class skips a frame
    // that would end before then (a running time of `timestamp + diff` for a diff below 0).
    const int64_t first_late = drawn_before;
    const int64_t next_drawn = first_late + 4;
    const GstClockTime until =
        (FrameTime(kVideo, next_drawn) + FrameTime(kVideo, next_drawn + 1)) / 2;
    ASSERT_TRUE(gst_harness_push_upstream_event(
        h, gst_event_new_qos(GST_QOS_TYPE_UNDERFLOW, 1.0, -1, until + 1)));
    ASSERT_EQ(Push(h, audio, frames / 4, frames - frames / 4), GST_FLOW_OK);
    ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_eos()));

    std::vector<bool> drawn(20, true);
    for (int64_t k = first_late; k < next_drawn; ++k) drawn[static_cast<size_t>(k)] = false;
    const auto want = ReferenceFrames(kAudio, kVideo, audio, hostkit::kDefaultTreatment, &drawn);
    ASSERT_EQ(gst_harness_buffers_received(h), want.size());
    size_t i = 0;
    for (int64_t k = 0; k < 20; ++k) {
        if (!drawn[static_cast<size_t>(k)]) continue;
        const Frame f = Pull(h);
        EXPECT_EQ(f.pts, FrameTime(kVideo, k));
        EXPECT_EQ(FirstDifference(f.pixels, want[i++], f.width), "") << "frame " << k;
    }
    gst_harness_teardown(h);
}

// No frame comes later after its own time than the latency the element reports (give or take
// the audio of one push), and the report is no larger than the longest wait.
TEST(Latency, ReportedLatencyIsTheLongestWaitOfAFrame) {
    const int64_t frames = kAudio.rate / 2;
    const std::vector<uint8_t> audio = MakeAudio(kAudio, frames);
    GstHarness *h = StartHarness();
    const int64_t step = 10;
    GstClockTime longest = 0;
    guint seen = 0;
    for (int64_t first = 0; first < frames; first += step) {
        ASSERT_EQ(Push(h, audio, first, step), GST_FLOW_OK);
        const GstClockTime arrived = gst_util_uint64_scale(first + step, GST_SECOND, kAudio.rate);
        for (; seen < gst_harness_buffers_received(h); ++seen) {
            GstBuffer *buffer = gst_harness_pull(h);
            longest = std::max(longest, arrived - GST_BUFFER_PTS(buffer));
            gst_buffer_unref(buffer);
        }
    }
    ASSERT_GT(seen, 10u);
    const GstClockTime latency = gst_harness_query_latency(h);
    const GstClockTime one_step = gst_util_uint64_scale(step, GST_SECOND, kAudio.rate);
    EXPECT_LE(latency, longest);
    EXPECT_LE(longest, latency + one_step);
    gst_harness_teardown(h);
}

// A discontinuity ends one stretch of audio (its last frames drawn with silence after it, as at
// the end of a file) and starts the frame grid again at the new buffer's time; the afterglow
// carries on across.
TEST(Discontinuity, EndsTheStretchAndStartsTheGridAtTheNewTime) {
    const int64_t frames = kAudio.rate / 5;
    const std::vector<uint8_t> audio = MakeAudio(kAudio, frames);
    const GstClockTime later = 3 * GST_SECOND + 1234567;
    GstHarness *h = StartHarness();
    ASSERT_EQ(Push(h, audio, 0, frames), GST_FLOW_OK);
    ASSERT_EQ(Push(h, audio, 0, frames, later, true), GST_FLOW_OK);
    ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_eos()));

    const hostkit::FrameTreatment fade = hostkit::kDefaultTreatment;
    std::vector<uint32_t> carry;
    const auto first = ReferenceFrames(kAudio, kVideo, audio, fade, nullptr, &carry);
    const auto second = ReferenceFrames(kAudio, kVideo, audio, fade, nullptr, &carry);
    ASSERT_EQ(gst_harness_buffers_received(h), first.size() + second.size());
    for (size_t k = 0; k < first.size() + second.size(); ++k) {
        const bool in_first = k < first.size();
        const int64_t i = static_cast<int64_t>(in_first ? k : k - first.size());
        const Frame f = Pull(h);
        EXPECT_EQ(f.pts, (in_first ? 0 : later) + FrameTime(kVideo, i)) << "frame " << k;
        EXPECT_EQ(
            FirstDifference(f.pixels, in_first ? first[k] : second[k - first.size()], f.width), "")
            << "frame " << k;
    }
    gst_harness_teardown(h);
}

}  // namespace
