// The frame loop over a fake device: under a clock that steps one frame at a time play draws
// render's frames bit for bit; scripted actions pause, hide, mute, seek and quit, and the sound
// handed to the device follows every one of them exactly.
#include "host/play/play_session.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/loader/module_handle.h"
#include "host/media/audio_source.h"
#include "host/media/sample_blocks.h"
#include "tests/play/fake_backend.h"
#include "tests/play/play_test_support.h"

namespace corvantile::play_test {
namespace {

using host::AudioSource;
using host::play::PlayOptions;
using host::play::PlaySession;
using host::play::SessionConfig;
using host::play::SessionEnd;
using host::play::SessionStatus;

constexpr int kRate = 8000;
constexpr int kFps = 30;  // 266.67 audio frames a video frame: the floor matters
constexpr int kWidth = 160;
constexpr int kHeight = 120;
// A quit far past any test's end, so that a loop which never ends fails instead of hanging.
constexpr int64_t kGuardTurn = 100000;

// Something like music: two tones, a sweep and a little noise, within +-0.45.
std::vector<float> Music(int64_t frames) {
    std::vector<float> s(static_cast<size_t>(frames * 2));
    uint32_t noise = 12345;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        noise = noise * 1664525u + 1013904223u;
        const double n = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.05;
        s[static_cast<size_t>(2 * i)] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + n);
        s[static_cast<size_t>(2 * i + 1)] = static_cast<float>(
            0.25 * std::sin(2 * M_PI * (110 + 200 * t) * t) + 0.1 * std::sin(2 * M_PI * 330 * t));
    }
    return s;
}

PlayOptions Options(std::vector<std::string> args) {
    args.insert(args.begin(), "play");
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    PlayOptions o;
    std::string error;
    EXPECT_TRUE(
        host::play::ParsePlayOptions(static_cast<int>(argv.size()), argv.data(), &o, &error))
        << error;
    return o;
}

PlaySession::SourceOpener FileOpener(const std::string &path) {
    return [path](AudioSource *s, std::string *error) { return s->OpenFile(path, error); };
}

class PlaySessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(module_.Open(CORVANTILE_MODULE_PATH, &error)) << error;
    }

    TempDir dir_;
    host::ModuleHandle module_;
};

TEST_F(PlaySessionTest, SteppingClockDrawsRendersFramesBitForBit) {
    const std::string wav = dir_ / "music.wav";
    WriteWav(wav, Music(2 * kRate), 2, kRate, SF_FORMAT_PCM_16);
    Job render;
    render.args = {"render",   wav,
                   "--size",   "160x120",
                   "--fps",    std::to_string(kFps),
                   "-o",       "-",
                   "--plugin", CORVANTILE_MODULE_PATH};
    const Outcome r = RunHost(render);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t frame_bytes = size_t{kWidth} * kHeight * 4;
    ASSERT_EQ(r.out.size() % frame_bytes, 0u);
    const size_t frames = r.out.size() / frame_bytes;
    ASSERT_EQ(frames, 60u);

    // Play's own defaults (fade among them), only the size given, as render had.
    SessionConfig config = host::play::MakeSessionConfig(Options({wav, "--size", "160x120"}));
    config.frame_period_ns = 1000000000 / kFps;
    FakeBackend backend(FakeBackend::Device::kStepping, kRate, 2, 256, kWidth, kHeight);
    backend.step_start = [](int64_t k) { return k * kRate / kFps; };
    backend.script[kGuardTurn] = {PlayAction::kQuit};
    PlaySession session(config, *module_.record(), &backend);
    SessionEnd end = SessionEnd::kQuit;
    std::string error;
    ASSERT_TRUE(session.PlaySource(FileOpener(wav), &end, &error)) << error;
    EXPECT_EQ(end, SessionEnd::kEndOfInput);

    ASSERT_EQ(backend.presented.size(), frames);
    for (size_t k = 0; k < frames; ++k)
        ASSERT_EQ(
            std::memcmp(backend.presented[k].data(), r.out.data() + k * frame_bytes, frame_bytes),
            0)
            << "frame " << k << " differs from render's";

    // And the device was handed the decoded file, then silence.
    const std::vector<float> decoded = DecodeAudio(wav);
    ASSERT_GE(backend.played.size(), decoded.size());
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), backend.played.begin()));
    EXPECT_TRUE(std::all_of(backend.played.begin() + static_cast<ptrdiff_t>(decoded.size()),
                            backend.played.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(session.stats().underruns, 0);
    EXPECT_EQ(session.stats().dropped, 0);
}

// A module that keeps the blocks it is handed, to see which audio each frame was drawn from.
std::vector<SampleBlock> g_blocks;
uint32_t KeepNothing() {
    return 1;
}
int32_t KeepBlock(uint32_t *, int32_t, int32_t, int32_t, const SampleBlock *block) {
    g_blocks.push_back(*block);
    return 1;
}

TEST_F(PlaySessionTest, OffsetMovesThePictureNotTheEnd) {
    const std::string wav = dir_ / "music.wav";
    const int64_t length = 2 * kRate;
    WriteWav(wav, Music(length), 2, kRate, SF_FORMAT_PCM_16);
    ModuleRecord keeper{};
    keeper.prepare = KeepNothing;
    keeper.render = KeepBlock;
    for (int64_t offset_ms : {-100, 250}) {
        g_blocks.clear();
        SessionConfig config = host::play::MakeSessionConfig(
            Options({wav, "--size", "160x120", "--av-offset", std::to_string(offset_ms)}));
        FakeBackend backend(FakeBackend::Device::kStepping, kRate, 2, 256, kWidth, kHeight);
        backend.step_start = [](int64_t k) { return k * kRate / kFps; };
        backend.script[kGuardTurn] = {PlayAction::kQuit};
        PlaySession session(config, keeper, &backend);
        SessionEnd end = SessionEnd::kQuit;
        std::string error;
        ASSERT_TRUE(session.PlaySource(FileOpener(wav), &end, &error)) << error;
        // The sound decides the end: as many frames as without an offset.
        ASSERT_EQ(g_blocks.size(), 60u) << offset_ms;
        AudioSource want;
        ASSERT_TRUE(want.OpenFile(wav, &error));
        const int64_t shift = offset_ms * kRate / 1000;
        for (size_t k = 0; k < g_blocks.size(); ++k) {
            const int64_t at =
                std::clamp<int64_t>(static_cast<int64_t>(k) * kRate / kFps + shift, 0, length);
            SampleBlock expected;
            ASSERT_TRUE(want.FillBlock(at, &expected, &error));
            ASSERT_EQ(std::memcmp(&expected, &g_blocks[k], sizeof expected), 0)
                << "offset " << offset_ms << " ms, frame " << k << " not drawn from frame " << at;
        }
    }
}

// The input frame each played frame came from (tagged samples are unique per stereo frame);
// -1 for silence.
class Tags {
  public:
    explicit Tags(const std::vector<float> &samples) {
        for (size_t i = 0; i + 1 < samples.size(); i += 2)
            index_[{samples[i], samples[i + 1]}] = static_cast<int64_t>(i / 2);
    }
    int64_t At(const std::vector<float> &played, size_t frame) const {
        const float a = played[2 * frame], b = played[2 * frame + 1];
        if (a == 0.0f && b == 0.0f) return -1;
        auto it = index_.find({a, b});
        return it == index_.end() ? -2 : it->second;
    }

  private:
    std::map<std::pair<float, float>, int64_t> index_;
};

TEST_F(PlaySessionTest, ScriptedActionsDriveSoundAndPicture) {
    const std::string wav = dir_ / "tagged.wav";
    const int64_t length = 20 * kRate;
    const std::vector<float> samples = TaggedSamples(length, 2);
    WriteWav(wav, samples, 2, kRate, SF_FORMAT_PCM_16);

    SessionConfig config = host::play::MakeSessionConfig(Options({wav, "--size", "160x120"}));
    config.frame_period_ns = 20000000;  // 50 frames a second, 160 audio frames each
    FakeBackend backend(FakeBackend::Device::kRealTime, kRate, 2, 256, kWidth, kHeight);
    using A = PlayAction;
    backend.script = {{5, {A::kHidden}},
                      {10, {A::kShown}},
                      {15, {A::kTogglePause}},
                      {17, {A::kSeekBack}},
                      {20, {A::kTogglePause}},
                      {25, {A::kToggleMute}},
                      {28, {A::kToggleMute}},
                      {30, {A::kSeekForward}},
                      {35, {A::kSeekBack}},
                      {38, {A::kSeekBack}},
                      {41, {A::kSeekForward}},
                      {44, {A::kRestart}},
                      {48, {A::kSeekForward, A::kSeekForward, A::kSeekForward, A::kSeekForward}},
                      {kGuardTurn, {A::kQuit}}};
    PlaySession session(config, *module_.record(), &backend);
    std::vector<SessionStatus> turns;
    std::vector<size_t> played_at;  // frames played by the end of each turn
    session.on_turn = [&](const SessionStatus &s) {
        turns.push_back(s);
        played_at.push_back(backend.played.size() / 2);
    };
    SessionEnd end = SessionEnd::kQuit;
    std::string error;
    ASSERT_TRUE(session.PlaySource(FileOpener(wav), &end, &error)) << error;

    // Seeking four times 5 s on from 0 runs past the 20 s: the end, on that turn.
    EXPECT_EQ(end, SessionEnd::kEndOfInput);
    ASSERT_EQ(turns.size(), 48u);
    int64_t drawn = 0;
    for (size_t t = 0; t < turns.size(); ++t) {
        // A seek while paused shows the one frame where it landed.
        const bool idle = (t >= 5 && t < 10) || (t >= 15 && t < 20 && t != 17);
        EXPECT_EQ(turns[t].drew, !idle) << "turn " << t;
        drawn += turns[t].drew ? 1 : 0;
        // Nothing to draw: the loop sleeps, it does not spin.
        if (idle) {
            EXPECT_GE(backend.waits[t], 50000000) << "turn " << t;
        }
    }
    EXPECT_EQ(static_cast<int64_t>(backend.presented.size()), drawn);
    EXPECT_EQ(session.stats().shown, drawn);

    // Hidden, the sound plays on; paused, it stands still, seeks or not, and the device takes
    // nothing.
    EXPECT_GT(turns[9].position, turns[5].position + 3 * 160);
    EXPECT_EQ(turns[16].position, turns[15].position);
    EXPECT_GT(turns[15].position, turns[14].position);  // held where the key was pressed
    EXPECT_EQ(turns[17].position, 0);                   // 5 s back from under 5 s: the start
    for (size_t t = 17; t < 20; ++t) EXPECT_EQ(turns[t].position, turns[17].position) << t;
    EXPECT_EQ(played_at[19], played_at[15]);
    EXPECT_TRUE(turns[18].paused);
    EXPECT_LE(turns[21].position - turns[19].position, 2 * 160);

    // Each seek lands 5 s from where the sound was heard, clamped to the start, and the sound
    // handed to the device goes on from exactly there.
    ASSERT_EQ(backend.restarts.size(), 6u + 4u);
    const size_t seeks[] = {17, 30, 35, 38, 41, 44};
    const Tags tags(samples);
    for (size_t i = 0; i < 6; ++i) {
        const size_t t = seeks[i];
        ASSERT_LT(backend.restarts[i], backend.restarts[i + 1])
            << "nothing played after turn " << t;
        EXPECT_EQ(tags.At(backend.played, backend.restarts[i]), turns[t].position) << "turn " << t;
    }
    const int64_t jump = turns[30].position - turns[29].position;
    EXPECT_GE(jump, 5 * kRate);
    EXPECT_LE(jump, 5 * kRate + 2 * 160);
    EXPECT_EQ(turns[38].position, 0);
    EXPECT_EQ(turns[44].position, 0);

    // Between seeks every played frame follows the one before: nothing dropped, repeated or
    // reordered; muted frames are silent and still take their place in the stream.
    size_t silent = 0;
    size_t segment_end = backend.restarts[0];
    int64_t expected = 0;
    for (size_t f = 0, next_restart = 0; f < backend.played.size() / 2; ++f) {
        if (next_restart < backend.restarts.size() && f == backend.restarts[next_restart]) {
            expected = tags.At(backend.played, f);
            ++next_restart;
            segment_end = next_restart < backend.restarts.size() ? backend.restarts[next_restart]
                                                                 : backend.played.size() / 2;
        }
        const int64_t got = tags.At(backend.played, f);
        if (got == -1 && expected < length && f >= played_at[24] && f < played_at[28]) {
            ++silent;
        } else if (expected < length) {
            ASSERT_EQ(got, expected)
                << "played frame " << f << " (segment ends at " << segment_end << ")";
        }
        ++expected;
    }
    EXPECT_GT(silent, 160u);  // the three muted turns
    EXPECT_EQ(session.stats().underruns, 0);
}

TEST_F(PlaySessionTest, QuitEndsAtOnce) {
    const std::string wav = dir_ / "music.wav";
    WriteWav(wav, Music(2 * kRate), 2, kRate, SF_FORMAT_PCM_16);
    SessionConfig config = host::play::MakeSessionConfig(Options({wav, "--size", "160x120"}));
    FakeBackend backend(FakeBackend::Device::kRealTime, kRate, 2, 256, kWidth, kHeight);
    backend.script = {{3, {PlayAction::kQuit}}};
    PlaySession session(config, *module_.record(), &backend);
    SessionEnd end = SessionEnd::kEndOfInput;
    std::string error;
    ASSERT_TRUE(session.PlaySource(FileOpener(wav), &end, &error)) << error;
    EXPECT_EQ(end, SessionEnd::kQuit);
    EXPECT_EQ(backend.presented.size(), 3u);
}

TEST_F(PlaySessionTest, WithoutSoundTheWallClockPacesThePicture) {
    const std::string wav = dir_ / "music.wav";
    const int64_t length = kRate / 2;
    WriteWav(wav, Music(length), 2, kRate, SF_FORMAT_PCM_16);
    SessionConfig config = host::play::MakeSessionConfig(Options({wav, "--no-audio"}));
    config.frame_period_ns = 20000000;
    FakeBackend backend(FakeBackend::Device::kNone, kRate, 2, 256, 640, 480);
    backend.script = {{5, {PlayAction::kTogglePause}},
                      {8, {PlayAction::kTogglePause}},
                      {kGuardTurn, {PlayAction::kQuit}}};
    PlaySession session(config, *module_.record(), &backend);
    std::vector<SessionStatus> turns;
    session.on_turn = [&](const SessionStatus &s) { turns.push_back(s); };
    SessionEnd end = SessionEnd::kQuit;
    std::string error;
    ASSERT_TRUE(session.PlaySource(FileOpener(wav), &end, &error)) << error;
    EXPECT_EQ(end, SessionEnd::kEndOfInput);
    // 20 ms a frame is 160 audio frames; the pause holds the clock where the key was pressed.
    EXPECT_EQ(turns[4].position - turns[3].position, 160);
    EXPECT_EQ(turns[5].position - turns[4].position, 160);
    EXPECT_EQ(turns[7].position, turns[5].position);
    EXPECT_EQ(turns[10].position - turns[9].position, 160);
    // The last frame drawn lies within a frame of the end.
    EXPECT_GE(turns.back().position, length - 160);
    EXPECT_LT(turns.back().position, length);
}

TEST_F(PlaySessionTest, CaptureLooksBackByTheDevicesDelayNeverAhead) {
    // Three seconds recorded before the first turn; the block drawn must start where the
    // device's delay and the offset put it, never less than a whole block before the newest.
    constexpr int64_t kRecorded = 3 * kRate;
    const std::vector<float> recorded = TaggedSamples(kRecorded, 2);
    const struct {
        int64_t look_back;
        const char *offset_ms;
        int64_t first;
    } cases[] = {
        {0, "0", kRecorded - 512},                  // no delay reported: the newest block
        {100, "0", kRecorded - 512},                // less than a block: still a whole one
        {2000, "0", kRecorded - 2000},              // the frame being heard now
        {2000, "-10", kRecorded - 2000 - 80},       // and the user's correction on top
        {9 * kRate, "0", kRecorded - 512 - kRate},  // a second at most
    };
    for (const auto &c : cases) {
        host::play::FrameRing ring;
        ring.Reset(2, kRecorded);
        ring.Write(recorded.data(), kRecorded);
        FakeBackend backend(FakeBackend::Device::kNone, kRate, 2, 256, kWidth, kHeight);
        const int64_t look_back = c.look_back;
        backend.capture_device = {&ring, kRate,  2,
                                  256,   "test", [look_back](int64_t) { return look_back; }};
        backend.script = {{1, {PlayAction::kQuit}}};
        SessionConfig config = host::play::MakeSessionConfig(
            Options({"--capture", "--size", "160x120", "--av-offset", c.offset_ms}));
        PlaySession session(config, *module_.record(), &backend);
        SampleBlock drawn{}, expected{};
        host::FillSampleBlock(recorded.data() + 2 * c.first, host::kBlockFrames, 2, &expected);
        session.on_turn = [&](const SessionStatus &s) {
            if (s.block != nullptr) drawn = *s.block;
        };
        SessionEnd end = SessionEnd::kEndOfInput;
        std::string error;
        ASSERT_TRUE(session.PlayCapture(&end, &error)) << error;
        EXPECT_EQ(std::memcmp(drawn.samples, expected.samples, sizeof drawn.samples), 0)
            << "look back " << c.look_back << ", offset " << c.offset_ms;
    }
}

}  // namespace
}  // namespace corvantile::play_test
