// The player over SDL itself, headless: the dummy video driver, the disk audio driver writing
// what it plays to a file and reading what it records from one. Keys go in through SDL's own
// event queue, so their translation is tested along with what they do to the real device.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/loader/module_handle.h"
#include "host/media/sample_blocks.h"
#include "host/play/play_session.h"
#include "host/play/sdl_backend.h"
#include "tests/play/play_test_support.h"

namespace corvantile::play_test {
namespace {

using host::play::PlaySession;
using host::play::SdlBackend;
using host::play::SessionConfig;
using host::play::SessionEnd;
using host::play::SessionStatus;

constexpr int kRate = 8000;

host::play::PlayOptions Options(std::vector<std::string> args) {
    args.insert(args.begin(), "play");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    host::play::PlayOptions o;
    std::string error;
    EXPECT_TRUE(
        host::play::ParsePlayOptions(static_cast<int>(argv.size()), argv.data(), &o, &error))
        << error;
    return o;
}

void PressKey(SDL_Keycode key) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    SDL_PushEvent(&e);
}

class PlaySdlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir_ / "played.raw").c_str(), 1);
        setenv("SDL_DISKAUDIOFILEIN", (dir_ / "recorded.raw").c_str(), 1);
        std::string error;
        ASSERT_TRUE(module_.Open(CORVANTILE_MODULE_PATH, &error)) << error;
    }

    TempDir dir_;
    host::ModuleHandle module_;
};

// A run of consecutive input frames in what the device played.
struct PlayedRun {
    int64_t first = 0;   // input frame the run starts at
    int64_t frames = 0;  // input frames in it
    int64_t silent = 0;  // silent frames inside it (a pause)
};

TEST_F(PlaySdlTest, KeysPauseSeekAndQuitTheDevicesStream) {
    const std::string wav = dir_ / "tagged.wav";
    const int64_t length = 20 * kRate;
    const std::vector<float> samples = TaggedSamples(length, 2);
    WriteWav(wav, samples, 2, kRate, SF_FORMAT_PCM_16);

    auto backend = std::make_unique<SdlBackend>();
    std::string error;
    ASSERT_TRUE(backend->Start({}, &error)) << error;
    ASSERT_TRUE(backend->OpenWindow(160, 120, false, "test", &error)) << error;
    ASSERT_TRUE(backend->OpenPlayback(kRate, 2, &error)) << error;
    SessionConfig config = host::play::MakeSessionConfig(Options({wav, "--size", "160x120"}));
    config.frame_period_ns = backend->FramePeriodNs(50);
    EXPECT_EQ(config.frame_period_ns, 20000000);

    // Ten frames, space, 300 ms paused, space, ten frames, right, ten frames, home, ten
    // frames, q.
    PlaySession session(config, *module_.record(), backend.get());
    int step = 0;
    int64_t mark_shown = 0, paused_at = 0, seek_target = -1;
    bool seek_pending = false;
    std::vector<int64_t> paused_positions;
    session.on_turn = [&](const SessionStatus &s) {
        if (seek_pending) {
            seek_target = s.position;
            seek_pending = false;
        }
        if (s.paused) paused_positions.push_back(s.position);
        switch (step) {
            case 0:
                if (s.shown < 10) return;
                PressKey(SDLK_SPACE);
                paused_at = s.now_ns;
                break;
            case 1:
                if (s.now_ns - paused_at < 300000000) return;
                PressKey(SDLK_SPACE);
                break;
            case 2:
            case 3:
            case 4:
                if (s.paused || s.shown < mark_shown + 10) return;
                PressKey(step == 2 ? SDLK_RIGHT : step == 3 ? SDLK_HOME : SDLK_q);
                seek_pending = step == 2;
                break;
            default: return;
        }
        mark_shown = s.shown;
        ++step;
    };
    SessionEnd end = SessionEnd::kEndOfInput;
    ASSERT_TRUE(session.PlaySource(
        [&](host::AudioSource *a, std::string *why) { return a->OpenFile(wav, why); }, &end,
        &error))
        << error;
    EXPECT_EQ(end, SessionEnd::kQuit);
    ASSERT_EQ(step, 5);
    ASSERT_FALSE(paused_positions.empty());
    for (int64_t p : paused_positions) EXPECT_EQ(p, paused_positions.front());
    ASSERT_GT(seek_target, 5 * kRate);

    backend.reset();  // closes the device, which finishes the file

    // What the device played, traced back to the input frame by frame.
    std::map<std::pair<float, float>, int64_t> index;
    for (int64_t i = 0; i < length; ++i)
        index[{samples[static_cast<size_t>(2 * i)], samples[static_cast<size_t>(2 * i + 1)]}] = i;
    const std::vector<float> played = ReadFloats(dir_ / "played.raw");
    std::vector<PlayedRun> runs;
    int64_t next = -1;
    for (size_t f = 0; f + 1 < played.size(); f += 2) {
        if (played[f] == 0.0f && played[f + 1] == 0.0f) {
            // SDL plays silence from opening the device until the session starts it.
            if (!runs.empty()) ++runs.back().silent;
            continue;
        }
        auto it = index.find({played[f], played[f + 1]});
        ASSERT_NE(it, index.end()) << "played frame " << f / 2 << " is not from the input";
        if (it->second != next) runs.push_back({it->second, 0, 0});
        ++runs.back().frames;
        next = it->second + 1;
    }
    // From the start across the pause without a frame lost, then from exactly where the seek
    // put the picture, then from the start again.
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].first, 0);
    EXPECT_GE(runs[0].silent, kRate / 5);  // 300 ms paused, SDL playing silence
    EXPECT_EQ(runs[1].first, seek_target);
    EXPECT_EQ(runs[1].silent, 0);
    EXPECT_EQ(runs[2].first, 0);
    EXPECT_EQ(session.stats().underruns, 0);
}

TEST_F(PlaySdlTest, CaptureDrawsWhatTheDeviceRecords) {
    // Three seconds at 48 kHz as the disk driver's input: each channel steps through its own
    // cycle of 8-bit levels (251 and 241 long), so that every 512-frame window draws its own
    // picture and a block taken from the wrong place or channel shows.
    constexpr int64_t kFrames = 3 * 48000;
    std::vector<float> recorded(static_cast<size_t>(2 * kFrames));
    for (int64_t i = 0; i < kFrames; ++i) {
        recorded[static_cast<size_t>(2 * i)] = static_cast<float>(i * 37 % 251 - 120) / 256.0f;
        recorded[static_cast<size_t>(2 * i + 1)] = static_cast<float>(i * 41 % 241 - 120) / 256.0f;
    }
    {
        std::ofstream out(dir_ / "recorded.raw", std::ios::binary);
        out.write(reinterpret_cast<const char *>(recorded.data()),
                  static_cast<std::streamsize>(recorded.size() * sizeof(float)));
    }

    SdlBackend backend;
    std::string error;
    ASSERT_TRUE(backend.Start({}, &error)) << error;
    ASSERT_TRUE(backend.OpenWindow(160, 120, false, "test", &error)) << error;
    ASSERT_TRUE(backend.OpenCapture("", &error)) << error;
    EXPECT_EQ(backend.capture_device().rate, 48000);
    // 10 ms back: the block ends 480 frames before the newest recorded.
    SessionConfig config = host::play::MakeSessionConfig(
        Options({"--capture", "--clear", "--size", "160x120", "--av-offset", "-10"}));
    config.frame_period_ns = backend.FramePeriodNs(0);
    PlaySession session(config, *module_.record(), &backend);
    int checked = 0, matched = 0;
    session.on_turn = [&](const SessionStatus &s) {
        // Once there is enough, each frame drawn must be the picture of the block that ends
        // 480 frames before the newest recorded, drawn on a cleared frame.
        if (!s.drew || s.position < 4096 || s.position > kFrames) return;
        SampleBlock block;
        const int64_t first = s.position - host::kBlockFrames - 480;
        host::FillSampleBlock(recorded.data() + 2 * first, host::kBlockFrames, 2, &block);
        std::vector<uint32_t> expected(160 * 120, 0u);
        module_.record()->render(expected.data(), 160, 120, 160, &block);
        matched += std::equal(expected.begin(), expected.end(), s.frame) ? 1 : 0;
        if (++checked == 10) PressKey(SDLK_ESCAPE);
    };
    SessionEnd end = SessionEnd::kEndOfInput;
    ASSERT_TRUE(session.PlayCapture(&end, &error)) << error;
    EXPECT_EQ(end, SessionEnd::kQuit);
    ASSERT_EQ(checked, 10);
    EXPECT_EQ(matched, 10) << "frames not drawn from the recorded samples where they should be";
}

}  // namespace
}  // namespace corvantile::play_test
