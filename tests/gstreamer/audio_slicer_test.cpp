// The element's audio cut into one piece per video frame, with no pipeline: each case plays a
// script of buffers and events into an AudioSlicer and checks every stretch of pieces that came
// out: how many, their frame grid and timestamps, and that laid end to end they are exactly the
// stretch's audio (silence only past its end, in a drain).
#include "gstreamer/audio_slicer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using corvantile::gst::AudioSlicer;
using corvantile::gst::FrameCadence;
using corvantile::gst::kNoTime;
using corvantile::gst::Piece;

// Mono audio of 32-bit words, audio frame i of the source being the word i + 1, so a piece says
// which audio it holds and silence (0) is told apart from audio.
constexpr int kBpf = 4;
constexpr uint64_t kMs = 1000000;
constexpr uint64_t kSecond = 1000 * kMs;
constexpr uint64_t kAudioFrame = kSecond / 8000;  // at the cases' rate, 8 kHz

struct Step {
    enum Kind { kPush, kDrain, kFlush, kConfigure } kind;
    uint64_t first = 0;  // push: source frames [first, first + count)
    uint64_t count = 0;
    uint64_t pts = kNoTime;
    bool discont = false;
    int rate = 0;  // configure, at 25 frames a second
};

Step Push(uint64_t first, uint64_t count, uint64_t pts = kNoTime, bool discont = false) {
    return {Step::kPush, first, count, pts, discont, 0};
}
const Step kDrain{Step::kDrain};
const Step kFlush{Step::kFlush};
Step Configure(int rate) {
    return {Step::kConfigure, 0, 0, kNoTime, false, rate};
}

// A stretch as it must come out: frame 0 at `origin`, its audio the source's from `first`,
// `arrived` audio frames of it come in (what lies beyond in its last piece is silence), in
// `pieces` pieces at `rate` Hz and `fps` frames a second.
struct Stretch {
    uint64_t origin;
    uint64_t first;
    uint64_t arrived;
    size_t pieces;
    int rate = 8000;
    int fps = 25;
};

struct SlicerCase {
    const char *name;
    std::vector<Step> steps;
    std::vector<Stretch> stretches;
    size_t refuse_piece = 0;       // the sink refuses this piece (counting from 1)
    size_t reconfigure_piece = 0;  // while handed this piece, the formats become 50 frames a second
};

void PrintTo(const SlicerCase &c, std::ostream *os) {
    *os << c.name;
}

// At 8 kHz and 25 frames a second a frame's share is 320 audio frames and the window 512, so
// piece k ends at audio frame 320 (k + 1) + 512: 23 pieces of one second come out as it arrives,
// and 25 once it is drained (the frames that start before its end).
const SlicerCase kCases[] = {
    {"stream_start_in_odd_buffers",
     {Push(0, 333, 0), Push(333, 4000, 333 * kAudioFrame), Push(4333, 3667, 4333 * kAudioFrame),
      kDrain},
     {{0, 0, 8000, 25}}},
    {"untimed_stream_starts_at_zero", {Push(0, 8000), kDrain}, {{0, 0, 8000, 25}}},
    // A stretch that starts mid-file is stamped from its first buffer; once drained, the next
    // untimed audio carries on where its audio ended.
    {"drain_at_eos_then_untimed_audio",
     {Push(0, 4000, 37500 * kMs), kDrain, Push(4000, 1000), kDrain},
     {{37500 * kMs, 0, 4000, 13}, {38 * kSecond, 4000, 1000, 4}}},
    // A discontinuity drains the stretch before it and starts the grid at its own time.
    {"discontinuity",
     {Push(0, 2000, 0), Push(5000, 2000, 3 * kSecond, true), kDrain},
     {{0, 0, 2000, 7}, {3 * kSecond, 5000, 2000, 7}}},
    {"discontinuity_at_the_start_drains_nothing",
     {Push(0, 2000, 0, true), kDrain},
     {{0, 0, 2000, 7}}},
    // A flushing seek: the audio waiting after piece 7 (up to 2752) is dropped, not drawn.
    {"flush_then_seek_target",
     {Push(0, 3000, 0), kFlush, Push(6000, 2000, 750 * kMs, true), kDrain},
     {{0, 0, 3000, 7}, {750 * kMs, 6000, 2000, 7}}},
    {"flush_forgets_where_the_last_stretch_ended",
     {Push(0, 1000, 0), kDrain, kFlush, Push(1000, 1000), kDrain},
     {{0, 0, 1000, 4}, {0, 1000, 1000, 4}}},
    // A new rate after a drain: share 640, window 641.
    {"rate_change",
     {Push(0, 4000, 0), kDrain, Configure(16000), Push(4000, 4000), kDrain},
     {{0, 0, 4000, 13}, {500 * kMs, 4000, 4000, 7, 16000}}},
    // The sink refusing piece 3 (ending at 1472): the stretch starts over at the audio after it.
    {"refused_piece_restarts_at_the_audio_not_handed_on",
     {Push(0, 4000, 0), Push(4000, 4000), kDrain},
     {{0, 0, 1472, 3}, {184 * kMs, 1472, 6528, 21}},
     3},
    // Renegotiated to 50 frames a second while piece 2 (ending at 1152) was drawn.
    {"formats_changed_while_a_piece_is_drawn",
     {Push(0, 4000, 0), kDrain},
     {{0, 0, 1152, 2}, {144 * kMs, 1152, 2848, 18, 8000, 50}},
     0,
     2},
    // ... and while a drain's piece 2 was drawn, the audio having ended at 1000: nothing more.
    {"formats_changed_while_a_drain_is_drawn", {Push(0, 1000, 0), kDrain}, {{0, 0, 1000, 2}}, 0, 2},
};

class Slicing : public testing::TestWithParam<SlicerCase> {};

TEST_P(Slicing, EveryStretchIsItsAudioOnTheFrameGrid) {
    const SlicerCase &c = GetParam();
    AudioSlicer slicer;
    ASSERT_TRUE(slicer.Configure(8000, 25, 1, kBpf));
    std::vector<Piece> pieces;
    std::vector<std::vector<uint32_t>> words;
    std::vector<int> fps_of;  // the frame rate each piece was cut at
    int fps = 25;
    const AudioSlicer::Sink sink = [&](const Piece &p) {
        EXPECT_EQ(p.bytes % kBpf, 0u);
        pieces.push_back(p);
        words.emplace_back(p.bytes / kBpf);
        std::memcpy(words.back().data(), p.data, p.bytes);
        fps_of.push_back(fps);
        EXPECT_EQ(slicer.handed(), pieces.size());
        if (pieces.size() == c.reconfigure_piece) {
            fps = 50;
            EXPECT_TRUE(slicer.Configure(8000, fps, 1, kBpf));
        }
        return pieces.size() != c.refuse_piece;
    };
    for (const Step &s : c.steps) {
        const size_t before = pieces.size();
        switch (s.kind) {
            case Step::kPush: {
                std::vector<uint32_t> audio(s.count);
                for (uint64_t i = 0; i < s.count; ++i)
                    audio[i] = static_cast<uint32_t>(s.first + i + 1);
                const bool refused = c.refuse_piece > before;
                const bool ok = slicer.Push(reinterpret_cast<const uint8_t *>(audio.data()),
                                            audio.size() * kBpf, s.pts, s.discont, sink);
                EXPECT_EQ(ok, !(refused && pieces.size() >= c.refuse_piece));
                break;
            }
            case Step::kDrain: slicer.Drain(sink); break;
            case Step::kFlush: slicer.Flush(); break;
            case Step::kConfigure: ASSERT_TRUE(slicer.Configure(s.rate, 25, 1, kBpf)); break;
        }
    }

    // Stretches begin at the pieces marked discontinuous.
    size_t next = 0;
    for (size_t j = 0; j < c.stretches.size(); ++j) {
        const Stretch &want = c.stretches[j];
        SCOPED_TRACE(testing::Message() << "stretch " << j);
        FrameCadence cadence;
        ASSERT_TRUE(cadence.Configure(want.rate, want.fps, 1, kBpf));
        uint64_t fed = 0;
        for (size_t k = 0; k < want.pieces; ++k, ++next) {
            SCOPED_TRACE(testing::Message() << "piece " << k);
            ASSERT_LT(next, pieces.size());
            const Piece &p = pieces[next];
            EXPECT_EQ(fps_of[next], want.fps);
            EXPECT_EQ(p.discont, k == 0);
            EXPECT_EQ(p.frame_pts, want.origin + k * kSecond / want.fps);
            EXPECT_EQ(p.frame_duration, kSecond / want.fps);
            EXPECT_EQ(p.pts, want.origin + fed * kSecond / want.rate);
            EXPECT_EQ(p.pts + p.duration,
                      want.origin + (fed + words[next].size()) * kSecond / want.rate);
            for (size_t i = 0; i < words[next].size(); ++i, ++fed) {
                const uint32_t audio =
                    fed < want.arrived ? static_cast<uint32_t>(want.first + fed + 1) : 0;
                ASSERT_EQ(words[next][i], audio) << "audio frame " << fed << " of the stretch";
            }
            // Its piece ends where the frame after it starts, plus a window.
            EXPECT_EQ(fed, cadence.DrawableAfter(k));
        }
    }
    EXPECT_EQ(next, pieces.size()) << "pieces beyond the stretches";
}

INSTANTIATE_TEST_SUITE_P(Cases, Slicing, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<SlicerCase> &info) {
                             return std::string(info.param.name);
                         });

// The element adds to the base class's latency of one window the frame's share a frame also
// waits for: the longest any frame waits after its start is that share and the window.
TEST(Slicing, LatencyBeyondTheWindowIsTheLongestShare) {
    AudioSlicer slicer;
    EXPECT_EQ(slicer.LatencyBeyondWindow(), 0u);
    ASSERT_TRUE(slicer.Configure(8000, 25, 1, kBpf));
    EXPECT_EQ(slicer.LatencyBeyondWindow(), 40 * kMs);
    ASSERT_TRUE(slicer.Configure(44100, 30000, 1001, kBpf));  // 1471.47 audio frames a frame
    EXPECT_NEAR(slicer.LatencyBeyondWindow(), 1472.0 * kSecond / 44100, 1);
    // Refused formats change nothing.
    EXPECT_FALSE(slicer.Configure(8000, 8001, 1, kBpf));
    EXPECT_NEAR(slicer.LatencyBeyondWindow(), 1472.0 * kSecond / 44100, 1);
}

}  // namespace
