// VLC itself playing audio through the built VLC module: headless (-I dummy), the sound to the
// dummy output and the pictures through the yuv output as RV32 into a file, as an unprivileged
// user when the tests run as root (VLC refuses root). That user gets a sandbox of its own in
// /tmp: a readable copy of the plug-in, the modules and the inputs, and a writable home.
//
// The frames VLC writes are compared with frames made here by calling the module directly on
// the blocks the picture rule gives: picture k draws the 512 frames from floor(k x rate / fps).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/loader/module_handle.h"
#include "host/media/frame_treatment.h"
#include "host/media/sample_blocks.h"
#include "host/testkit/spawn.h"

namespace fs = std::filesystem;
using corvantile::host::FrameTreatment;

namespace {

constexpr double kPadSeconds = 2.0;  // VLC's dummy output stops about a second early

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void CopyFile(const std::string &from, const std::string &to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                            fs::perms::group_exec | fs::perms::others_exec);
}

// /tmp/corvantile-vlc-XXXXXX, readable by all: plugins/ (the VLC plug-in alone), the modules,
// the inputs; home/ belongs to the user VLC runs as and takes its settings and the outputs.
struct Sandbox {
    std::string dir;
    std::string home;
    std::string plugins;
    uid_t uid = 0;
    gid_t gid = 0;

    bool Make() {
        char name[] = "/tmp/corvantile-vlc-XXXXXX";
        if (mkdtemp(name) == nullptr) return false;
        dir = name;
        home = dir + "/home";
        plugins = dir + "/plugins";
        chmod(dir.c_str(), 0755);
        fs::create_directory(home);
        fs::create_directory(plugins);
        chmod(plugins.c_str(), 0755);
        CopyFile(CORVANTILE_VLC_PLUGIN, plugins + "/libcorvantile_plugin.so");
        CopyFile(CORVANTILE_MODULE_PATH, dir + "/Corvantile.so");
        CopyFile(CORVANTILE_NO_QUERY_MODULE, dir + "/no_query_module.so");
        CopyFile(CORVANTILE_NULL_RECORD_MODULE, dir + "/null_record.so");
        CopyFile(CORVANTILE_NO_PREPARE_MODULE, dir + "/no_prepare.so");
        CopyFile(CORVANTILE_NO_RENDER_MODULE, dir + "/no_render.so");
        CopyFile(CORVANTILE_OTHER_VERSION_MODULE, dir + "/other_version.so");
        CopyFile(CORVANTILE_TRUNCATED_MODULE, dir + "/truncated.so");
        uid = geteuid();
        gid = getegid();
        if (uid == 0) {
            const passwd *nobody = getpwnam("nobody");
            if (nobody == nullptr) return false;
            uid = nobody->pw_uid;
            gid = nobody->pw_gid;
            if (chown(home.c_str(), uid, gid) != 0) return false;
        }
        chmod(home.c_str(), 0700);
        return true;
    }
    void Remove() const {
        if (!dir.empty()) fs::remove_all(dir);
    }
};

Sandbox g_box;

// Runs VLC with `vlc_args` as the sandbox's user, with a clean environment; a VLC that hangs is
// stopped after two minutes (exit status 124 or 137).
corvantile::host::SpawnResult RunVlcWith(const std::vector<std::string> &vlc_args) {
    corvantile::host::SpawnSpec job;
    if (geteuid() == 0) job.argv = {RUNUSER_PROGRAM, "-u", "nobody", "--"};
    job.argv.insert(job.argv.end(),
                    {TIMEOUT_PROGRAM, "-k", "5", "120", "/usr/bin/env", "-i", "HOME=" + g_box.home,
                     "PATH=/usr/bin:/bin", "VLC_PLUGIN_PATH=" + g_box.plugins, VLC_PROGRAM});
    job.argv.insert(job.argv.end(), vlc_args.begin(), vlc_args.end());
    corvantile::host::SpawnResult r = corvantile::host::Spawn(job);
    if (!r.error.empty()) ADD_FAILURE() << "starting VLC: " << r.error;
    return r;
}

// Plays `input` headless with the visualization and `options`, the pictures into `out`.
corvantile::host::SpawnResult PlayWithVlc(const std::string &input, const std::string &out,
                                          const std::vector<std::string> &options) {
    // clang-format off
    std::vector<std::string> args = {
        "-I", "dummy", "--aout=dummy", "--vout=yuv", "--yuv-file=" + out, "--yuv-chroma=RV32",
        "--no-drop-late-frames", "--no-video-title-show", "--no-osd", "--no-spu",
        "--play-and-exit", "--audio-visual=corvantile"};
    // clang-format on
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input);
    return RunVlcWith(args);
}

// What the yuv output wrote: "RV32 Wn Hn ...\n", then "FRAME\n" and the pixels, per picture.
struct Video {
    std::string header;
    int width = 0;
    int height = 0;
    std::vector<std::vector<uint32_t>> frames;
};

::testing::AssertionResult ReadVideo(const std::string &path, Video *video) {
    const std::string data = ReadFile(path);
    const size_t eol = data.find('\n');
    if (eol == std::string::npos) return ::testing::AssertionFailure() << "no header in " << path;
    video->header = data.substr(0, eol);
    if (std::sscanf(data.c_str(), "RV32 W%d H%d", &video->width, &video->height) != 2)
        return ::testing::AssertionFailure() << "header '" << data.substr(0, eol) << "'";
    const size_t bytes = static_cast<size_t>(video->width) * video->height * 4;
    size_t at = eol + 1;
    while (at < data.size()) {
        if (data.compare(at, 6, "FRAME\n") != 0 || data.size() - at - 6 < bytes)
            return ::testing::AssertionFailure()
                   << "frame " << video->frames.size() << " cut short or without its FRAME line";
        std::vector<uint32_t> frame(bytes / 4);
        std::memcpy(frame.data(), data.data() + at + 6, bytes);
        video->frames.push_back(std::move(frame));
        at += 6 + bytes;
    }
    return ::testing::AssertionSuccess();
}

// Interleaved float samples to a 32-bit float WAV, which VLC hands to the filter unchanged.
void WriteWav(const std::string &path, const std::vector<float> &samples, int rate, int channels) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // Values beyond full scale are kept: they are there to be saturated.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    ASSERT_EQ(sf_writef_float(f, samples.data(), frames), frames);
    sf_close(f);
    chmod(path.c_str(), 0644);
}

// `seconds` of two unlike channels, a sweep swelling past full scale and a tone under noise,
// then kPadSeconds of silence; mono takes the first.
std::vector<float> TestAudio(int rate, int channels, double seconds) {
    std::vector<float> v;
    const int64_t n = std::llround(seconds * rate);
    const int64_t pad = std::llround(kPadSeconds * rate);
    uint32_t noise = 2024;
    for (int64_t i = 0; i < n + pad; ++i) {
        const double t = static_cast<double>(i) / rate;
        noise = noise * 1664525u + 1013904223u;
        const double swell = 0.2 + 1.1 * t / seconds;
        const double left = i < n ? swell * std::sin(2 * M_PI * (60 + 90 * t) * t) : 0.0;
        const double right =
            i < n ? 0.5 * std::sin(2 * M_PI * 150 * t + 1) + ((noise >> 24) - 128.0) / 2048.0 : 0.0;
        v.push_back(static_cast<float>(left));
        if (channels == 2) v.push_back(static_cast<float>(right));
    }
    return v;
}

// The frames VLC must show, made here: picture k's block from the samples by the picture rule
// and the host kit's conversion, the frame treatment of `render` between pictures, and the
// module's own drawing entry.
std::vector<std::vector<uint32_t>> ExpectedFrames(const std::vector<float> &samples, int rate,
                                                  int channels, int fps, int width, int height,
                                                  const FrameTreatment &treatment) {
    corvantile::host::ModuleHandle module;
    std::string error;
    if (!module.Open(CORVANTILE_MODULE_PATH, &error)) {
        ADD_FAILURE() << error;
        return {};
    }
    const int64_t total = static_cast<int64_t>(samples.size()) / channels;
    std::vector<uint32_t> frame(static_cast<size_t>(width) * height, 0u);
    std::vector<std::vector<uint32_t>> out;
    for (int64_t k = 0;; ++k) {
        const int64_t first = k * rate / fps;
        if (first + corvantile::host::kBlockFrames > total) break;
        SampleBlock block;
        corvantile::host::BlockFromFloat(samples.data(), total, channels, first, &block);
        if (k > 0) corvantile::host::TreatFrame(treatment, frame.data(), frame.size());
        module.record()->render(frame.data(), width, height, width, &block);
        out.push_back(frame);
    }
    return out;
}

class Vlc : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(g_box.Make()) << "making the sandbox"; }
    static void TearDownTestSuite() { g_box.Remove(); }
    std::string Input(const std::string &name) const { return g_box.dir + "/" + name; }
    std::string Output(const std::string &name) const { return g_box.home + "/" + name; }
};

size_t Differing(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i] ? 1 : 0;
    return n;
}

TEST_F(Vlc, SilenceIsOneWhitePixelAtTheCentreOfEveryFrameOfTheSizeAsked) {
    const int rate = 44100, width = 317, height = 211;  // neither VLC's size nor 4:3
    const std::vector<float> silence(static_cast<size_t>(rate * 3) * 2, 0.0f);
    WriteWav(Input("silence.wav"), silence, rate, 2);
    const corvantile::host::SpawnResult r =
        PlayWithVlc(Input("silence.wav"), Output("silence.rv32"),
                    {"--corvantile-module=" + Input("Corvantile.so"), "--corvantile-width=317",
                     "--corvantile-height=211"});
    EXPECT_EQ(r.status, 0) << r.err;
    Video video;
    ASSERT_TRUE(ReadVideo(Output("silence.rv32"), &video));
    EXPECT_EQ(video.width, width);
    EXPECT_EQ(video.height, height);
    // Square pixels: players show the pictures at the size asked.
    EXPECT_NE((" " + video.header + " ").find(" A1:1 "), std::string::npos) << video.header;
    ASSERT_GE(video.frames.size(), 10u) << r.err;
    for (size_t k = 0; k < video.frames.size(); ++k) {
        const std::vector<uint32_t> &f = video.frames[k];
        std::vector<size_t> lit;
        for (size_t i = 0; i < f.size(); ++i)
            if (f[i] != 0) lit.push_back(i);
        ASSERT_EQ(lit.size(), 1u) << "frame " << k;
        EXPECT_EQ(f[lit[0]] & 0xFFFFFFu, 0xFFFFFFu) << "frame " << k;
        const int x = static_cast<int>(lit[0] % width), y = static_cast<int>(lit[0] / width);
        EXPECT_LE(std::abs(2 * x - width), 1) << "frame " << k << ": column " << x;
        EXPECT_LE(std::abs(2 * y - height), 1) << "frame " << k << ": row " << y;
    }
}

// Each case plays `seconds` of varied audio and then silence: every frame VLC wrote must equal
// the frame drawn here for the same picture, and none of the pictures of the sound may be
// missing.
TEST_F(Vlc, FramesEqualTheModuleDrawingTheSameBlocksDirectly) {
    using corvantile::host::FadeTreatment;
    struct Case {
        const char *name;
        int rate;
        int channels;
        int fps;
        int width;
        int height;
        std::vector<std::string> options;  // besides the module
        FrameTreatment treatment;
    };
    // clang-format off
    const Case cases[] = {
        {"stereo at 44.1 kHz, every default", 44100, 2, 30, 640, 480, {},
         corvantile::host::kDefaultTreatment},
        {"mono at 22.05 kHz, 24 fps (918.75 frames a picture), cleared", 22050, 1, 24, 200, 150,
         {"--corvantile-fps=24", "--corvantile-width=200", "--corvantile-height=150",
          "--corvantile-clear"},
         corvantile::host::kClearTreatment},
        {"stereo at 48 kHz, 25 fps, fade 0.5", 48000, 2, 25, 160, 90,
         {"--corvantile-fps=25", "--corvantile-width=160", "--corvantile-height=90",
          "--corvantile-fade=0.5"},
         FadeTreatment(0.5)},
        {"stereo at 32 kHz, never cleared", 32000, 2, 30, 120, 120,
         {"--corvantile-width=120", "--corvantile-height=120", "--corvantile-persist"},
         corvantile::host::kPersistTreatment},
    };
    // clang-format on
    const double seconds = 1.5;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = Input("tune" + std::to_string(n) + ".wav");
        const std::string out = Output("tune" + std::to_string(n) + ".rv32");
        ++n;
        const std::vector<float> samples = TestAudio(c.rate, c.channels, seconds);
        WriteWav(wav, samples, c.rate, c.channels);
        std::vector<std::string> options = {"--corvantile-module=" + Input("Corvantile.so")};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const corvantile::host::SpawnResult r = PlayWithVlc(wav, out, options);
        EXPECT_EQ(r.status, 0) << r.err;

        Video video;
        ASSERT_TRUE(ReadVideo(out, &video));
        fs::remove(out);
        ASSERT_EQ(video.width, c.width);
        ASSERT_EQ(video.height, c.height);
        const auto expected =
            ExpectedFrames(samples, c.rate, c.channels, c.fps, c.width, c.height, c.treatment);
        // Every picture whose first frame lies in the sound.
        const size_t sound = static_cast<size_t>(std::ceil(seconds * c.fps));
        EXPECT_GE(video.frames.size(), sound) << r.err;
        ASSERT_LE(video.frames.size(), expected.size());
        for (size_t k = 0; k < video.frames.size(); ++k)
            ASSERT_EQ(Differing(video.frames[k], expected[k]), 0u)
                << "frame " << k << " of " << video.frames.size();
    }
}

TEST_F(Vlc, ABadModuleIsOneLineInTheLogNoFramesAndACleanExit) {
    std::ofstream(Input("not_a_library.so")) << "not a library\n";
    chmod(Input("not_a_library.so").c_str(), 0644);
    const std::vector<float> tone = TestAudio(44100, 2, 0.5);
    WriteWav(Input("short.wav"), tone, 44100, 2);
    struct Case {
        const char *name;
        std::string module;
        std::string reason;  // in the line
    };
    const Case cases[] = {
        {"missing", Input("missing/Corvantile.so"),
         "cannot load " + Input("missing/Corvantile.so")},
        {"not a library", Input("not_a_library.so"), "cannot load " + Input("not_a_library.so")},
        {"no QueryModule", Input("no_query_module.so"),
         Input("no_query_module.so") + " is not a module: it does not export QueryModule"},
        {"no record", Input("null_record.so"),
         Input("null_record.so") + ": QueryModule returned no record"},
        {"no prepare", Input("no_prepare.so"),
         Input("no_prepare.so") + ": the module's record is not one of this interface (version "
                                  "0, no prepare entry, a render entry)"},
        {"no render", Input("no_render.so"),
         Input("no_render.so") + ": the module's record is not one of this interface (version "
                                 "0, a prepare entry, no render entry)"},
        {"another version", Input("other_version.so"),
         Input("other_version.so") + ": the module's record is not one of this interface "
                                     "(version 1, a prepare entry, a render entry)"},
        {"cut short", Input("truncated.so"),
         "cannot load " + Input("truncated.so") + ": the file is cut short: loadable segment"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = Output("bad" + std::to_string(n++) + ".rv32");
        const corvantile::host::SpawnResult r =
            PlayWithVlc(Input("short.wav"), out, {"--corvantile-module=" + c.module});
        EXPECT_EQ(r.signal, 0) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        // One error line of the visualization's own, with the reason, for each time VLC tries
        // to open it (usually once; some runs VLC retries when the audio output restarts).
        std::vector<std::string> ours;
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);)
            if (line.find("corvantile visualization error") != std::string::npos)
                ours.push_back(line);
        ASSERT_FALSE(ours.empty()) << r.err;
        EXPECT_LE(ours.size(), 2u) << r.err;
        for (const std::string &line : ours) {
            EXPECT_EQ(line, ours[0]) << r.err;
            EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        }
        EXPECT_NE(r.err.find("cannot add user visualization \"corvantile\""), std::string::npos)
            << r.err;
        Video video;
        EXPECT_FALSE(fs::exists(out) && ReadVideo(out, &video) && !video.frames.empty())
            << video.frames.size() << " frames written";
    }
}

TEST_F(Vlc, ListedAmongTheVisualizations) {
    const corvantile::host::SpawnResult r = RunVlcWith({"--help", "--advanced"});
    EXPECT_EQ(r.status, 0) << r.err;
    // "--audio-visual {any,visual,...,none}": the choice VLC's preferences offer.
    std::istringstream lines(r.out);
    std::string choices;
    for (std::string line; std::getline(lines, line);)
        if (line.find("--audio-visual ") != std::string::npos) choices = line;
    ASSERT_FALSE(choices.empty()) << "no --audio-visual in VLC's help";
    EXPECT_NE(choices.find(",corvantile,"), std::string::npos) << choices;
}

}  // namespace
