// The still drawn in constant time against the full run it stands for: every frame from the
// first drawn after the treatment of the one before, bit for bit, on music with a little noise
// (every pixel closes within the window) and on a steady pure tone (the pixels it hits every
// frame never close and are replayed).
#include "host/render/still_frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "corvantile/module_abi.h"
#include "host/media/frame_treatment.h"
#include "host/media/sample_blocks.h"

namespace hostkit = corvantile::host;

namespace {

constexpr int kRate = 44100;
constexpr int kFps = 30;

enum class Signal { kMusic, kTone };

// Stereo at 44.1 kHz: three partials a side with a little noise, or one steady sine.
float Sample(Signal signal, int channel, int64_t i) {
    const double t = static_cast<double>(i) / kRate;
    if (signal == Signal::kTone)
        return static_cast<float>(0.3 * std::sin(2 * M_PI * 440 * t + channel));
    uint32_t h = static_cast<uint32_t>(i) * 2654435761u ^ static_cast<uint32_t>(channel) * 40503u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    const double noise = 0.02 * (static_cast<double>(h & 0xFFFF) / 65536.0 - 0.5);
    const double f = channel == 0 ? 110.0 : 130.8;
    return static_cast<float>(0.20 * std::sin(2 * M_PI * f * t + channel) +
                              0.12 * std::sin(2 * M_PI * f * 1.5 * t) +
                              0.08 * std::sin(2 * M_PI * f * 2.38 * t) + noise);
}

// Blocks made on demand, in any order; counts what was asked for.
class SignalFeed : public hostkit::BlockFeed {
  public:
    explicit SignalFeed(Signal s) : signal_(s) {}
    bool Block(int64_t k, SampleBlock *block, std::string *) override {
        const int64_t first = k * kRate / kFps;
        std::vector<float> frames(2 * hostkit::kBlockFrames);
        for (int64_t n = 0; n < hostkit::kBlockFrames; ++n)
            for (int c = 0; c < 2; ++c)
                frames[static_cast<size_t>(2 * n + c)] = Sample(signal_, c, first + n);
        hostkit::FillSampleBlock(frames.data(), hostkit::kBlockFrames, 2, block);
        ++asked_;
        return true;
    }
    int64_t asked_ = 0;

  private:
    Signal signal_;
};

// The module, linked in and reached through its record, prepared once.
RenderEntry Render() {
    static const RenderEntry render = [] {
        const ModuleRecord *record = QueryModule();
        record->prepare();
        return record->render;
    }();
    return render;
}

// The full run, as a player draws it.
std::vector<uint32_t> FullRun(Signal signal, int w, int h, const hostkit::FrameTreatment &t,
                              int64_t still) {
    SignalFeed feed(signal);
    std::vector<uint32_t> frame(static_cast<size_t>(w) * h, 0u);
    SampleBlock block;
    std::string error;
    for (int64_t k = 0; k <= still; ++k) {
        feed.Block(k, &block, &error);
        if (k > 0) hostkit::TreatFrame(t, frame.data(), frame.size());
        Render()(frame.data(), w, h, w, &block);
    }
    return frame;
}

class StillFrame : public ::testing::Test {};

TEST(OrBounds, MinOrAndMaxOrAreTheExtremesOverTheRange) {
    // Every range [lo, hi] and value c, against the least and greatest b | c found by trying
    // each b, grown one value at a time.
    for (int c = 0; c < 256; ++c)
        for (int lo = 0; lo < 256; ++lo) {
            int least = 255, greatest = 0;
            for (int hi = lo; hi < 256; ++hi) {
                least = std::min(least, hi | c);
                greatest = std::max(greatest, hi | c);
                const auto l = static_cast<uint8_t>(lo), h = static_cast<uint8_t>(hi),
                           cc = static_cast<uint8_t>(c);
                ASSERT_EQ(hostkit::MinOr(l, h, cc), least) << lo << ".." << hi << " | " << c;
                ASSERT_EQ(hostkit::MaxOr(l, h, cc), greatest) << lo << ".." << hi << " | " << c;
            }
        }
}

TEST(StillWindow, OutlastsTheFade) {
    EXPECT_EQ(hostkit::FadeSettleFrames(192), 17);   // 255, 191, 143, ... 1, 0
    EXPECT_EQ(hostkit::FadeSettleFrames(255), 255);  // one step a frame
    EXPECT_EQ(hostkit::FadeSettleFrames(1), 1);
    for (uint32_t keep : {1u, 64u, 192u, 255u})
        EXPECT_GT(hostkit::StillWindow(keep), hostkit::FadeSettleFrames(keep));
}

TEST_F(StillFrame, EqualsTheFullRun) {
    struct Case {
        const char *what;
        Signal signal;
        int w, h;
        hostkit::FrameTreatment treatment;
        int64_t still;
    };
    const hostkit::FrameTreatment clear = hostkit::kClearTreatment,
                                  persist = hostkit::kPersistTreatment;
    const hostkit::FrameTreatment fade = hostkit::FadeTreatment(hostkit::kDefaultFade);
    const int64_t window = hostkit::StillWindow(fade.keep);
    const Case cases[] = {
        {"music, before the window fits", Signal::kMusic, 320, 240, fade, window - 1},
        {"music, the window from frame 1", Signal::kMusic, 320, 240, fade, window},
        {"music, 10 s", Signal::kMusic, 640, 480, fade, 300},
        {"music, odd size", Signal::kMusic, 161, 97, fade, 211},
        {"music, fade 0.5", Signal::kMusic, 320, 240, hostkit::FadeTreatment(0.5), 150},
        {"music, fade 0.9", Signal::kMusic, 320, 240, hostkit::FadeTreatment(0.9), 250},
        {"tone, 10 s", Signal::kTone, 640, 480, fade, 300},
        {"tone, odd size", Signal::kTone, 161, 97, fade, 120},
        {"tone, fade 0.5", Signal::kTone, 320, 240, hostkit::FadeTreatment(0.5), 100},
        {"tone, fade 0.98", Signal::kTone, 320, 240, hostkit::FadeTreatment(0.98), 400},
        {"tone, clear", Signal::kTone, 320, 240, clear, 200},
        {"music, fade 0", Signal::kMusic, 320, 240, hostkit::FadeTreatment(0.0), 77},
        {"music, persist", Signal::kMusic, 320, 240, persist, 90},
        {"tone, fade 1", Signal::kTone, 320, 240, hostkit::FadeTreatment(1.0), 90},
    };
    for (const Case &c : cases)
        for (int threads : {1, 3}) {  // three stripes split the frame at odd places
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            hostkit::StillJob job;
            job.render = Render();
            job.width = c.w;
            job.height = c.h;
            job.treatment = c.treatment;
            job.still = c.still;
            job.threads = threads;
            SignalFeed feed(c.signal);
            std::vector<uint32_t> got(static_cast<size_t>(c.w) * c.h, 0xDEADBEEFu);
            hostkit::StillStats stats;
            std::string error;
            ASSERT_TRUE(hostkit::DrawStill(job, &feed, got.data(), &stats, &error)) << error;
            const std::vector<uint32_t> want = FullRun(c.signal, c.w, c.h, c.treatment, c.still);
            size_t lit = 0, wrong = 0;
            for (size_t i = 0; i < want.size(); ++i) {
                lit += want[i] != 0;
                wrong += got[i] != want[i];
            }
            EXPECT_EQ(wrong, 0u) << "of " << want.size() << " pixels";
            EXPECT_GT(lit, 200u);  // a drawn frame, not a blank one
            EXPECT_EQ(stats.drawn, feed.asked_);
        }
}

// Which course each case takes: a still's cost must not grow with the moment shown, except for
// the open pixels' replay, which is drawing alone.
TEST_F(StillFrame, WindowClosesMusicAndReplaysOnlyTheTonesOpenPixels) {
    const hostkit::FrameTreatment fade = hostkit::FadeTreatment(hostkit::kDefaultFade);
    const int64_t window = hostkit::StillWindow(fade.keep);
    auto run = [&](Signal s, const hostkit::FrameTreatment &t, int64_t still, int w = 640,
                   int h = 480) {
        hostkit::StillJob job;
        job.render = Render();
        job.width = w;
        job.height = h;
        job.treatment = t;
        job.still = still;
        SignalFeed feed(s);
        std::vector<uint32_t> frame(static_cast<size_t>(w) * h);
        hostkit::StillStats stats;
        std::string error;
        EXPECT_TRUE(hostkit::DrawStill(job, &feed, frame.data(), &stats, &error)) << error;
        return stats;
    };
    const hostkit::StillStats music = run(Signal::kMusic, fade, 1000);
    EXPECT_EQ(music.window, window);
    EXPECT_EQ(music.open_pixels, 0);
    EXPECT_EQ(music.drawn, window);  // 1001 frames shown by 42 drawn

    const hostkit::StillStats tone = run(Signal::kTone, fade, 1000);
    EXPECT_GT(tone.open_pixels, 0);
    EXPECT_LT(tone.open_pixels, 2000);  // the tone's ellipse, not the frame
    EXPECT_EQ(tone.replayed, 1001);
    EXPECT_EQ(tone.drawn, window + 1001);

    const hostkit::FrameTreatment clear = hostkit::kClearTreatment;
    EXPECT_EQ(run(Signal::kTone, clear, 1000).drawn, 1);
}

}  // namespace
