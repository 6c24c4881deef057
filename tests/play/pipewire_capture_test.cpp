// play's PipeWire capture in this process, against a private daemon per test: the frames the
// session draws from what PipeWire delivers, block by block, next to render's rule over the
// signal that was played. The window is SDL's dummy driver, as in the other headless tests.
#include "host/play/pipewire_capture.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/loader/module_handle.h"
#include "host/media/demo_signal.h"
#include "host/media/sample_blocks.h"
#include "host/play/play_session.h"
#include "host/play/sdl_backend.h"
#include "tests/play/pipewire_daemon.h"
#include "tests/play/play_test_support.h"

namespace corvantile::play_test {
namespace {

using host::play::PipeWireCapture;
using host::play::PlaySession;
using host::play::SdlBackend;
using host::play::SessionConfig;
using host::play::SessionEnd;
using host::play::SessionStatus;

constexpr int kSize = 160 * 120;
constexpr int64_t kSecond = 1000000000;

// A signal as the blocks carry it (signed 8-bit, by render's rule), indexed by its first few
// frames, to trace a captured block to the place it was played from.
class SignalIndex {
  public:
    explicit SignalIndex(const std::vector<float> &s) : samples_(s) {
        const int64_t frames = static_cast<int64_t>(s.size() / 2);
        for (int64_t f = 0; f < frames; ++f) {
            bytes_.push_back(static_cast<char>(host::SampleToByte(s[static_cast<size_t>(2 * f)])));
            bytes_.push_back(
                static_cast<char>(host::SampleToByte(s[static_cast<size_t>(2 * f + 1)])));
        }
        for (int64_t f = 0; f + host::kBlockFrames <= frames; ++f)
            starts_[bytes_.substr(static_cast<size_t>(2 * f), 2 * kKey)].push_back(f);
    }
    // A frame of the signal where a block equal to the block starts, or -1 when none does.
    int64_t Find(const SampleBlock &block) const {
        std::string played;
        for (int k = 0; k < host::kBlockFrames; ++k) {
            played.push_back(static_cast<char>(block.samples[0][k]));
            played.push_back(static_cast<char>(block.samples[1][k]));
        }
        const auto it = starts_.find(played.substr(0, 2 * kKey));
        if (it == starts_.end()) return -1;
        for (const int64_t f : it->second)
            if (bytes_.compare(static_cast<size_t>(2 * f), played.size(), played) == 0) return f;
        return -1;
    }
    const float *at(int64_t frame) const { return samples_.data() + 2 * frame; }

  private:
    static constexpr int kKey = 8;
    const std::vector<float> &samples_;
    std::string bytes_;  // left, right, frame after frame
    std::map<std::string, std::vector<int64_t>> starts_;
};

bool Silent(const SampleBlock &block) {
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < host::kBlockFrames; ++k)
            if (block.samples[c][k] != 0) return false;
    return true;
}

class PipeWireCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        std::string error;
        ASSERT_TRUE(module_.Open(CORVANTILE_MODULE_PATH, &error)) << error;
    }
    void TearDown() override { module_.Close(); }

    // The daemon's environment for this process, where the capture connects from.
    static void UseDaemon(const PipeWireDaemon &daemon) {
        for (const std::string &e : daemon.Env()) {
            const size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }

    // Runs the capture's session over SDL's dummy window until `done` says so (or 8 s pass).
    void RunSession(PipeWireCapture *capture,
                    const std::function<bool(const SessionStatus &)> &done) {
        SdlBackend backend;
        std::string error;
        ASSERT_TRUE(backend.Start({}, &error)) << error;
        ASSERT_TRUE(backend.OpenWindow(160, 120, false, "test", &error)) << error;
        backend.UseCapture(capture->device());
        std::vector<std::string> args = {"play", "--capture", "--clear", "--size", "160x120"};
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        host::play::PlayOptions o;
        ASSERT_TRUE(
            host::play::ParsePlayOptions(static_cast<int>(argv.size()), argv.data(), &o, &error));
        SessionConfig config = host::play::MakeSessionConfig(o);
        config.frame_period_ns = kSecond / 60;
        PlaySession session(config, *module_.record(), &backend);
        int64_t start = -1;
        session.on_turn = [&](const SessionStatus &s) {
            if (start < 0) start = s.now_ns;
            if (done(s) || s.now_ns - start > 8 * kSecond) {
                SDL_Event e{};
                e.type = SDL_QUIT;
                SDL_PushEvent(&e);
            }
        };
        SessionEnd end = SessionEnd::kEndOfInput;
        ASSERT_TRUE(session.PlayCapture(&end, &error)) << error;
    }

    // The frame render draws for the block at `frame` of a signal, on a cleared frame.
    std::vector<uint32_t> RenderFrame(const SignalIndex &signal, int64_t frame) {
        SampleBlock block;
        host::FillSampleBlock(signal.at(frame), host::kBlockFrames, 2, &block);
        std::vector<uint32_t> out(kSize, 0u);
        module_.record()->render(out.data(), 160, 120, 160, &block);
        return out;
    }

    TempDir dir_;
    host::ModuleHandle module_;
};

TEST_F(PipeWireCaptureTest, TheDemoThroughANullSinkDrawsRendersFrames) {
    PipeWireDaemon daemon(dir_.path(), {"speakers"}, host::kDemoRate);
    std::string error;
    ASSERT_TRUE(daemon.Start(&error)) << error;
    ASSERT_TRUE(daemon.SetDefaultSink("speakers"));
    UseDaemon(daemon);
    const std::vector<float> demo = host::SynthesizeDemo();
    WriteWav(dir_ / "demo.wav", demo, 2, host::kDemoRate, SF_FORMAT_FLOAT);
    const SignalIndex signal(demo);

    PipeWireCapture capture;
    ASSERT_TRUE(capture.Connect(&error)) << error;
    ASSERT_TRUE(capture.Open({"system", false, stderr}, &error)) << error;
    EXPECT_EQ(capture.device().rate, host::kDemoRate);
    ASSERT_GT(daemon.Play(dir_ / "demo.wav", "demo", "speakers"), 0);

    int whole = 0, wrong = 0;
    RunSession(&capture, [&](const SessionStatus &s) {
        // A block that starts in the silence before the demo is not one captured whole.
        if (!s.drew || (s.block->samples[0][0] == 0 && s.block->samples[1][0] == 0)) return false;
        const int64_t at = signal.Find(*s.block);
        if (at < 0 || RenderFrame(signal, at) != std::vector<uint32_t>(s.frame, s.frame + kSize)) {
            ++wrong;
        } else {
            ++whole;
        }
        // Stop well before the demo's end, where PipeWire drops the last partial cycle.
        return whole >= 60 || at > 5 * host::kDemoRate;
    });
    EXPECT_GE(whole, 60);
    EXPECT_EQ(wrong, 0) << "frames not drawn from the demo as it was played, in order";
}

TEST_F(PipeWireCaptureTest, AnApplicationsSoundAloneThenFadingWhenItGoes) {
    PipeWireDaemon daemon(dir_.path(), {"speakers"}, 48000);
    std::string error;
    ASSERT_TRUE(daemon.Start(&error)) << error;
    ASSERT_TRUE(daemon.SetDefaultSink("speakers"));
    UseDaemon(daemon);
    // Two players into one sink: a mix of the two is in neither's signal.
    const std::vector<float> alpha = TaggedSamples(10 * 48000, 2);
    std::vector<float> beta(static_cast<size_t>(2 * 20 * 48000));
    for (size_t i = 0; i < beta.size(); ++i)
        beta[i] = (i % 96 < 48 ? 0.25f : -0.25f) + (i & 1) * 0.125f;
    WriteWav(dir_ / "alpha.wav", alpha, 2, 48000, SF_FORMAT_FLOAT);
    WriteWav(dir_ / "beta.wav", beta, 2, 48000, SF_FORMAT_FLOAT);
    const SignalIndex signal(alpha);
    ASSERT_GT(daemon.Play(dir_ / "beta.wav", "beta", "speakers"), 0);

    PipeWireCapture capture;
    ASSERT_TRUE(capture.Connect(&error)) << error;
    ASSERT_TRUE(capture.Open({"app:alpha", true, stderr}, &error)) << error;
    // alpha's stream opens after play's: play must find it and follow.
    const pid_t player = daemon.Play(dir_ / "alpha.wav", "alpha", "speakers");
    ASSERT_GT(player, 0);

    int whole = 0, wrong = 0, silent_after = 0;
    bool stopped = false;
    RunSession(&capture, [&](const SessionStatus &s) {
        if (!s.drew) return false;
        if (stopped) {
            silent_after += Silent(*s.block) ? 1 : 0;
            return silent_after >= 10;
        }
        if (s.block->samples[0][0] == 0 && s.block->samples[1][0] == 0) return false;
        if (signal.Find(*s.block) >= 0)
            ++whole;
        else
            ++wrong;
        if (whole == 30) {
            // alpha goes: play keeps drawing, from silence, so the picture fades.
            daemon.StopPlayer(player);
            stopped = true;
        }
        return false;
    });
    EXPECT_GE(whole, 30);
    EXPECT_EQ(wrong, 0) << "blocks with sound that is not alpha's alone";
    EXPECT_GE(silent_after, 10) << "no silent frames once alpha had gone";
}

}  // namespace
}  // namespace corvantile::play_test
