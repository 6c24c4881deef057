// The player hit by what real players meet mid-run, over SDL itself (the dummy window, the disk
// audio driver): the whole process stopped and resumed, a storm of seeks from the keys, and a
// capture whose input starves for seconds and then comes back.
#include <SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/loader/module_handle.h"
#include "host/media/audio_source.h"
#include "host/media/frame_treatment.h"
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
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int64_t kPeriodNs = 20000000;  // 50 frames a second
constexpr int64_t kStoppedMs = 2000;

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

void SleepMs(int64_t ms) {
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000 * 1000000)};
    while (nanosleep(&t, &t) != 0) {
    }
}

// Stops this whole process (every thread, SDL's audio thread with them) for `ms` milliseconds
// from now, as a debugger or a suspended laptop does, from a child that then continues it. The
// child uses only calls safe after fork in a process with threads. Returns the child's id.
pid_t StopThisProcessFor(int64_t ms) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        kill(parent, SIGSTOP);
        SleepMs(ms);
        kill(parent, SIGCONT);
        _exit(0);
    }
    return child;
}

class PlayFaultsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", (dir_ / "played.raw").c_str(), 1);
        setenv("SDL_DISKAUDIOFILEIN", (dir_ / "recorded.raw").c_str(), 1);
        std::string error;
        ASSERT_TRUE(module_.Open(CORVANTILE_MODULE_PATH, &error)) << error;
    }
    void TearDown() override { module_.Close(); }

    // The module's picture of the block at `first` of the file, on a black frame (read by a
    // reader of its own, which only goes forward).
    std::vector<uint32_t> Picture(const std::string &path, int64_t first) {
        if (first < reader_at_) reader_.reset();
        if (!reader_) {
            reader_ = std::make_unique<host::AudioSource>();
            std::string error;
            EXPECT_TRUE(reader_->OpenFile(path, &error)) << error;
        }
        reader_at_ = first;
        SampleBlock block;
        std::string error;
        EXPECT_TRUE(reader_->FillBlock(first, &block, &error)) << error;
        std::vector<uint32_t> frame(size_t{kWidth} * kHeight, 0u);
        module_.record()->render(frame.data(), kWidth, kHeight, kWidth, &block);
        return frame;
    }

    TempDir dir_;
    host::ModuleHandle module_;
    std::unique_ptr<host::AudioSource> reader_;
    int64_t reader_at_ = 0;
};

struct Drawn {
    int64_t now_ns;
    int64_t position;
    bool matches;  // the frame is the module's picture of the block at `position`
};

// Stopped for 2 s and continued: the sound goes on from where it stood, the picture goes on with
// it. "No burst" as the frames show it: the first frame after the stop is the block heard
// then (within one device buffer and one frame of where the sound stood), the frames after it
// keep their pace (no more than one a period) and each is the block of its time, and the
// slots the stop ran past are counted as dropped.
TEST_F(PlayFaultsTest, StoppedAndContinuedTheFramesResyncToTheSoundWithoutABurst) {
    const std::string wav = dir_ / "tagged.wav";
    const int64_t length = 12 * kRate;
    const std::vector<float> samples = TaggedSamples(length, 2);
    WriteWav(wav, samples, 2, kRate, SF_FORMAT_PCM_16);
    std::string error;

    auto backend = std::make_unique<SdlBackend>();
    ASSERT_TRUE(backend->Start({}, &error)) << error;
    ASSERT_TRUE(backend->OpenWindow(kWidth, kHeight, false, "test", &error)) << error;
    ASSERT_TRUE(backend->OpenPlayback(kRate, 2, &error)) << error;
    const int64_t buffer = backend->playback_buffer();
    SessionConfig config =
        host::play::MakeSessionConfig(Options({wav, "--size", "160x120", "--clear"}));
    config.frame_period_ns = kPeriodNs;
    PlaySession session(config, *module_.record(), backend.get());
    std::vector<Drawn> drawn;
    pid_t stopper = -1;
    session.on_turn = [&](const SessionStatus &s) {
        if (!s.drew) return;
        const std::vector<uint32_t> want = Picture(wav, s.position);
        drawn.push_back({s.now_ns, s.position, std::equal(want.begin(), want.end(), s.frame)});
        if (s.shown == 25) stopper = StopThisProcessFor(kStoppedMs);
        if (s.shown == 150) PressKey(SDLK_q);
    };
    SessionEnd end = SessionEnd::kEndOfInput;
    ASSERT_TRUE(session.PlaySource(
        [&](host::AudioSource *a, std::string *why) { return a->OpenFile(wav, why); }, &end,
        &error))
        << error;
    ASSERT_GT(stopper, 0);
    waitpid(stopper, nullptr, 0);
    EXPECT_EQ(end, SessionEnd::kQuit);
    backend.reset();

    // The stop: the one gap of more than a second between two frames.
    size_t resumed = 0;
    for (size_t i = 1; i < drawn.size(); ++i)
        if (drawn[i].now_ns - drawn[i - 1].now_ns > 1000000000) {
            EXPECT_EQ(resumed, 0u) << "a second gap at frame " << i;
            resumed = i;
        }
    ASSERT_GT(resumed, 0u) << "the process was never stopped";
    ASSERT_GE(drawn.size(), resumed + 50);
    EXPECT_GE(drawn[resumed].now_ns - drawn[resumed - 1].now_ns, kStoppedMs * 1000000);
    const int64_t frame_share = kRate * kPeriodNs / 1000000000;
    EXPECT_GE(drawn[resumed].position, drawn[resumed - 1].position);
    EXPECT_LE(drawn[resumed].position, drawn[resumed - 1].position + buffer + frame_share)
        << "the picture jumped ahead of the sound by the stopped seconds";
    for (size_t i = 0; i < drawn.size(); ++i)
        EXPECT_TRUE(drawn[i].matches) << "frame " << i << " is not the block of its time";
    // Pace after the stop: in the first half second no more frames than its slots.
    int burst = 0;
    for (size_t i = resumed; i < drawn.size(); ++i)
        if (drawn[i].now_ns - drawn[resumed].now_ns < 500000000) ++burst;
    EXPECT_LE(burst, 500000000 / kPeriodNs + 1) << "frames drawn in a burst after the stop";
    const int64_t slots = kStoppedMs * 1000000 / kPeriodNs;
    EXPECT_GE(session.stats().dropped, slots - 5);

    // And the sound went on from where it stood: the input, frame after frame, nothing lost.
    std::map<std::pair<float, float>, int64_t> index;
    for (int64_t i = 0; i < length; ++i)
        index[{samples[static_cast<size_t>(2 * i)], samples[static_cast<size_t>(2 * i + 1)]}] = i;
    const std::vector<float> played = ReadFloats(dir_ / "played.raw");
    int64_t next = -1;
    for (size_t f = 0; f + 1 < played.size(); f += 2) {
        if (played[f] == 0.0f && played[f + 1] == 0.0f) continue;  // before the start
        auto it = index.find({played[f], played[f + 1]});
        ASSERT_NE(it, index.end()) << "played frame " << f / 2 << " is not from the input";
        if (next >= 0) {
            ASSERT_EQ(it->second, next) << "played frame " << f / 2;
        }
        next = it->second + 1;
    }
    EXPECT_GT(next, drawn.back().position);
}

// Moves the pointer over the window, an event in SDL's queue every 2 ms, until `moving` is false.
std::thread MovePointer(const std::atomic<bool> *moving) {
    return std::thread([moving] {
        for (int n = 0; *moving; ++n) {
            SDL_Event e{};
            e.type = SDL_MOUSEMOTION;
            e.motion.x = n % kWidth;
            e.motion.y = n % kHeight;
            SDL_PushEvent(&e);
            SleepMs(2);
        }
    });
}

// 60 frames take their 59 periods, less the half period the second comes early (the player
// starts drawing half a period before each slot), and none comes hard on the one before.
void ExpectFramesKeepTheirSlots(const std::vector<int64_t> &drawn_ns) {
    ASSERT_GE(drawn_ns.size(), 60u);
    EXPECT_GE(drawn_ns[59] - drawn_ns[0], 58 * kPeriodNs);
    for (size_t i = 1; i < drawn_ns.size(); ++i)
        EXPECT_GE(drawn_ns[i] - drawn_ns[i - 1], kPeriodNs / 4) << "frame " << i;
}

// Events that are not the player's (the pointer moved over the window, five hundred a second)
// wake the loop early; the frames keep their pace all the same, never more than --fps asks.
TEST_F(PlayFaultsTest, EventsBetweenFramesDrawNoFrameBeforeItsSlot) {
    const std::string wav = dir_ / "music.wav";
    WriteWav(wav, TaggedSamples(10 * kRate, 2), 2, kRate, SF_FORMAT_PCM_16);
    std::string error;
    auto backend = std::make_unique<SdlBackend>();
    ASSERT_TRUE(backend->Start({}, &error)) << error;
    ASSERT_TRUE(backend->OpenWindow(kWidth, kHeight, false, "test", &error)) << error;
    ASSERT_TRUE(backend->OpenPlayback(kRate, 2, &error)) << error;
    SessionConfig config = host::play::MakeSessionConfig(Options({wav, "--size", "160x120"}));
    config.frame_period_ns = kPeriodNs;
    PlaySession session(config, *module_.record(), backend.get());
    std::vector<int64_t> drawn_ns;
    std::atomic<bool> moving{true};
    std::thread pointer = MovePointer(&moving);
    session.on_turn = [&](const SessionStatus &s) {
        if (s.drew) drawn_ns.push_back(s.now_ns);
        if (drawn_ns.size() == 60) PressKey(SDLK_q);
    };
    SessionEnd end = SessionEnd::kEndOfInput;
    const bool played = session.PlaySource(
        [&](host::AudioSource *a, std::string *why) { return a->OpenFile(wav, why); }, &end,
        &error);
    moving = false;
    pointer.join();
    backend.reset();
    ASSERT_TRUE(played) << error;
    ExpectFramesKeepTheirSlots(drawn_ns);
}

// 200 seeks from the keys as fast as the loop takes them, four a frame, left, right and Home:
// every frame drawn, during the storm and after it, is the block of its time, and the sound
// after the last seek plays on from where the picture landed.
TEST_F(PlayFaultsTest, SeekStormFromTheKeysKeepsEveryFrameTheBlockOfItsTime) {
    const std::string wav = dir_ / "tagged.wav";
    const int64_t length = 60 * kRate;
    const std::vector<float> samples = TaggedSamples(length, 2);
    WriteWav(wav, samples, 2, kRate, SF_FORMAT_PCM_16);
    std::string error;

    auto backend = std::make_unique<SdlBackend>();
    ASSERT_TRUE(backend->Start({}, &error)) << error;
    ASSERT_TRUE(backend->OpenWindow(kWidth, kHeight, false, "test", &error)) << error;
    ASSERT_TRUE(backend->OpenPlayback(kRate, 2, &error)) << error;
    const int64_t backend_buffer = backend->playback_buffer();
    SessionConfig config =
        host::play::MakeSessionConfig(Options({wav, "--size", "160x120", "--clear"}));
    config.frame_period_ns = kPeriodNs;
    PlaySession session(config, *module_.record(), backend.get());
    // Back and forth, 10 s on and 10 s back in turns of four keys, and Home every 50 keys.
    const SDL_Keycode pattern[] = {SDLK_RIGHT, SDLK_RIGHT, SDLK_LEFT,  SDLK_RIGHT,
                                   SDLK_LEFT,  SDLK_LEFT,  SDLK_RIGHT, SDLK_LEFT};
    int keys = 0;
    std::vector<Drawn> drawn;
    size_t storm_end = 0;
    int64_t after = 0;
    session.on_turn = [&](const SessionStatus &s) {
        if (s.drew) {
            const std::vector<uint32_t> want = Picture(wav, s.position);
            drawn.push_back({s.now_ns, s.position, std::equal(want.begin(), want.end(), s.frame)});
        }
        if (s.shown < 5 || !s.drew) return;  // four keys a frame drawn
        if (keys < 200) {
            for (int i = 0; i < 4; ++i, ++keys)
                PressKey(keys % 50 == 49 ? SDLK_HOME : pattern[keys % 8]);
            if (keys == 200) storm_end = drawn.size();
        } else if (++after == 40) {
            PressKey(SDLK_q);
        }
    };
    SessionEnd end = SessionEnd::kEndOfInput;
    ASSERT_TRUE(session.PlaySource(
        [&](host::AudioSource *a, std::string *why) { return a->OpenFile(wav, why); }, &end,
        &error))
        << error;
    EXPECT_EQ(end, SessionEnd::kQuit);
    backend.reset();

    ASSERT_EQ(keys, 200);
    ASSERT_GT(drawn.size(), storm_end + 30);
    int64_t jumps = 0;
    for (size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_TRUE(drawn[i].matches) << "frame " << i << " at audio frame " << drawn[i].position
                                      << " is not the block of its time";
        if (i > 0 && std::abs(drawn[i].position - drawn[i - 1].position) >= kRate) ++jumps;
    }
    // The seeks landed: each frame of the storm is 10 s from the one before.
    EXPECT_GE(jumps, 45);
    // After the storm the picture moves on at the pace of the sound.
    for (size_t i = storm_end + 2; i < drawn.size(); ++i) {
        EXPECT_GE(drawn[i].position, drawn[i - 1].position) << "frame " << i;
        EXPECT_LE(drawn[i].position, drawn[i - 1].position + kRate / 5) << "frame " << i;
    }

    // The sound after the last seek is the input from where the picture stood.
    std::map<std::pair<float, float>, int64_t> index;
    for (int64_t i = 0; i < length; ++i)
        index[{samples[static_cast<size_t>(2 * i)], samples[static_cast<size_t>(2 * i + 1)]}] = i;
    const std::vector<float> played = ReadFloats(dir_ / "played.raw");
    ASSERT_GE(played.size(), 2u);
    auto last = index.find({played[played.size() - 2], played.back()});
    ASSERT_NE(last, index.end()) << "the last frame played is not from the input";
    // A device that ran dry meanwhile (a loaded machine) played silence, which takes no frame of
    // the input: it is stepped over.
    int64_t run = 1;
    for (size_t f = played.size() - 4; run < 2 * kRate && f + 3 < played.size(); f -= 2) {
        auto it = index.find({played[f], played[f + 1]});
        if (it != index.end() && it->second == last->second - run) {
            ++run;
            continue;
        }
        if (played[f] == 0.0f && played[f + 1] == 0.0f) continue;
        ASSERT_NE(it, index.end()) << "played frame " << f / 2 << " is not from the input";
        break;
    }
    // The last stretch of sound began where the first frame after the storm stood, and the
    // picture kept with it to the end.
    const int64_t landed = last->second - run + 1;
    EXPECT_GE(drawn[storm_end].position, landed);
    EXPECT_LE(drawn[storm_end].position, landed + backend_buffer + kRate * kPeriodNs / 1000000000);
    EXPECT_GE(last->second, drawn.back().position);
}

// What a capture records at 48 kHz: each channel steps through its own cycle of levels, so that
// every 512-frame window draws its own picture.
std::vector<float> Recording(int64_t frames) {
    std::vector<float> recorded(static_cast<size_t>(2 * frames));
    for (int64_t i = 0; i < frames; ++i) {
        recorded[static_cast<size_t>(2 * i)] = static_cast<float>(i * 37 % 251 - 120) / 256.0f;
        recorded[static_cast<size_t>(2 * i + 1)] = static_cast<float>(i * 41 % 241 - 120) / 256.0f;
    }
    return recorded;
}

// The capture reads a pipe that delivers a second, stops for 2.5 s, then delivers again. The
// player keeps drawing at its pace throughout. While nothing arrives each frame is the last one
// treated and nothing more (no trace drawn again and again, no garbage), so the afterglow fades
// to black; once sound arrives again each frame draws the newest block onto the treated last.
TEST_F(PlayFaultsTest, CaptureThatStarvesFadesToBlackAndCarriesOnWhenSoundReturns) {
    constexpr int64_t kRecordRate = 48000;
    constexpr int64_t kStarvedMs = 2500;
    const std::vector<float> recorded = Recording(4 * kRecordRate);
    const std::string fifo = dir_ / "recorded.raw";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<int64_t> written{0};
    std::atomic<int64_t> starved_from{-1}, starved_to{-1};
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);  // waits for SDL to open it
        if (fd < 0) return;
        auto write_frames = [&](int64_t first, int64_t count) {
            const char *at = reinterpret_cast<const char *>(recorded.data() + 2 * first);
            size_t left = static_cast<size_t>(count) * 2 * sizeof(float);
            while (left > 0) {
                const ssize_t n = write(fd, at, left);
                if (n <= 0) return;
                at += n;
                left -= static_cast<size_t>(n);
            }
            written += count;
        };
        // In 20 ms pieces at the pace of the sound, as a source would deliver it.
        auto deliver = [&](int64_t first, int64_t count) {
            for (int64_t f = first; f < first + count; f += kRecordRate / 50) {
                write_frames(f, std::min(kRecordRate / 50, first + count - f));
                SleepMs(20);
            }
        };
        deliver(0, kRecordRate);
        starved_from = SDL_GetTicks64();
        SleepMs(kStarvedMs);
        starved_to = SDL_GetTicks64();
        deliver(kRecordRate, 3 * kRecordRate);
        close(fd);
    });

    SdlBackend backend;
    std::string error;
    ASSERT_TRUE(backend.Start({}, &error)) << error;
    ASSERT_TRUE(backend.OpenWindow(kWidth, kHeight, false, "test", &error)) << error;
    ASSERT_TRUE(backend.OpenCapture("", &error)) << error;
    ASSERT_EQ(backend.capture_device().rate, kRecordRate);
    SessionConfig config =
        host::play::MakeSessionConfig(Options({"--capture", "--size", "160x120"}));
    config.frame_period_ns = kPeriodNs;
    PlaySession session(config, *module_.record(), &backend);

    const size_t pixels = size_t{kWidth} * kHeight;
    std::vector<uint32_t> last(pixels, 0u);
    int64_t last_position = -1, last_arrival = 0;
    int faded = 0, drawn_fresh = 0, starving_frames = 0, resumed_frames = 0;
    bool black = false, quit = false;
    std::vector<std::string> faults;
    session.on_turn = [&](const SessionStatus &s) {
        if (!s.drew) return;
        const int64_t now_ms = static_cast<int64_t>(SDL_GetTicks64());
        if (s.position != last_position) last_arrival = now_ms;
        // What the frame may be: the last treated (nothing new to draw), or that with the newest
        // block drawn on it.
        std::vector<uint32_t> treated = last;
        if (s.shown > 1) host::TreatFrame(config.treatment, treated.data(), pixels);
        std::vector<uint32_t> fresh = treated;
        if (s.position >= host::kBlockFrames) {
            SampleBlock block;
            host::FillSampleBlock(recorded.data() + 2 * (s.position - host::kBlockFrames),
                                  host::kBlockFrames, 2, &block);
            module_.record()->render(fresh.data(), kWidth, kHeight, kWidth, &block);
        }
        const bool is_treated = std::equal(treated.begin(), treated.end(), s.frame);
        const bool is_fresh = std::equal(fresh.begin(), fresh.end(), s.frame);
        const bool long_starved = now_ms - last_arrival > 500;
        const bool in_stall = starved_from >= 0 && starved_to < 0;
        if (in_stall) ++starving_frames;
        if (starved_to >= 0 && s.position > kRecordRate + host::kBlockFrames) ++resumed_frames;
        if (s.position >= host::kBlockFrames) {
            if (long_starved && !is_treated)
                faults.push_back("frame " + std::to_string(s.shown) +
                                 ": drawn though nothing arrived for " +
                                 std::to_string(now_ms - last_arrival) + " ms");
            if (s.position != last_position && !is_fresh)
                faults.push_back("frame " + std::to_string(s.shown) +
                                 ": not the newest block on the treated last frame");
            if (!is_treated && !is_fresh)
                faults.push_back("frame " + std::to_string(s.shown) + ": garbage");
        }
        faded += is_treated && !is_fresh ? 1 : 0;
        drawn_fresh += is_fresh && !is_treated ? 1 : 0;
        if (in_stall && std::all_of(s.frame, s.frame + pixels, [](uint32_t p) { return p == 0; }))
            black = true;
        last.assign(s.frame, s.frame + pixels);
        last_position = s.position;
        if (!quit && resumed_frames >= 25) {
            PressKey(SDLK_q);
            quit = true;
        }
    };
    SessionEnd end = SessionEnd::kEndOfInput;
    ASSERT_TRUE(session.PlayCapture(&end, &error)) << error;
    writer.join();
    EXPECT_EQ(end, SessionEnd::kQuit);
    for (const std::string &f : faults) ADD_FAILURE() << f;
    // Drawing went on through the stall, at least at half its pace.
    EXPECT_GE(starving_frames, kStarvedMs * 1000000 / kPeriodNs / 2);
    EXPECT_TRUE(black) << "the afterglow never faded to black while the input starved";
    EXPECT_GE(faded, 10);
    EXPECT_GE(resumed_frames, 25) << "the picture did not carry on once sound returned";
    EXPECT_GE(drawn_fresh, 40);
}

// The same over a capture: a recording arriving in 20 ms pieces through SDL's disk driver.
TEST_F(PlayFaultsTest, EventsBetweenFramesDrawNoFrameBeforeItsSlotInACapture) {
    constexpr int64_t kRecordRate = 48000;
    const std::vector<float> recorded = Recording(10 * kRecordRate);
    const std::string fifo = dir_ / "recorded.raw";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> moving{true};
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);  // waits for SDL to open it
        if (fd < 0) return;
        const size_t piece = kRecordRate / 50 * 2 * sizeof(float);
        const char *at = reinterpret_cast<const char *>(recorded.data());
        for (size_t done = 0; moving && done + piece <= recorded.size() * sizeof(float);
             done += piece) {
            if (write(fd, at + done, piece) != static_cast<ssize_t>(piece)) break;
            SleepMs(20);
        }
        close(fd);
    });
    SdlBackend backend;
    std::string error;
    ASSERT_TRUE(backend.Start({}, &error)) << error;
    ASSERT_TRUE(backend.OpenWindow(kWidth, kHeight, false, "test", &error)) << error;
    ASSERT_TRUE(backend.OpenCapture("", &error)) << error;
    SessionConfig config =
        host::play::MakeSessionConfig(Options({"--capture", "--size", "160x120"}));
    config.frame_period_ns = kPeriodNs;
    PlaySession session(config, *module_.record(), &backend);
    std::vector<int64_t> drawn_ns;
    std::thread pointer = MovePointer(&moving);
    session.on_turn = [&](const SessionStatus &s) {
        if (s.drew) drawn_ns.push_back(s.now_ns);
        if (drawn_ns.size() == 60) PressKey(SDLK_q);
    };
    SessionEnd end = SessionEnd::kEndOfInput;
    const bool played = session.PlayCapture(&end, &error);
    moving = false;
    pointer.join();
    writer.join();
    ASSERT_TRUE(played) << error;
    ExpectFramesKeepTheirSlots(drawn_ns);
}

}  // namespace
}  // namespace corvantile::play_test
