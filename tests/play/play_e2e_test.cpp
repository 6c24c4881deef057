// corvantile-host play end to end, headless: the built program with SDL's dummy window and its
// disk audio driver, which writes what it plays to a file. What it plays must be
// the decoded input exactly; bad input, a missing device and no display end with one line and
// status 2; signals end it cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/testkit/spawn.h"
#include "tests/play/play_test_support.h"

namespace corvantile::play_test {
namespace {

int Lines(const std::string &text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Frames of silence SDL plays before the stream starts, which the input does not begin with.
size_t LeadingSilence(const std::vector<float> &played, int channels) {
    size_t f = 0;
    while ((f + 1) * channels <= played.size() &&
           std::all_of(played.begin() + static_cast<ptrdiff_t>(f * channels),
                       played.begin() + static_cast<ptrdiff_t>((f + 1) * channels),
                       [](float v) { return v == 0.0f; }))
        ++f;
    return f;
}

struct FidelityCase {
    const char *name;
    int channels;
    int rate;
    int subtype;
    double seconds;
};

TEST(PlayE2e, ThePlayedAudioIsTheDecodedInput) {
    const FidelityCase cases[] = {
        {"stereo 44.1 kHz 16-bit", 2, 44100, SF_FORMAT_PCM_16, 1.5},
        {"mono 22.05 kHz float", 1, 22050, SF_FORMAT_FLOAT, 0.6},
        {"6 channels 8 kHz 24-bit", 6, 8000, SF_FORMAT_PCM_24, 0.5},
    };
    for (const FidelityCase &c : cases) {
        TempDir dir;
        const std::string wav = dir / "in.wav";
        const int64_t frames = static_cast<int64_t>(c.seconds * c.rate);
        WriteWav(wav, TaggedSamples(frames, c.channels), c.channels, c.rate, c.subtype);
        Job job;
        job.args = {"play", wav, "--stats"};
        job.env = HeadlessEnv(dir / "played.raw");
        const Outcome r = RunHost(job);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find("frames shown"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" 0 audio underruns"), std::string::npos) << r.err;

        const std::vector<float> decoded = DecodeAudio(wav);
        const std::vector<float> played = ReadFloats(dir / "played.raw");
        const size_t lead = LeadingSilence(played, c.channels) * c.channels;
        ASSERT_GE(played.size(), lead + decoded.size()) << c.name << ": audio missing at the end";
        // Sample for sample the input, then only silence: nothing dropped, repeated or moved.
        const auto first = played.begin() + static_cast<ptrdiff_t>(lead);
        const auto mismatch = std::mismatch(decoded.begin(), decoded.end(), first);
        EXPECT_EQ(mismatch.first, decoded.end())
            << c.name << ": sample " << (mismatch.first - decoded.begin()) << " differs";
        EXPECT_TRUE(std::all_of(first + static_cast<ptrdiff_t>(decoded.size()), played.end(),
                                [](float v) { return v == 0.0f; }))
            << c.name << ": more than the input was played";
    }
}

// Plays `input` headless to its end and checks that what the device played is `decoded` exactly:
// nothing dropped, repeated or moved, and nothing after it but silence.
void ExpectPlayedExactly(const std::string &input, const std::vector<float> &decoded, int channels,
                         const TempDir &dir, const std::string &name) {
    Job job;
    job.args = {"play", input};
    job.env = HeadlessEnv(dir / "played.raw");
    const Outcome r = RunHost(job, 20);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    const std::vector<float> played = ReadFloats(dir / "played.raw");
    const size_t lead = LeadingSilence(played, channels) * static_cast<size_t>(channels);
    ASSERT_GE(played.size(), lead + decoded.size()) << name << ": audio missing at the end";
    const auto first = played.begin() + static_cast<ptrdiff_t>(lead);
    const auto mismatch = std::mismatch(decoded.begin(), decoded.end(), first);
    EXPECT_EQ(mismatch.first, decoded.end())
        << name << ": sample " << (mismatch.first - decoded.begin()) << " differs";
    EXPECT_TRUE(std::all_of(first + static_cast<ptrdiff_t>(decoded.size()), played.end(),
                            [](float v) { return v == 0.0f; }))
        << name << ": more than the input was played";
}

std::string Ffmpeg(std::vector<std::string> args) {
    host::SpawnSpec spec;
    spec.argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    const host::SpawnResult r = host::Spawn(spec);
    return r.error.empty() && r.status == 0 ? "" : "ffmpeg failed: " + r.error + r.err;
}

// What libsndfile does not read plays through ffmpeg's decoder: every sample as ffmpeg's own
// program decodes it, in order, to the end.
TEST(PlayE2e, AnM4aPlaysEveryFrameInOrder) {
    TempDir dir;
    WriteWav(dir / "in.wav", TaggedSamples(44100, 2), 2, 44100, SF_FORMAT_PCM_16);
    ASSERT_EQ(Ffmpeg({"-i", dir / "in.wav", "-c:a", "aac", dir / "in.m4a"}), "");
    ASSERT_EQ(Ffmpeg({"-i", dir / "in.m4a", "-c:a", "pcm_f32le", dir / "decoded.wav"}), "");
    const std::vector<float> decoded = DecodeAudio(dir / "decoded.wav");
    ASSERT_GT(decoded.size(), 80000u);
    ExpectPlayedExactly(dir / "in.m4a", decoded, 2, dir, "m4a");
}

// A file cut off part way plays what decodes of it and ends there, never hanging on a length
// that is unknown.
TEST(PlayE2e, ACutOffOggOrOpusEndsWhereItsAudioDoes) {
    for (const int subtype : {SF_FORMAT_VORBIS, SF_FORMAT_OPUS}) {
        TempDir dir;
        const int rate = subtype == SF_FORMAT_OPUS ? 48000 : 22050;
        WriteWav(dir / "whole.ogg", TaggedSamples(rate * 3 / 2, 2), 2, rate,
                 SF_FORMAT_OGG | subtype);
        const std::string bytes = ReadFile(dir / "whole.ogg");
        for (const int percent : {50, 90}) {
            const std::string name = std::string(subtype == SF_FORMAT_OPUS ? "Opus" : "Vorbis") +
                                     " cut at " + std::to_string(percent) + " %";
            SCOPED_TRACE(name);
            std::ofstream(dir / "cut.ogg", std::ios::binary)
                << bytes.substr(0, bytes.size() * percent / 100);
            // What decodes: libsndfile's, or where it refuses the cut file, ffmpeg's; where
            // neither finds audio, a refusal.
            std::string reference = dir / "cut.ogg";
            SF_INFO info{};
            if (SNDFILE *f = sf_open(reference.c_str(), SFM_READ, &info)) {
                sf_close(f);
            } else {
                reference = dir / "decoded.wav";
                if (!Ffmpeg({"-i", dir / "cut.ogg", "-c:a", "pcm_f32le", reference}).empty()) {
                    Job job;
                    job.args = {"play", dir / "cut.ogg"};
                    job.env = HeadlessEnv(dir / "played.raw");
                    const Outcome r = RunHost(job, 20);
                    EXPECT_EQ(r.status, 2) << name << ": " << r.err;
                    EXPECT_EQ(Lines(r.err), 1) << name << ": " << r.err;
                    continue;
                }
            }
            const std::vector<float> decoded = DecodeAudio(reference);
            ASSERT_GT(decoded.size(), 0u) << name;
            ASSERT_LT(decoded.size(), static_cast<size_t>(rate * 3)) << name;
            ExpectPlayedExactly(dir / "cut.ogg", decoded, 2, dir, name);
        }
    }
}

TEST(PlayE2e, LoopPlaysTheInputBackToBack) {
    TempDir dir;
    const std::string wav = dir / "in.wav";
    const int64_t frames = 4000;  // half a second at 8 kHz
    WriteWav(wav, TaggedSamples(frames, 2), 2, 8000, SF_FORMAT_PCM_16);
    Job job;
    job.args = {"play", wav, "--loop"};
    job.env = HeadlessEnv(dir / "played.raw");
    Child child(job);
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    kill(child.pid(), SIGTERM);
    const Outcome r = child.Wait();
    EXPECT_EQ(r.signal, SIGTERM) << r.err;

    const std::vector<float> decoded = DecodeAudio(wav);
    const std::vector<float> played = ReadFloats(dir / "played.raw");
    const size_t lead = LeadingSilence(played, 2) * 2;
    ASSERT_GE(played.size(), lead + 2 * decoded.size()) << "not looped twice in 1.6 s";
    // Every sample from the first on is the input's, round and round; the last copy may stop
    // anywhere.
    for (size_t i = lead; i < played.size(); ++i)
        ASSERT_EQ(played[i], decoded[(i - lead) % decoded.size()]) << "sample " << i - lead;
}

struct ErrorCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char *says;
};

TEST(PlayE2e, BadInputOrNoDeviceIsOneLineAndStatus2) {
    TempDir dir;
    const std::string wav = dir / "in.wav";
    WriteWav(wav, TaggedSamples(800, 2), 2, 8000, SF_FORMAT_PCM_16);
    const std::string text = dir / "notes.txt";
    std::ofstream(text) << "not audio\n";
    const std::string m4a = dir / "notes.m4a";
    std::ofstream(m4a) << "not audio either\n";
    const ErrorCase cases[] = {
        {"missing file", {dir / "missing.wav"}, {}, "cannot open"},
        {"not audio", {text}, {}, "as audio"},
        {"text named .m4a", {m4a}, {}, "libsndfile: Format not recognised; ffmpeg: moov atom"},
        {"bad option", {wav, "--size", "12"}, {}, "--size: expected WIDTHxHEIGHT"},
        {"not a module", {wav, "--plugin", text}, {}, "notes.txt"},
        {"module cut short", {wav, "--plugin", CORVANTILE_TRUNCATED_MODULE}, {}, "cut short"},
        {"no audio device", {wav}, {"SDL_AUDIODRIVER=nosuch"}, "no audio device"},
        {"no display", {wav}, {"SDL_VIDEODRIVER=", "DISPLAY=", "WAYLAND_DISPLAY="}, "no display"},
        {"no X display", {wav}, {"SDL_VIDEODRIVER=x11", "DISPLAY="}, "no display"},
        {"no such capture device", {"--capture", "nosuch"}, {}, "no capture device 'nosuch'"},
        {"system capture needs a sound server", {"--capture", "system"}, {}, "pulseaudio"},
    };
    for (const ErrorCase &c : cases) {
        Job job;
        job.args = {"play"};
        job.args.insert(job.args.end(), c.args.begin(), c.args.end());
        job.env = c.env;  // the first of a name wins
        for (const std::string &e : HeadlessEnv(dir / "played.raw")) job.env.push_back(e);
        job.cwd = dir.path();
        const Outcome r = RunHost(job);
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_EQ(Lines(r.err), 1) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("corvantile-host play: ", 0), 0u) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
    }
}

TEST(PlayE2e, NoAudioPlaysWithoutADevice) {
    TempDir dir;
    const std::string wav = dir / "in.wav";
    WriteWav(wav, TaggedSamples(2400, 2), 2, 8000, SF_FORMAT_PCM_16);
    Job job;
    job.args = {"play", wav, "--no-audio", "--stats"};
    job.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=nosuch"};
    const Outcome r = RunHost(job);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("no sound device (--no-audio)"), std::string::npos) << r.err;
}

TEST(PlayE2e, SignalsQuitCleanlyAndEndByTheSignal) {
    for (int sig : {SIGINT, SIGTERM}) {
        TempDir dir;
        Job job;
        job.args = {"play", "--stats"};  // the 8 s demo
        job.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
        Child child(job);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        kill(child.pid(), sig);
        const Outcome r = child.Wait(20);
        EXPECT_EQ(r.signal, sig) << r.err;
        // The stats print on the way out: the loop ended as q ends it, not cut short.
        EXPECT_NE(r.err.find("frames shown"), std::string::npos) << r.err;
    }
}

// A module that crashes or never returns: as in render, status 2 and one line after a crash; after
// a first signal 2 s of grace, then one line and the end by that signal. Nothing is left in the
// working folder or in TMPDIR.
TEST(PlayE2e, CrashingOrHangingModuleEndsWithOneLine) {
    struct Case {
        const char *module;
        int signal;  // 0: none sent
        const char *says;
    } cases[] = {
        {CORVANTILE_FAULTY_RENDER_SEGV_MODULE, 0, "the module crashed in render: SIGSEGV"},
        {CORVANTILE_FAULTY_PREPARE_SEGV_MODULE, 0, "the module crashed in prepare: SIGSEGV"},
        {CORVANTILE_FAULTY_RENDER_HANG_MODULE, SIGINT,
         "the module did not return from render within 2 s of SIGINT"},
        {CORVANTILE_FAULTY_RENDER_HANG_MODULE, SIGTERM,
         "the module did not return from render within 2 s of SIGTERM"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.says);
        TempDir dir;
        std::filesystem::create_directory(dir / "work");
        std::filesystem::create_directory(dir / "tmp");
        Job job;
        job.args = {"play", "--plugin", c.module};  // the 8 s demo
        job.env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "TMPDIR=" + dir / "tmp",
                   "CORVANTILE_FAULT_MARK=" + dir / "hanging"};
        job.cwd = dir / "work";
        Child child(job);
        double seconds = 0;
        if (c.signal != 0) {
            // The fifth frame hangs, and the module says so: the signal must find it hanging,
            // not still playing (a loaded machine can take a second to get there).
            for (int i = 0; i < 2000 && !std::filesystem::exists(dir / "hanging"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(std::filesystem::exists(dir / "hanging"));
            const auto asked = std::chrono::steady_clock::now();
            kill(child.pid(), c.signal);
            const Outcome r = child.Wait(20);
            seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
            EXPECT_EQ(r.signal, c.signal) << r.err;
            EXPECT_EQ(r.err, std::string("corvantile-host play: ") + c.says + "\n");
            EXPECT_GE(seconds, 2.0);
            EXPECT_LT(seconds, 10.0);
        } else {
            const Outcome r = child.Wait(20);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(r.err, std::string("corvantile-host play: ") + c.says + "\n");
        }
        EXPECT_TRUE(std::filesystem::is_empty(dir / "work"));
        EXPECT_TRUE(std::filesystem::is_empty(dir / "tmp"));
    }
}

TEST(PlayE2e, ListsDevices) {
    TempDir dir;
    Job job;
    job.args = {"play", "--list-devices"};
    job.env = HeadlessEnv(dir / "played.raw");
    const Outcome r = RunHost(job);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("audio driver: disk\nplayback devices:\n  "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\ncapture devices:\n  "), std::string::npos) << r.out;
}

}  // namespace
}  // namespace corvantile::play_test
