// The Corvantile source in OBS's core, headless: obs_harness runs libobs under Xvfb with Mesa's
// software renderer and the built plug-in, feeds it a WAV through a test audio source and
// records what the source emits and what OBS composes. What the source draws is held, bit for
// bit, to what `corvantile-host render` draws from the audio OBS handed over (the capture
// callback's, in OBS's rate and speaker layout), and its stamps to that audio's timestamps.
#include <gtest/gtest.h>
#include <media-io/video-io.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/media/frame_treatment.h"
#include "host/testkit/spawn.h"
#include "tests/obs/afterglow_frames.h"
#include "tests/obs/obs_harness_files.h"

namespace fs = std::filesystem;
using corvantile::host::FrameTreatment;
using corvantile::obs_test::EndOf;
using corvantile::obs_test::FirstStampedFrom;
using corvantile::obs_test::Frame;
using corvantile::obs_test::Piece;

namespace {

constexpr uint32_t kBgrx = VIDEO_FORMAT_BGRX;
constexpr uint32_t kBgra = VIDEO_FORMAT_BGRA;

// --- Xvfb for the whole run -------------------------------------------------------------------

std::string g_display;
int g_xvfb = -1;
std::string g_tmp;

class XvfbEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        corvantile::host::SpawnSpec spec;
        spec.argv = {XVFB_PROGRAM, "-displayfd", "1",         "-screen",
                     "0",          "64x64x24",   "-nolisten", "tcp"};
        int out = -1, err = -1;
        std::string error;
        g_xvfb = corvantile::host::StartSpawned(spec, &out, &err, &error);
        ASSERT_GT(g_xvfb, 0) << error;
        std::string number;
        char c;
        while (read(out, &c, 1) == 1 && c != '\n') number += c;
        close(out);
        close(err);
        ASSERT_FALSE(number.empty()) << "Xvfb gave no display number";
        g_display = ":" + number;
        char dir[] = "/tmp/corvantile-obs-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        g_tmp = dir;
    }
    void TearDown() override {
        if (g_xvfb > 0) {
            kill(g_xvfb, SIGTERM);
            waitpid(g_xvfb, nullptr, 0);
        }
        if (!g_tmp.empty()) fs::remove_all(g_tmp);
    }
};
const auto *const g_env = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

std::string Dir(const std::string &name) {
    const std::string dir = g_tmp + "/" + name;
    fs::create_directories(dir);
    return dir;
}

// --- audio ----------------------------------------------------------------------------------

void WriteWav(const std::string &path, const std::vector<float> &samples, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);  // past full scale stays, to saturate
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    ASSERT_EQ(sf_writef_float(f, samples.data(), frames), frames);
    sf_close(f);
}

// `seconds` of two unlike channels at 48 kHz: a sweep swelling past full scale, and a tone under
// noise; or silence.
std::string TestWav(const std::string &dir, double seconds, bool silent) {
    const int rate = 48000;
    std::vector<float> v;
    const int64_t n = std::llround(seconds * rate);
    uint32_t noise = 2024;
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        noise = noise * 1664525u + 1013904223u;
        const double swell = 0.2 + 1.1 * t / seconds;
        const double left = swell * std::sin(2 * M_PI * (60 + 90 * t) * t);
        const double right =
            0.5 * std::sin(2 * M_PI * 150 * t + 1) + ((noise >> 24) - 128.0) / 2048.0;
        v.push_back(silent ? 0.0f : static_cast<float>(left));
        v.push_back(silent ? 0.0f : static_cast<float>(right));
    }
    const std::string path = dir + "/in.wav";
    WriteWav(path, v, rate, 2);
    return path;
}

// --- the harness and render -------------------------------------------------------------------

struct HarnessRun {
    std::string dir;
    corvantile::host::SpawnResult result;
    std::vector<Piece> audio;
    std::vector<Frame> emitted, composed;
    std::string log;
    uint32_t rate = 0;
};

std::string ReadText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

HarnessRun RunHarness(const std::string &dir, std::vector<std::string> args,
                      bool valgrind = false) {
    HarnessRun run;
    run.dir = dir;
    corvantile::host::SpawnSpec spec;
    if (valgrind)
        spec.argv = {VALGRIND_PROGRAM,
                     "--leak-check=full",
                     "--show-leak-kinds=definite",
                     "--errors-for-leak-kinds=definite",
                     "--num-callers=40",
                     "--log-file=" + dir + "/valgrind.txt"};
    spec.argv.insert(spec.argv.end(), {OBS_HARNESS, "--plugin", OBS_PLUGIN, "--data",
                                       OBS_PLUGIN_DATA, "--out", dir});
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env = {"DISPLAY=" + g_display, "LIBGL_ALWAYS_SOFTWARE=1", "HOME=" + dir};
    run.result = corvantile::host::Spawn(spec);
    run.audio = corvantile::obs_test::ReadPieces(dir + "/audio.bin");
    run.emitted = corvantile::obs_test::ReadFrames(dir + "/emitted.bin");
    run.composed = corvantile::obs_test::ReadFrames(dir + "/composed.bin");
    run.log = ReadText(dir + "/log.txt");
    return run;
}

std::string Settings(int width, int height, const std::string &more) {
    return "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
           ",\"module\":\"" CORVANTILE_MODULE_PATH "\"" + (more.empty() ? "" : "," + more) + "}";
}

// The frames render draws from `pieces` (one stretch) at `fps`, with `treatment` (render's
// option, or none for its default), as words 0x00RRGGBB.
std::vector<std::vector<uint32_t>> RenderFrames(const std::string &dir,
                                                const std::vector<Piece> &pieces, int rate, int fps,
                                                int width, int height,
                                                const std::vector<std::string> &treatment) {
    std::vector<float> samples;
    for (const Piece &p : pieces) samples.insert(samples.end(), p.samples.begin(), p.samples.end());
    const std::string wav = dir + "/stretch.wav", raw = dir + "/render.raw";
    WriteWav(wav, samples, rate, static_cast<int>(pieces.at(0).channels));
    corvantile::host::SpawnSpec spec;
    spec.argv = {CORVANTILE_HOST_PATH,
                 "render",
                 wav,
                 "--plugin",
                 CORVANTILE_MODULE_PATH,
                 "--fps",
                 std::to_string(fps),
                 "--size",
                 std::to_string(width) + "x" + std::to_string(height),
                 "-q",
                 "-o",
                 "-"};
    spec.argv.insert(spec.argv.end(), treatment.begin(), treatment.end());
    spec.stdout_path = raw;
    const auto r = corvantile::host::Spawn(spec);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string bytes = ReadText(raw);
    const size_t size = static_cast<size_t>(width) * height;
    std::vector<std::vector<uint32_t>> frames(bytes.size() / (size * 4),
                                              std::vector<uint32_t>(size));
    for (size_t k = 0; k < frames.size(); ++k)
        std::memcpy(frames[k].data(), bytes.data() + k * size * 4, size * 4);
    return frames;
}

// The audio time of frame `at` of the stretch starting at pieces[0], read from the piece that
// holds it: its timestamp and the frames before it in the piece.
double AudioTimeOf(const std::vector<Piece> &pieces, int64_t at, int rate) {
    int64_t start = 0;
    for (const Piece &p : pieces) {
        if (at < start + p.frames || &p == &pieces.back())
            return static_cast<double>(p.timestamp) + static_cast<double>(at - start) * 1e9 / rate;
        start += p.frames;
    }
    return 0;
}

int64_t FrameStart(int64_t k, int rate, int fps) {
    return k * rate / fps;
}

// Every frame of `emitted` is render's frame of the same number, bit for bit, stamped with its
// block's audio time; all frames whose block had arrived were made.
void ExpectRenderFrames(const std::vector<Frame> &emitted, const std::vector<Piece> &pieces,
                        const std::vector<std::vector<uint32_t>> &rendered, int rate, int fps,
                        bool drained) {
    int64_t total = 0;
    for (const Piece &p : pieces) total += p.frames;
    size_t expected = 0;
    while (FrameStart(static_cast<int64_t>(expected), rate, fps) + (drained ? 0 : 512) <
           total + (drained ? 0 : 1))
        ++expected;
    EXPECT_EQ(emitted.size(), expected) << "frames made of " << total << " audio frames";
    ASSERT_LE(emitted.size(), rendered.size());
    for (size_t k = 0; k < emitted.size(); ++k) {
        ASSERT_EQ(emitted[k].format, kBgrx) << "frame " << k;
        ASSERT_TRUE(emitted[k].pixels == rendered[k]) << "frame " << k << " differs from render's";
        const double want =
            AudioTimeOf(pieces, FrameStart(static_cast<int64_t>(k), rate, fps), rate);
        ASSERT_NEAR(static_cast<double>(emitted[k].timestamp), want, 1.0) << "frame " << k;
    }
}

// The composed output shows the emitted frames in order (repeats and drops allowed), after the
// empty canvas of the start; `bound` is how far a byte may be off (0: exact).
void ExpectComposedInOrder(const std::vector<Frame> &composed,
                           const std::vector<std::vector<uint32_t>> &frames, int bound) {
    size_t at = 0, shown = 0;
    bool started = false;
    int worst = 0;
    for (size_t i = 0; i < composed.size(); ++i) {
        const std::vector<uint32_t> &c = composed[i].pixels;
        const auto off = [&](const std::vector<uint32_t> &f) {
            int most = 0;
            for (size_t p = 0; p < c.size(); ++p)
                for (int s = 0; s < 24; s += 8)
                    most = std::max(most, std::abs(static_cast<int>((c[p] >> s) & 0xff) -
                                                   static_cast<int>((f[p] >> s) & 0xff)));
            return most;
        };
        bool blank = true;
        for (uint32_t p : c) blank = blank && (p & 0xffffff) == 0;
        if (!started && blank) continue;
        size_t j = at;
        while (j < frames.size() && off(frames[j]) > bound) ++j;
        if (j == frames.size()) {
            int nearest = 255;
            for (size_t k = at; k < frames.size(); ++k) nearest = std::min(nearest, off(frames[k]));
            FAIL() << "composed frame " << i << " is none of the frames from " << at
                   << " on: the nearest is off by " << nearest;
        }
        worst = std::max(worst, off(frames[j]));
        if (!started || j != at) ++shown;
        started = true;
        at = j;
    }
    EXPECT_TRUE(started) << "the output never showed the source";
    // OBS's clock repeats and drops some, but shows most of them.
    size_t distinct = frames.empty() ? 0 : 1;
    for (size_t k = 1; k < frames.size(); ++k) distinct += frames[k] != frames[k - 1];
    EXPECT_GE(shown * 2, distinct) << shown << " of " << distinct << " distinct frames shown";
    std::printf("composed: %zu frames shown of %zu, bytes off by at most %d\n", shown,
                frames.size(), worst);
}

std::vector<std::vector<uint32_t>> Pixels(const std::vector<Frame> &frames) {
    std::vector<std::vector<uint32_t>> v;
    for (const Frame &f : frames) v.push_back(f.pixels);
    return v;
}

// --- the frames, in each of OBS's speaker layouts and rates -----------------------------------

struct Layout {
    const char *name;
    const char *speakers;
    int rate;
    int fps;
    const char *afterglow;  // the source's setting, and render's option
    std::vector<std::string> render_option;
    FrameTreatment treatment;  // the same, as the host core holds it
    bool silent;
};

class ObsFrames : public ::testing::TestWithParam<Layout> {};

TEST_P(ObsFrames, AreRendersFramesInOrderStampedWithTheirAudio) {
    const Layout &l = GetParam();
    const std::string dir = Dir(std::string("frames-") + l.name);
    const int w = 96, h = 64;
    const HarnessRun run = RunHarness(
        dir,
        {"--wav", TestWav(dir, 1.5, l.silent), "--scenario", "play", "--rate",
         std::to_string(l.rate), "--speakers", l.speakers, "--fps", std::to_string(l.fps), "--size",
         std::to_string(w) + "x" + std::to_string(h), "--settings", Settings(w, h, l.afterglow)});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_FALSE(run.audio.empty());
    const uint32_t channels = run.audio[0].channels;
    EXPECT_EQ(channels, std::string(l.speakers) == "mono"  ? 1u
                        : std::string(l.speakers) == "5.1" ? 6u
                                                           : 2u);
    const auto rendered = RenderFrames(dir, run.audio, l.rate, l.fps, w, h, l.render_option);
    // Once the audio has stopped for the starve time, its stretch is drained and the frames go
    // on in the afterglow alone.
    const size_t glow = FirstStampedFrom(run.emitted, 0, EndOf(run.audio, l.rate));
    const std::vector<Frame> drawn(run.emitted.begin(), run.emitted.begin() + glow);
    ExpectRenderFrames(drawn, run.audio, rendered, l.rate, l.fps, true);
    ASSERT_FALSE(drawn.empty());
    ASSERT_LT(glow, run.emitted.size()) << "no frames once the audio stopped";
    corvantile::obs_test::ExpectAfterglow(
        drawn.back(), std::vector<Frame>(run.emitted.begin() + glow, run.emitted.end()),
        l.treatment, l.fps);
    ExpectComposedInOrder(run.composed, Pixels(run.emitted), 0);
    if (l.silent) {
        // Silence is one white pixel at the centre.
        for (size_t k = 0; k < drawn.size(); ++k) {
            const std::vector<uint32_t> &f = drawn[k].pixels;
            for (size_t p = 0; p < f.size(); ++p) {
                const bool centre = p == static_cast<size_t>(h / 2) * w + w / 2;
                ASSERT_EQ(f[p], centre ? 0xffffffu : 0u) << "frame " << k << " pixel " << p;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ObsFrames,
    ::testing::Values(
        Layout{"stereo48", "stereo", 48000, 30, "", {}, corvantile::host::kDefaultTreatment, false},
        Layout{"mono48",
               "mono",
               48000,
               60,
               "\"afterglow\":1",
               {"--clear"},
               corvantile::host::kClearTreatment,
               false},
        Layout{"surround48",
               "5.1",
               48000,
               30,
               "\"afterglow\":2",
               {"--persist"},
               corvantile::host::kPersistTreatment,
               false},
        Layout{"stereo44",
               "stereo",
               44100,
               30,
               "\"fade\":0.5",
               {"--fade", "0.5"},
               corvantile::host::FadeTreatment(0.5),
               false},
        Layout{"mono44", "mono", 44100, 25, "", {}, corvantile::host::kDefaultTreatment, false},
        Layout{"surround44", "5.1", 44100, 60, "", {}, corvantile::host::kDefaultTreatment, false},
        Layout{"silence", "stereo", 48000, 30, "", {}, corvantile::host::kDefaultTreatment, true}),
    [](const ::testing::TestParamInfo<Layout> &info) { return std::string(info.param.name); });

// --- the overlay ----------------------------------------------------------------------------

// With a transparent background over OBS's black canvas, the output is the opaque picture again,
// within 1 per byte.
TEST(ObsOverlay, OverBlackComposesToTheOpaqueFrames) {
    const std::string dir = Dir("overlay");
    const int w = 96, h = 64, fps = 30;
    const HarnessRun run =
        RunHarness(dir, {"--wav", TestWav(dir, 1.5, false), "--scenario", "play", "--fps",
                         std::to_string(fps), "--size", std::to_string(w) + "x" + std::to_string(h),
                         "--settings", Settings(w, h, "\"transparent\":true")});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    ASSERT_FALSE(run.emitted.empty());
    EXPECT_EQ(run.emitted[0].format, kBgra);
    // Black is fully transparent.
    for (size_t p = 0; p < run.emitted[0].pixels.size(); ++p)
        if ((run.emitted[0].pixels[p] & 0xffffff) == 0) {
            ASSERT_EQ(run.emitted[0].pixels[p], 0u);
        }
    // The opaque frames: render's, then the afterglow they go on in once the audio has stopped.
    auto opaque = RenderFrames(dir, run.audio, 48000, fps, w, h, {});
    const size_t glow = FirstStampedFrom(run.emitted, 0, EndOf(run.audio, 48000));
    ASSERT_GT(glow, 0u);
    ASSERT_LE(glow, opaque.size());
    opaque.resize(glow);
    for (auto &f : corvantile::obs_test::AfterglowOf(
             opaque.back(), run.emitted[glow - 1].timestamp,
             std::vector<Frame>(run.emitted.begin() + glow, run.emitted.end()),
             corvantile::host::kDefaultTreatment, fps, w, h))
        opaque.push_back(std::move(f));
    ExpectComposedInOrder(run.composed, opaque, 1);
}

// --- a gap in the audio -----------------------------------------------------------------------

// A gap in the timestamps (shorter than the starve time) ends the stretch, its last frames drawn
// with silence past its end as render draws past the end of a file, and the frames after it are
// counted from the new start.
TEST(ObsStretch, AGapStartsANewStretch) {
    const std::string dir = Dir("gap");
    const int w = 64, h = 48, fps = 30;
    const HarnessRun run = RunHarness(
        dir, {"--wav", TestWav(dir, 1.5, false), "--scenario", "gap", "--gap", "0.12", "--fps",
              std::to_string(fps), "--size", std::to_string(w) + "x" + std::to_string(h),
              "--settings", Settings(w, h, "\"afterglow\":1")});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    // Where the timestamps jump.
    size_t split = 1;
    while (split < run.audio.size() &&
           run.audio[split].timestamp - run.audio[split - 1].timestamp < 100'000'000)
        ++split;
    ASSERT_LT(split, run.audio.size()) << "no gap in the audio";
    const std::vector<Piece> first(run.audio.begin(), run.audio.begin() + split);
    const std::vector<Piece> second(run.audio.begin() + split, run.audio.end());
    size_t cut = 0;
    while (cut < run.emitted.size() && run.emitted[cut].timestamp < second[0].timestamp) ++cut;
    const std::vector<Frame> before(run.emitted.begin(), run.emitted.begin() + cut);
    const std::vector<Frame> after(
        run.emitted.begin() + cut,
        run.emitted.begin() + FirstStampedFrom(run.emitted, cut, EndOf(second, 48000)));
    ExpectRenderFrames(before, first, RenderFrames(dir, first, 48000, fps, w, h, {"--clear"}),
                       48000, fps, true);
    ExpectRenderFrames(after, second, RenderFrames(dir, second, 48000, fps, w, h, {"--clear"}),
                       48000, fps, true);
}

// --- faults -----------------------------------------------------------------------------------

// Each bad module gives one line in OBS's log and a transparent picture while OBS runs on; a
// good module set afterwards draws again, with no restart.
TEST(ObsFaults, BadModulesGiveOneLineAndNothingShownUntilAGoodOne) {
    const std::string dir = Dir("faults");
    const int w = 64, h = 48;
    const std::string text = dir + "/not-a-library.so";
    std::ofstream(text) << "not a library\n";
    const std::vector<std::string> bad = {dir + "/missing.so",
                                          text,
                                          CORVANTILE_NO_QUERY_MODULE,
                                          CORVANTILE_NULL_RECORD_MODULE,
                                          CORVANTILE_OTHER_VERSION_MODULE,
                                          CORVANTILE_NO_PREPARE_MODULE,
                                          CORVANTILE_NO_RENDER_MODULE,
                                          CORVANTILE_TRUNCATED_MODULE};
    std::string list;
    for (const std::string &path : bad) list += path + ":" + CORVANTILE_MODULE_PATH + ":";
    list.pop_back();
    const HarnessRun run =
        RunHarness(dir, {"--wav", TestWav(dir, 1.0, false), "--scenario", "faults", "--step", "0.3",
                         "--modules", list, "--size", std::to_string(w) + "x" + std::to_string(h),
                         "--settings", Settings(w, h, "")});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    std::istringstream steps(ReadText(dir + "/steps.txt"));
    std::string line;
    size_t step = 0;
    while (std::getline(steps, line)) {
        std::istringstream fields(line);
        std::string path;
        unsigned long long emitted = 0, nulls = 0;
        unsigned width = 0;
        int lit = 0;
        std::getline(fields, path, '\t');
        fields >> emitted >> nulls >> width >> lit;
        SCOPED_TRACE(path);
        if (step % 2 == 0) {
            // One line naming the module, nothing drawn, the picture taken away.
            size_t lines = 0;
            std::istringstream log(run.log);
            for (std::string entry; std::getline(log, entry);)
                lines += entry.find(path) != std::string::npos;
            EXPECT_EQ(lines, 1u) << run.log;
            EXPECT_EQ(emitted, 0u);
            EXPECT_GE(nulls, 1u);
            EXPECT_EQ(width, 0u);
            EXPECT_EQ(lit, 0);
        } else {
            EXPECT_GT(emitted, 0u) << "the good module set after a bad one draws";
            EXPECT_EQ(width, static_cast<unsigned>(w));
            EXPECT_EQ(lit, 1);
        }
        ++step;
    }
    EXPECT_EQ(step, bad.size() * 2);
}

// --- the watched source renamed, then removed -------------------------------------------------

TEST(ObsWatched, RenamedStaysWatchedRemovedIsLetGo) {
    const std::string dir = Dir("remove");
    const int w = 64, h = 48;
    const HarnessRun run = RunHarness(
        dir, {"--wav", TestWav(dir, 1.0, false), "--scenario", "remove", "--step", "0.4", "--size",
              std::to_string(w) + "x" + std::to_string(h), "--settings", Settings(w, h, "")});
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string report = ReadText(dir + "/report.txt");
    EXPECT_NE(report.find("setting_after_rename=Music renamed\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("frames_after_rename=0\n"), std::string::npos) << report;
    EXPECT_NE(report.find("frames_after_removal=0\n"), std::string::npos) << report;
    EXPECT_NE(run.log.find("the watched source was removed"), std::string::npos) << run.log;
}

// --- memory -----------------------------------------------------------------------------------

// Under valgrind, with a module loaded, a bad one set, then a good one again: nothing the plug-in
// allocated is lost.
TEST(ObsMemory, NothingDefinitelyLostFromThePlugin) {
    const std::string dir = Dir("valgrind");
    const int w = 32, h = 24;
    const HarnessRun run = RunHarness(
        dir,
        {"--wav", TestWav(dir, 0.5, false), "--scenario", "faults", "--step", "0.5", "--modules",
         std::string(CORVANTILE_NO_RENDER_MODULE) + ":" + CORVANTILE_MODULE_PATH, "--size",
         std::to_string(w) + "x" + std::to_string(h), "--settings", Settings(w, h, "")},
        true);
    ASSERT_EQ(run.result.status, 0) << run.result.err;
    const std::string report = ReadText(dir + "/valgrind.txt");
    ASSERT_NE(report.find("LEAK SUMMARY"), std::string::npos) << report;
    // Each loss record runs from "are definitely lost" to the blank line after its stack.
    for (size_t at = report.find("are definitely lost"); at != std::string::npos;
         at = report.find("are definitely lost", at + 1)) {
        const std::string record = report.substr(at, report.find("== \n", at) - at);
        EXPECT_EQ(record.find("obs-corvantile"), std::string::npos) << record;
    }
}

}  // namespace
