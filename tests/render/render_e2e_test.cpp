// corvantile-host render end to end: the built program run on generated audio, its frames
// compared with frames made by calling the built module directly on blocks made here from the
// same samples, and every bad input checked for exit status 2, one line and no file left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "color/color_model.h"
#include "corvantile/module_abi.h"
#include "host/loader/module_handle.h"
#include "host/media/demo_signal.h"
#include "host/testkit/spawn.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 8000;
constexpr int kFps = 25;  // 320 audio frames per video frame
constexpr int kWidth = 160;
constexpr int kHeight = 120;

struct Outcome {
    int status = -1;  // exit status, or -1 when ended by a signal
    int signal = 0;
    // Everything the program wrote to standard error. The tests compare it whole or through
    // OneLine, so a stray warning fails them.
    std::string err;
};

struct RunSpec {
    std::vector<std::string> args;  // after the program's name
    std::string out_path;           // standard output to this file ("" = /dev/null)
    std::string cwd;                // "" = the test's own
    std::vector<std::string> env;   // "NAME=value" entries replacing the test's own
    int stdout_fd = -1;             // instead of out_path
    bool close_stdout = false;      // start with descriptor 1 closed
};

// An unreadable path and an empty file both give "". A test that compares two results of this
// needs a separate check on the size, or two absent files would pass as equal.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

corvantile::host::SpawnSpec SpecOf(const RunSpec &job) {
    corvantile::host::SpawnSpec spec;
    spec.argv = {CORVANTILE_HOST_PATH};
    spec.argv.insert(spec.argv.end(), job.args.begin(), job.args.end());
    spec.stdout_path = job.out_path.empty() ? "/dev/null" : job.out_path;
    spec.cwd = job.cwd;
    spec.env = job.env;
    spec.stdout_fd = job.stdout_fd;
    spec.close_stdout = job.close_stdout;
    return spec;
}

Outcome OutcomeOf(const corvantile::host::SpawnResult &r) {
    // An error here means the program could not be started at all. Reporting it apart from the
    // exit status keeps a launch problem from passing as a refusal by the program.
    EXPECT_EQ(r.error, "");
    Outcome o;
    o.status = r.status;
    o.signal = r.signal;
    o.err = r.err;
    return o;
}

Outcome RunSpecified(const RunSpec &job) {
    return OutcomeOf(corvantile::host::Spawn(SpecOf(job)));
}

Outcome RunHost(std::vector<std::string> args, std::string out_path = "", std::string cwd = "",
                std::vector<std::string> env = {}) {
    RunSpec job;
    job.args = std::move(args);
    job.out_path = std::move(out_path);
    job.cwd = std::move(cwd);
    job.env = std::move(env);
    return RunSpecified(job);
}

// 16-bit samples as the host must turn them into bytes: the nearest multiple of 256 (ties to
// even), saturated. Worked out on integers, apart from the host's float arithmetic.
int8_t ByteOf16(int x) {
    // Worked examples: 128 gives q = 0 with a remainder of 128, an exact tie, and stays at the
    // even 0. 384 gives q = 1 with the same remainder and goes up to 2. -128 gives q = -1, which
    // is odd, and goes up to 0.
    int q = x >> 8;  // floor
    const int rem = x - q * 256;
    if (rem > 128 || (rem == 128 && (q & 1) != 0)) ++q;
    // 32767 rounds to 128, which does not fit an int8_t and is held at 127. The lower end needs no
    // limit, since -32768 gives exactly -128.
    return static_cast<int8_t>(std::min(q, 127));
}

struct Audio {
    int channels = 2;
    std::vector<int16_t> samples;  // interleaved
    // A frame is one sample for each channel, so this is the length in time steps and not the size
    // of the vector. Channels must not be 0.
    int64_t frames() const { return static_cast<int64_t>(samples.size()) / channels; }
};

// The ASSERTs leave just this function when they fail, and the calling test runs on. A failure to
// write therefore shows up first here and then again in whatever reads the file.
void WriteWav(const std::string &path, const Audio &a, int rate = kRate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = a.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_short(f, a.samples.data(), a.frames()), a.frames());
    sf_close(f);
}

// A second of varied audio: channel 0 swells from quiet to past full scale (so saturation
// shows), channel 1 a steady tone with a little noise; further channels hold loud junk that
// must never be drawn.
Audio TestAudio(int channels, double seconds = 1.0) {
    Audio a;
    a.channels = channels;
    const int64_t n = static_cast<int64_t>(seconds * kRate);
    // The seed is fixed, so every call with the same arguments gives the same samples. The
    // expected frames are worked out from the very vector that was written to the WAV.
    uint32_t noise = 12345;
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The amplitude rises from 0.1 to 1.4 over the length of the audio and passes 1 at about
        // 69 % of it, whatever that length is.
        const double swell = 0.1 + 1.3 * t / seconds;
        const double left = swell * std::sin(2 * M_PI * 50 * t);
        noise = noise * 1664525u + 1013904223u;
        const double right =
            0.4 * std::sin(2 * M_PI * 130 * t + 1) + ((noise >> 24) - 128) / 4096.0;
        // There are four entries, one for each possible channel, so channels must be from 1 to 4.
        const double values[] = {left, right, 0.99, -0.99};
        for (int c = 0; c < channels; ++c) {
            // Values are held to -1..1 before the conversion. 1.4 * 32767 would be 45874, which an
            // int16_t cannot hold.
            const double v = std::max(-1.0, std::min(1.0, values[c]));
            a.samples.push_back(static_cast<int16_t>(std::lround(v * 32767)));
        }
    }
    return a;
}

struct Module {
    corvantile::host::ModuleHandle handle;
    // Stays null when the module cannot be opened, so a user must check it before calling through
    // it; error is what Open was given for the reason.
    ModuleRecord *record = nullptr;
    std::string error;
    Module() {
        if (handle.Open(CORVANTILE_MODULE_PATH, &error)) record = handle.record();
    }
};

enum class Treat { kClear, kFade, kPersist };

// The frames a render must produce, made here: blocks from the samples by the documented rule,
// the treatment between frames, and the module's own drawing entry.
std::vector<uint32_t> ExpectedFrames(const Audio &a, int64_t first, int64_t end, Treat treat,
                                     uint32_t keep) {
    // Opened at the first call and kept for the rest of the process, so the many cases do not load
    // the module again. It runs inside the test process, apart from the program under test.
    static Module module;
    EXPECT_NE(module.record, nullptr) << module.error;
    if (module.record == nullptr) return {};
    // Rounded up, so a last frame that begins before the end is kept. For half a second, (4000 *
    // 25 + 7999) / 8000 = 13, where plain division would give 12.
    const int64_t count = ((end - first) * kFps + kRate - 1) / kRate;
    const size_t pixels = static_cast<size_t>(kWidth) * kHeight;
    std::vector<uint32_t> frame(pixels, 0u), out;
    for (int64_t k = 0; k < count; ++k) {
        // Multiplying before dividing keeps this exact for rates that do not divide evenly. Here
        // the step is 320: from first = 2000, frame 3 starts at 2960.
        const int64_t at = first + k * kRate / kFps;
        SampleBlock block{};
        for (int j = 0; j < 2; ++j)
            for (int64_t s = 0; s < 512; ++s) {
                // Mono is drawn on both traces, since min(1, 0) picks channel 0 again. With four
                // channels j stops at 1, so the loud third and fourth are not read.
                const int c = std::min(j, a.channels - 1);
                const int64_t i = at + s;
                // The limit is the end of the audio and not end. With start 0.25 s and duration
                // 0.5 s, the last frame begins at 5840 and its 512 samples reach 6351, past end =
                // 6000, and they are still real samples. Beyond the audio itself the block is
                // filled with 0.
                block.samples[j][s] =
                    i < a.frames() ? ByteOf16(a.samples[static_cast<size_t>(i * a.channels + c)])
                                   : 0;
            }
        // The first frame already starts black, so the treatment applies between frames. For
        // kPersist neither branch runs and the drawing piles up.
        if (k > 0 && treat == Treat::kClear) std::fill(frame.begin(), frame.end(), 0u);
        if (k > 0 && treat == Treat::kFade)
            for (uint32_t &p : frame) {
                // Each of the four bytes is scaled by itself, so no carry crosses into its
                // neighbour. With keep = 192, 255 becomes 255 * 192 / 256 = 191, and 1 becomes 0,
                // so old traces do reach black.
                uint32_t q = 0;
                for (int sh = 0; sh < 32; sh += 8) q |= (((p >> sh) & 0xFFu) * keep >> 8) << sh;
                p = q;
            }
        module.record->render(frame.data(), kWidth, kHeight, kWidth, &block);
        // The frame is copied out but not reset, because the next round fades it or draws over it.
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

std::vector<uint32_t> ReadWords(const std::string &path) {
    const std::string bytes = ReadFile(path);
    // The division drops an incomplete word at the end, which keeps the copy within both buffers.
    // The check after it then reports such a tail.
    std::vector<uint32_t> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
    EXPECT_EQ(bytes.size() % 4, 0u);
    return words;
}

// A PNG as 0x00RRGGBB words; empty when it cannot be read.
std::vector<uint32_t> ReadPng(const std::string &path, int *width = nullptr,
                              int *height = nullptr) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // Asking for RGB leaves any alpha out, so the words built below have 0 in their top byte.
    // Comparing them with raw frames thus also demands a top byte of 0 in the raw output.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
    if (width != nullptr) *width = static_cast<int>(image.width);
    if (height != nullptr) *height = static_cast<int>(image.height);
    std::vector<uint32_t> words(rgb.size() / 3);
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<uint32_t>(rgb[3 * i]) << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
    return words;
}

// Names without their folder, not going into subfolders. Hidden entries are listed too, so a
// leftover temporary whose name starts with a dot is noticed, and the set's order makes the first
// and last frame names easy to pick.
std::set<std::string> Listing(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

bool OneLine(const std::string &err) {
    // The text must end in its one and only newline, so both a second line and an unfinished line
    // fail. The last condition asks for the program's own prefix at position 0.
    return !err.empty() && err.back() == '\n' && std::count(err.begin(), err.end(), '\n') == 1 &&
           err.rfind("corvantile-host render: ", 0) == 0;
}

class Render : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char name[] = "/tmp/corvantile-render-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    std::vector<std::string> Args(std::vector<std::string> extra) const {
        // The size and rate are kWidth, kHeight and kFps spelled out as text. If one side changes
        // without the other, the frame counts and sizes in these tests no longer match.
        std::vector<std::string> a = {"render", "--size", "160x120", "--fps", "25"};
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
    std::string dir_;
};

TEST_F(Render, RawFramesMatchTheModuleCalledDirectly) {
    struct Case {
        const char *what;
        int channels;
        std::vector<std::string> options;
        Treat treat;
        // The share kept, in 256ths: the default of 192 is 0.75, and --fade 0.5 is 128. It is
        // unused for clear and persist, hence 0.
        uint32_t keep;
        double start, duration;  // seconds; duration < 0: to the end
        double seconds;          // of audio
    } cases[] = {
        {"clear", 2, {"--clear"}, Treat::kClear, 0, 0, -1, 1},
        {"default fade", 2, {}, Treat::kFade, 192, 0, -1, 1},
        {"fade 0.5", 2, {"--fade", "0.5"}, Treat::kFade, 128, 0, -1, 1},
        {"persist", 2, {"--persist"}, Treat::kPersist, 0, 0, -1, 1},
        {"mono", 1, {"--clear"}, Treat::kClear, 0, 0, -1, 1},
        {"four channels", 4, {"--clear"}, Treat::kClear, 0, 0, -1, 1},
        {"start and duration",
         2,
         {"--start", "0.25", "--duration", "0.5"},
         Treat::kFade,
         192,
         0.25,
         0.5,
         1},
        {"duration past the end",
         2,
         {"--start", "0.5", "--duration", "9"},
         Treat::kFade,
         192,
         0.5,
         -1,
         1},
        // More than a second in: the reader seeks in the file rather than reading up to it.
        {"start that seeks",
         2,
         {"--start", "1.5", "--duration", "0.5"},
         Treat::kFade,
         192,
         1.5,
         0.5,
         2.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Audio audio = TestAudio(c.channels, c.seconds);
        const std::string wav = Path("in.wav"), raw = Path("out.raw");
        WriteWav(wav, audio);
        // The output "-" sends raw frames to standard output, which RunHost directs into the raw
        // file.
        std::vector<std::string> extra = {wav, "-o", "-"};
        extra.insert(extra.end(), c.options.begin(), c.options.end());
        const Outcome r = RunHost(Args(extra), raw);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const int64_t first = std::llround(c.start * kRate);
        // A duration past the end is listed as -1, so the expected end is the end of the audio.
        // Otherwise start 0.25 s and duration 0.5 s give 2000 and 6000.
        const int64_t end =
            c.duration < 0 ? audio.frames() : first + std::llround(c.duration * kRate);
        const std::vector<uint32_t> want = ExpectedFrames(audio, first, end, c.treat, c.keep);
        const std::vector<uint32_t> got = ReadWords(raw);
        const size_t frame = static_cast<size_t>(kWidth) * kHeight;
        // This must stop the test when the sizes differ, because the comparison below walks got
        // with want's length.
        ASSERT_EQ(got.size(), want.size())
            << got.size() / frame << " frames, want " << want.size() / frame;
        // Compared a frame at a time so that a failure names the first wrong frame, which tells an
        // error at the start from one that creeps in through the fade.
        for (size_t k = 0; k < want.size() / frame; ++k)
            ASSERT_TRUE(std::equal(want.begin() + k * frame, want.begin() + (k + 1) * frame,
                                   got.begin() + k * frame))
                << "frame " << k;
        // Not a blank test: the traces are drawn, and differ from frame to frame.
        EXPECT_GT(
            std::count_if(got.begin(), got.begin() + frame, [](uint32_t p) { return p != 0; }),
            100);
        EXPECT_FALSE(std::equal(got.begin(), got.begin() + frame, got.begin() + frame));
    }
}

TEST_F(Render, StillAndSequenceHoldTheRawFrames) {
    const Audio audio = TestAudio(2);
    const std::string wav = Path("in.wav"), raw = Path("all.raw");
    WriteWav(wav, audio);
    ASSERT_EQ(RunHost(Args({wav, "-o", "-"}), raw).status, 0);
    const std::vector<uint32_t> frames = ReadWords(raw);
    const size_t frame = static_cast<size_t>(kWidth) * kHeight;
    ASSERT_EQ(frames.size(), 25 * frame);
    // Frames are numbered from 0 here, and each is a copy of its slice of the full run. These are
    // the reference for the still and the sequence.
    auto nth = [&](size_t k) {
        return std::vector<uint32_t>(frames.begin() + k * frame, frames.begin() + (k + 1) * frame);
    };

    // --at 0.5 s: audio frame 4000 starts video frame 12; the middle is the same moment.
    for (auto extra :
         std::vector<std::vector<std::string>>{{"--at", "0.5"}, {}, {"--at", "0.52"}}) {
        // 0.5 s is audio frame 4000, and 4000 / 320 = 12.5 lies in video frame 12. 0.52 s is 4160
        // = 13 * 320, the first sample of frame 13. With no --at, the middle of the one-second
        // audio is chosen, which is 0.5 s again.
        std::vector<std::string> a = Args({wav, "-q", "-o", Path("still.png")});
        a.insert(a.end(), extra.begin(), extra.end());
        const Outcome s = RunHost(a);
        ASSERT_EQ(s.status, 0) << s.err;
        EXPECT_EQ(s.err, "");  // --quiet
        int w = 0, h = 0;
        EXPECT_EQ(ReadPng(Path("still.png"), &w, &h),
                  nth(extra.size() == 2 && extra[1] == "0.52" ? 13 : 12));
        EXPECT_EQ(w, kWidth);
        EXPECT_EQ(h, kHeight);
    }
    {
        // 0.96 s is audio frame 7680 = 24 * 320, the very start of the last frame. It also tries
        // the minutes:seconds form, and without -q one line is expected.
        const Outcome s = RunHost(Args({wav, "--at", "0:00.96", "-o", Path("last.png")}));
        ASSERT_EQ(s.status, 0) << s.err;
        EXPECT_TRUE(OneLine(s.err)) << s.err;  // "wrote ..."
        EXPECT_EQ(ReadPng(Path("last.png")), nth(24));
    }

    const Outcome q = RunHost(Args({wav, "-o", Path("frames/")}));
    ASSERT_EQ(q.status, 0) << q.err;
    const std::set<std::string> names = Listing(Path("frames"));
    ASSERT_EQ(names.size(), 25u);
    EXPECT_EQ(*names.begin(), "frame-000001.png");
    EXPECT_EQ(*names.rbegin(), "frame-000025.png");
    for (size_t k = 0; k < 25; ++k) {
        char name[32];
        // File names count from 1 while nth counts from 0.
        std::snprintf(name, sizeof name, "frame-%06zu.png", k + 1);
        ASSERT_EQ(ReadPng(Path("frames/") + name), nth(k)) << name;
    }
    struct stat st;
    ASSERT_EQ(stat(Path("frames").c_str(), &st), 0);
    // The mask can be read only by setting it, so it is set to 0 and put straight back.
    const mode_t mask = umask(0);
    umask(mask);
    // The folder must end up with the permissions an ordinary mkdir would give. One made private
    // while the work is going on would fail here if its mode were kept.
    EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
    EXPECT_EQ(Listing(dir_),
              (std::set<std::string>{"in.wav", "all.raw", "still.png", "last.png", "frames"}));
}

TEST_F(Render, SilenceIsTheSingleWhiteCentrePixel) {
    Audio silence;
    // 8000 zeros in two channels are 4000 frames, half a second. At 320 a video frame that is
    // 12.5, hence the 13 frames expected below.
    silence.samples.assign(2 * kRate / 2, 0);
    WriteWav(Path("quiet.wav"), silence);
    const size_t frame = static_cast<size_t>(kWidth) * kHeight;
    // Sample 0 maps to the middle: row 60 times 160 plus column 80, word 9680.
    const size_t centre = static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2;
    // The treatment makes no difference here. The pixel is drawn again at full white in each
    // frame, so a fade has nothing older to show and persisting adds nothing.
    for (const char *treat : {"--clear", "--persist", "--fade=0.75"}) {
        SCOPED_TRACE(treat);
        ASSERT_EQ(RunHost(Args({Path("quiet.wav"), treat, "-o", "-"}), Path("q.raw")).status, 0);
        const std::vector<uint32_t> got = ReadWords(Path("q.raw"));
        ASSERT_EQ(got.size(), 13 * frame);
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], i % frame == centre ? 0x00FFFFFFu : 0u) << "word " << i;
    }
    ASSERT_EQ(RunHost(Args({Path("quiet.wav"), "-o", Path("q.png")})).status, 0);
    const std::vector<uint32_t> png = ReadPng(Path("q.png"));
    ASSERT_EQ(png.size(), frame);
    for (size_t i = 0; i < frame; ++i) ASSERT_EQ(png[i], i == centre ? 0x00FFFFFFu : 0u) << i;
}

// The built-in signal: the still is the module's frame for the demo's middle block, the same on
// every run. (That every index of both ramps is drawn follows from the demo's samples staying
// within +-60, which render_units_test checks.)
TEST_F(Render, DemoStillIsTheModulesFrameEveryTime) {
    // Without an input the program renders the demo, and without --size the picture is 640x480.
    const Outcome a = RunHost({"render", "--clear", "-o", Path("demo.png")});
    ASSERT_EQ(a.status, 0) << a.err;
    const Outcome b = RunHost({"render", "--clear", "-o", Path("again.png")});
    ASSERT_EQ(b.status, 0) << b.err;
    const std::vector<uint32_t> still = ReadPng(Path("demo.png"));
    ASSERT_EQ(still.size(), 640u * 480u);
    EXPECT_EQ(still, ReadPng(Path("again.png")));

    // The middle of 8 s at 30 frames a second: frame 120, audio frame 120 x 1470.
    const std::vector<float> demo = corvantile::host::SynthesizeDemo();
    SampleBlock block{};
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 512; ++k) {
            // The demo is interleaved stereo, so audio frame 176400 + k of channel j sits at twice
            // that index plus j. nearbyint rounds ties to even in the default mode, the same rule
            // as ByteOf16.
            const double v =
                std::nearbyint(demo[static_cast<size_t>((176400 + k) * 2 + j)] * 128.0);
            block.samples[j][k] = static_cast<int8_t>(std::max(-128.0, std::min(127.0, v)));
        }
    // The block is drawn once onto black. That equals the still because --clear leaves no trace of
    // the 120 frames before it.
    Module module;
    ASSERT_NE(module.record, nullptr);
    std::vector<uint32_t> want(640u * 480u, 0u);
    module.record->render(want.data(), 640, 480, 640, &block);
    EXPECT_EQ(still, want);
    corvantile::ChannelRamp r0{}, r1{};
    corvantile::BuildChannelRamps(&r0, &r1);
    EXPECT_GT(std::count(still.begin(), still.end(), r0.entries[0]), 0);    // channel 0 starts blue
    EXPECT_GT(std::count(still.begin(), still.end(), r1.entries[511]), 0);  // channel 1 ends cyan

    // The video is as long as the demo: 8 s at 30 frames a second.
    ASSERT_EQ(RunHost({"render", "--size", "64x48", "-o", "-"}, Path("demo.raw")).status, 0);
    // 240 frames of 64 x 48 pixels at 4 bytes each.
    EXPECT_EQ(fs::file_size(Path("demo.raw")), 240u * 64 * 48 * 4);
}

TEST_F(Render, DefaultOutputIsNamedAfterTheInput) {
    WriteWav(Path("tune.wav"), TestAudio(2));
    // The working folder is the test's own, so both the relative input and the name chosen for the
    // output resolve inside it.
    const Outcome r = RunHost({"render", "tune.wav", "--size", "64x48"}, "", dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadPng(Path("tune.png")).size(), 64u * 48u);
}

// A module named without a folder is the file of that name in the working folder, never one
// found on the library search path.
TEST_F(Render, BareModuleNameIsTheFileInTheWorkingFolder) {
    // dlopen looks up a name without a slash on the library search path, where mine.so is not
    // expected. The host has to turn the name into a path to the working folder for this to work.
    fs::copy_file(CORVANTILE_MODULE_PATH, Path("mine.so"));
    const Outcome r =
        RunHost({"render", "--plugin", "mine.so", "--size", "64x48", "-o", "d.png"}, "", dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadPng(Path("d.png")).size(), 64u * 48u);
}

TEST_F(Render, BadInputExitsTwoWithOneLineAndLeavesNoFile) {
    WriteWav(Path("ok.wav"), TestAudio(2));
    Audio empty_audio;
    // A well-formed header with no audio behind it, unlike empty.wav, which has no header either.
    // The two fail at different steps.
    WriteWav(Path("noframes.wav"), empty_audio);
    std::ofstream(Path("empty.wav")).close();
    std::ofstream(Path("text.wav"))
        << "this is not audio, only words that look nothing like RIFF\n";
    std::ofstream(Path("text.so")) << "not a module\n";
    fs::create_directory(Path("folder.wav"));
    fs::create_directory(Path("taken.png"));
    fs::create_directory(Path("full"));
    std::ofstream(Path("full/old.png")) << "x";
    const std::string ok = Path("ok.wav");
    const std::string png = Path("out.png");
    struct Case {
        const char *what;
        std::vector<std::string> args;
        // A path the run might have made; empty where the target is there beforehand. Those cases
        // rely on the listings below.
        std::string must_not_exist;
    } cases[] = {
        {"missing file", {Path("nowhere.wav"), "-o", png}, png},
        {"a folder", {Path("folder.wav"), "-o", png}, png},
        {"empty file", {Path("empty.wav"), "-o", png}, png},
        {"not audio", {Path("text.wav"), "-o", png}, png},
        {"no frames", {Path("noframes.wav"), "-o", png}, png},
        {"size without height", {ok, "--size", "640", "-o", png}, png},
        {"size zero", {ok, "--size", "0x480", "-o", png}, png},
        {"size too big", {ok, "--size", "99999x10", "-o", png}, png},
        {"odd size for mp4", {ok, "--size", "161x120", "-o", Path("v.mp4")}, Path("v.mp4")},
        {"fps zero", {ok, "--fps", "0", "-o", png}, png},
        {"fps fraction", {ok, "--fps", "29.97", "-o", png}, png},
        {"bad time", {ok, "--start", "soon", "-o", png}, png},
        {"start past the end", {ok, "--start", "1", "-o", png}, png},
        {"zero duration", {ok, "--duration", "0", "-o", png}, png},
        {"at before start", {ok, "--start", "0.5", "--at", "0.2", "-o", png}, png},
        {"at after the end", {ok, "--duration", "0.5", "--at", "0.7", "-o", png}, png},
        {"at with video", {ok, "--at", "0.5", "-o", Path("v.gif")}, Path("v.gif")},
        {"unknown output", {ok, "-o", Path("v.avi")}, Path("v.avi")},
        {"unknown option", {ok, "--colour", "red", "-o", png}, png},
        {"plugin missing", {ok, "--plugin", Path("none.so"), "-o", png}, png},
        {"plugin not a module", {ok, "--plugin", Path("text.so"), "-o", png}, png},
        {"plugin without QueryModule",
         {ok, "--plugin", CORVANTILE_NO_QUERY_MODULE, "-o", png},
         png},
        {"plugin with no record", {ok, "--plugin", CORVANTILE_NULL_RECORD_MODULE, "-o", png}, png},
        {"record without prepare", {ok, "--plugin", CORVANTILE_NO_PREPARE_MODULE, "-o", png}, png},
        {"record without render", {ok, "--plugin", CORVANTILE_NO_RENDER_MODULE, "-o", png}, png},
        {"record of another version",
         {ok, "--plugin", CORVANTILE_OTHER_VERSION_MODULE, "-o", png},
         png},
        {"plugin cut short", {ok, "--plugin", CORVANTILE_TRUNCATED_MODULE, "-o", png}, png},
        {"output folder missing", {ok, "-o", Path("no/such/dir/out.png")}, Path("no")},
        {"output is a folder", {ok, "-o", Path("taken.png")}, ""},
        {"sequence into a full folder", {ok, "-o", Path("full/")}, Path("full/frame-000001.png")},
        {"sequence onto a file", {ok, "-o", Path("ok.wav/")}, ""},
        {"jobs zero", {ok, "--jobs", "0", "-o", Path("seq/")}, Path("seq")},
        {"jobs for a video", {ok, "--jobs", "2", "-o", Path("v.mp4")}, Path("v.mp4")},
        {"unknown preset", {ok, "--preset", "quick", "-o", Path("v.mp4")}, Path("v.mp4")},
        {"preset for VP9", {ok, "--preset", "fast", "-o", Path("v.webm")}, Path("v.webm")},
        {"crf past H.264's range", {ok, "--crf", "52", "-o", Path("v.mp4")}, Path("v.mp4")},
        {"crf past VP9's range", {ok, "--crf", "64", "-o", Path("v.webm")}, Path("v.webm")},
        {"crf for a still", {ok, "--crf", "20", "-o", png}, png},
    };
    // Taken after all fixtures are made. Each case must leave the folder exactly like this, which
    // also keeps one case from disturbing the next.
    const std::set<std::string> before = Listing(dir_);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built without Args, because several cases give their own --size or --fps and must be the
        // sole source of it.
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = RunHost(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(OneLine(r.err)) << r.err;
        if (!c.must_not_exist.empty()) {
            EXPECT_FALSE(fs::exists(c.must_not_exist));
        }
        EXPECT_EQ(Listing(dir_), before);
        // The listing of the outer folder does not look inside subfolders, so the two that serve
        // as targets are checked on their own.
        EXPECT_EQ(Listing(Path("full")), std::set<std::string>{"old.png"});
        EXPECT_TRUE(fs::is_empty(Path("taken.png")));
    }
    if (geteuid() != 0) {  // root reads any file
        // Taking all permissions from the file does not hinder TearDown, as removing a file
        // depends on the folder's permissions.
        chmod(ok.c_str(), 0);
        const Outcome r = RunHost({"render", ok, "-o", png});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(OneLine(r.err)) << r.err;
        EXPECT_FALSE(fs::exists(png));
    }
}

std::string FindProgram(const char *name) {
    const char *path = std::getenv("PATH");
    // getline at ':' walks the folders in order, and the first executable match wins. An unset
    // PATH and a PATH without the program both give "". Empty entries are passed over.
    std::stringstream dirs(path != nullptr ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return "";
}

TEST_F(Render, MissingOrFailingFfmpegIsReported) {
    WriteWav(Path("ok.wav"), TestAudio(2));
    fs::create_directory(Path("bin"));
    fs::create_directory(Path("tmp"));  // where the audio for the video is kept meanwhile
    const std::string tmp = "TMPDIR=" + Path("tmp");
    const std::set<std::string> before = Listing(dir_);
    {
        // PATH holds a single empty folder, so ffmpeg cannot be found even on a machine that has
        // it.
        const Outcome r = RunHost(Args({Path("ok.wav"), "-o", Path("v.mp4")}), "", "",
                                  {"PATH=" + Path("bin"), tmp});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(OneLine(r.err)) << r.err;
        EXPECT_NE(r.err.find("Debian package \"ffmpeg\""), std::string::npos) << r.err;
        EXPECT_EQ(Listing(dir_), before);
    }
    {
        std::ofstream fake(Path("bin/ffmpeg"));
        // The script reads its input to the end first, so the program is not stopped by a broken
        // pipe and sees the exit status. Of the two error lines the last must be the one reported,
        // together with the status 3.
        fake << "#!/bin/sh\ncat >/dev/null\necho 'first line' >&2\necho 'Encoder went away' "
                ">&2\nexit 3\n";
    }
    chmod(Path("bin/ffmpeg").c_str(), 0755);
    // The folder with the script comes first so that it wins over a real ffmpeg. The system
    // folders are still needed, because the script calls cat.
    const Outcome r = RunHost(Args({Path("ok.wav"), "-o", Path("v.mp4")}), "", "",
                              {"PATH=" + Path("bin") + ":/usr/bin:/bin", tmp});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(OneLine(r.err)) << r.err;
    EXPECT_NE(r.err.find("ffmpeg failed (exit status 3): Encoder went away"), std::string::npos)
        << r.err;
    EXPECT_EQ(Listing(dir_), before);
    EXPECT_TRUE(fs::is_empty(Path("tmp")));
}

// Real ffmpeg: the files are valid videos with every frame, and sound where the format has it.
TEST_F(Render, VideosThroughFfmpeg) {
    const std::string ffprobe = FindProgram("ffprobe");
    ASSERT_FALSE(ffprobe.empty()) << "ffprobe not found: install the Debian package ffmpeg";
    // Two seconds at 25 frames a second make the 50 frames looked for in the probe's report.
    const Audio audio = TestAudio(2, 2.0);
    WriteWav(Path("in.wav"), audio);
    fs::create_directory(Path("tmp"));
    struct Case {
        const char *name;
        const char *codec;
        bool sound;
        std::vector<std::string> options;
    } cases[] = {{"v.mp4", "h264", true, {}},
                 {"v.webm", "vp9", true, {}},
                 {"v.gif", "gif", false, {}},
                 {"fast.mp4", "h264", true, {"--preset", "ultrafast", "--crf", "35"}},
                 {"small.webm", "vp9", true, {"--crf", "55"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> render = Args({Path("in.wav"), "-q", "-o", Path(c.name)});
        render.insert(render.end(), c.options.begin(), c.options.end());
        const Outcome r = RunHost(render, "", "", {"TMPDIR=" + Path("tmp")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_empty(Path("tmp")));
        struct stat st;
        ASSERT_EQ(stat(Path(c.name).c_str(), &st), 0);
        const mode_t mask = umask(0);
        umask(mask);
        // A finished video has the permissions of an ordinarily created file. A temporary opened
        // as private must have its mode widened before or when it takes its final name.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        // Counting the decoded frames proves the whole file decodes.
        const std::string report = Path("probe.txt");
        corvantile::host::SpawnSpec probe;
        // -count_frames makes ffprobe decode the streams and count, instead of trusting the number
        // in the container. The output is one key=value a line, which the searches below depend
        // on.
        probe.argv = {
            ffprobe,         "-v",
            "error",         "-count_frames",
            "-show_entries", "stream=codec_type,codec_name,pix_fmt,width,height,nb_read_frames",
            "-of",           "default=nw=1",
            Path(c.name)};
        probe.stdout_path = report;
        const corvantile::host::SpawnResult probed = corvantile::host::Spawn(probe);
        ASSERT_EQ(probed.status, 0) << probed.error << probed.err;
        const std::string info = ReadFile(report);
        EXPECT_NE(info.find(std::string("codec_name=") + c.codec), std::string::npos) << info;
        EXPECT_NE(info.find("width=160\nheight=120"), std::string::npos) << info;
        // The newline belongs to the search text; without it a count of 500 would match as well.
        EXPECT_NE(info.find("nb_read_frames=50\n"), std::string::npos) << info;
        EXPECT_EQ(info.find("codec_type=audio") != std::string::npos, c.sound) << info;
        if (c.codec != std::string("gif")) {
            EXPECT_NE(info.find("pix_fmt=yuv420p"), std::string::npos) << info;
        }
    }
    EXPECT_EQ(Listing(dir_), (std::set<std::string>{"in.wav", "tmp", "v.mp4", "v.webm", "v.gif",
                                                    "fast.mp4", "small.webm", "probe.txt"}));
    // The tuning reaches the encoder: a fast preset at low quality makes a far smaller file.
    EXPECT_LT(fs::file_size(Path("fast.mp4")) * 2, fs::file_size(Path("v.mp4")));
    EXPECT_LT(fs::file_size(Path("small.webm")) * 2, fs::file_size(Path("v.webm")));
}

// A steady tone hits the same pixels on every frame, so its still needs the replay of their
// history; music closes within the window; the demo is read from memory.
Audio ToneAudio(double seconds) {
    Audio a;
    const int64_t n = static_cast<int64_t>(seconds * kRate);
    // One video frame is 320 samples, or 17.6 cycles of 440 Hz, so the phase comes round again
    // after five frames (1600 samples, 88 cycles). That is why the same pixels are hit over and
    // over. The second channel runs one radian ahead.
    for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c)
            a.samples.push_back(static_cast<int16_t>(
                std::lround(0.3 * 32767 * std::sin(2 * M_PI * 440 * i / kRate + c))));
    return a;
}

TEST_F(Render, LateStillEqualsTheFullRun) {
    WriteWav(Path("music.wav"), TestAudio(2, 6.0));
    WriteWav(Path("tone.wav"), ToneAudio(6.0));
    struct Case {
        const char *what;
        std::string input;  // "" for the demo
        std::vector<std::string> options;
        const char *at;
        // The time multiplied by 25 and cut to a whole number: 5.5 s is 137.5 and gives 137, and
        // 5.97 s is 149.25 and gives 149, the last of the 150 frames in 6 s.
        size_t frame;      // the frame containing --at
        const char *jobs;  // the still's threads
    } cases[] = {
        {"music", Path("music.wav"), {}, "5.5", 137, "4"},
        {"music, fade 0.5", Path("music.wav"), {"--fade", "0.5"}, "4.01", 100, "4"},
        {"tone", Path("tone.wav"), {}, "5.5", 137, "4"},
        {"tone, fade 0.9, one thread", Path("tone.wav"), {"--fade", "0.9"}, "5.97", 149, "1"},
        {"tone, clear", Path("tone.wav"), {"--clear"}, "3.3", 82, "4"},
        {"tone, persist", Path("tone.wav"), {"--persist"}, "5.5", 137, "4"},
        {"demo", "", {}, "7.5", 187, "4"},
    };
    const size_t frame = static_cast<size_t>(kWidth) * kHeight;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The reference is a full run from the first frame, from which one frame is cut out. The
        // still has to reach the same pixels however much of the history it skips.
        std::vector<std::string> raw_args = Args({"-o", "-"});
        if (!c.input.empty()) raw_args.push_back(c.input);
        raw_args.insert(raw_args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(RunHost(raw_args, Path("all.raw")).status, 0);
        const std::vector<uint32_t> all = ReadWords(Path("all.raw"));
        // Stops the test before the slice below would reach past the end of a short run.
        ASSERT_GE(all.size(), (c.frame + 1) * frame);
        const std::vector<uint32_t> want(all.begin() + c.frame * frame,
                                         all.begin() + (c.frame + 1) * frame);

        std::vector<std::string> args =
            Args({"-q", "--at", c.at, "--jobs", c.jobs, "-o", Path("still.png")});
        if (!c.input.empty()) args.push_back(c.input);
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Outcome r = RunHost(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadPng(Path("still.png")), want);
        // Two blank pictures would be equal as well, so the wanted frame must have something drawn
        // on it.
        EXPECT_GT(std::count_if(want.begin(), want.end(), [](uint32_t p) { return p != 0; }), 100);
    }
}

TEST_F(Render, ThreadedSequenceEqualsOneThread) {
    WriteWav(Path("in.wav"), TestAudio(2, 3.0));
    for (const char *jobs : {"1", "3"}) {
        const Outcome r = RunHost(
            Args({Path("in.wav"), "--jobs", jobs, "-o", Path(std::string("j") + jobs + "/")}));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const std::set<std::string> names = Listing(Path("j1"));
    // Three seconds at 25 frames a second.
    ASSERT_EQ(names.size(), 75u);
    EXPECT_EQ(Listing(Path("j3")), names);
    for (const std::string &name : names) {
        const std::vector<uint32_t> one = ReadPng(Path("j1/") + name);
        // ReadPng gives an empty result for a file it cannot read, and two of those would compare
        // equal. The size check rules that out before the comparison.
        ASSERT_EQ(one.size(), static_cast<size_t>(kWidth) * kHeight) << name;
        ASSERT_EQ(ReadPng(Path("j3/") + name), one) << name;
    }
}

TEST_F(Render, ClosedPipeEndsQuietlyClosedOutputIsAnError) {
    WriteWav(Path("in.wav"), TestAudio(2, 4.0));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the reading end closed before the start, the first write to the pipe raises SIGPIPE.
    // The program is expected to die by it in silence, as ordinary command-line tools do.
    close(fds[0]);  // nobody reads
    RunSpec job;
    job.args = Args({Path("in.wav"), "-o", "-"});
    job.stdout_fd = fds[1];
    const Outcome r = RunSpecified(job);
    // The test's own copy of the writing end is closed after the run; the program had it as its
    // standard output.
    close(fds[1]);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");

    RunSpec closed;
    closed.args = Args({Path("in.wav"), "-o", "-"});
    // With descriptor 1 closed, the next file the program opens could be given that number, and
    // frames would then go into it. A refusal with status 2 is wanted instead.
    closed.close_stdout = true;
    const Outcome c = RunSpecified(closed);
    EXPECT_EQ(c.status, 2);
    EXPECT_TRUE(OneLine(c.err)) << c.err;
}

TEST_F(Render, InterruptedRenderLeavesNothing) {
    // Long enough to be caught in the middle: 60 s at 200 frames a second into PNGs.
    WriteWav(Path("long.wav"), TestAudio(2, 60.0));
    RunSpec job;
    job.args = {"render", Path("long.wav"), "--fps", "200", "-o", Path("frames/")};
    int out_fd = -1, err_fd = -1;
    std::string why;
    // Returns while the program is still running. The pid and both descriptors must later go to
    // WaitSpawned, which collects the result.
    const int pid = corvantile::host::StartSpawned(SpecOf(job), &out_fd, &err_fd, &why);
    ASSERT_GT(pid, 0) << why;
    bool started = false;
    // Waits up to 500 * 10 ms = 5 s for a partial folder with something in it, so the signal
    // arrives while frames are being written and not before the work begins.
    for (int i = 0; i < 500 && !started; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        for (const std::string &name : Listing(dir_))
            if (name.rfind(".frames.partial-", 0) == 0 && !fs::is_empty(Path(name))) started = true;
    }
    // An EXPECT and not an ASSERT: the test must go on to the kill and the wait even if nothing
    // was seen, or the process would be left running.
    EXPECT_TRUE(started);
    kill(pid, SIGTERM);
    const Outcome r = OutcomeOf(corvantile::host::WaitSpawned(pid, out_fd, err_fd));
    EXPECT_EQ(r.signal, SIGTERM);
    // The partial folder must be gone and frames/ must not have appeared, so a cut-short sequence
    // cannot be taken for a whole one.
    EXPECT_EQ(Listing(dir_), std::set<std::string>{"long.wav"});
}

// Whether a process the render started outlived it (ffmpeg): this test process adopts the
// render's orphans, so any left is a child of ours.
bool AProcessOutlivedTheRender() {
    bool outlived = false;
    pid_t p;
    while ((p = waitpid(-1, nullptr, WNOHANG)) > 0) outlived = true;
    // waitpid gives a pid for a child that has ended, 0 when children exist but are still running,
    // and -1 when there are none. The first two mean something outlived the render. This holds as
    // long as the test process has no other children at the time.
    return outlived || p == 0;
}

// A module that crashes, in whichever entry, in whichever output: status 2, the one line naming
// the entry and the signal, and nothing left beside the output or in TMPDIR; ffmpeg is killed,
// so it cannot write on.
TEST_F(Render, CrashingModuleLeavesNothing) {
    // Makes orphaned descendants become children of this process instead of init's, which
    // AProcessOutlivedTheRender depends on. The setting stays on for the rest of the process.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    WriteWav(Path("in.wav"), TestAudio(2, 2.0));
    fs::create_directory(Path("tmp"));
    const std::string render_segv = "the module crashed in render: SIGSEGV";
    struct Case {
        const char *module;
        const char *output;
        std::string says;
    } cases[] = {
        {CORVANTILE_FAULTY_RENDER_SEGV_MODULE, "still.png", render_segv},
        {CORVANTILE_FAULTY_RENDER_SEGV_MODULE, "frames/", render_segv},
        {CORVANTILE_FAULTY_RENDER_SEGV_MODULE, "video.mp4", render_segv},
        {CORVANTILE_FAULTY_RENDER_SEGV_MODULE, "video.webm", render_segv},
        {CORVANTILE_FAULTY_RENDER_SEGV_MODULE, "video.gif", render_segv},
        {CORVANTILE_FAULTY_RENDER_SEGV_MODULE, "-", render_segv},
        {CORVANTILE_FAULTY_RENDER_ABORT_MODULE, "frames/", "the module crashed in render: SIGABRT"},
        {CORVANTILE_FAULTY_PREPARE_SEGV_MODULE, "video.mp4",
         "the module crashed in prepare: SIGSEGV"},
        {CORVANTILE_FAULTY_QUERY_SEGV_MODULE, "video.mp4",
         "the module crashed in QueryModule: SIGSEGV"},
        {CORVANTILE_FAULTY_LOAD_SEGV_MODULE, "video.mp4",
         "the module crashed while loading: SIGSEGV"},
    };
    const std::set<std::string> before = Listing(dir_);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.module) + " into " + c.output);
        const std::string out = std::string(c.output) == "-" ? "-" : Path(c.output);
        // Standard output goes to a file inside the test folder, because one case writes raw
        // frames there. The file has to be removed before the listing is compared, or it would
        // count as something left behind.
        const Outcome r = RunHost(Args({Path("in.wav"), "--plugin", c.module, "-o", out}),
                                  Path("raw"), "", {"TMPDIR=" + Path("tmp")});
        EXPECT_EQ(r.status, 2) << r.err;
        // The whole text is compared, so any further line, such as one from ffmpeg as it is
        // killed, fails the case.
        EXPECT_EQ(r.err, "corvantile-host render: " + c.says + "\n");
        fs::remove(Path("raw"));
        EXPECT_FALSE(AProcessOutlivedTheRender());
        EXPECT_EQ(Listing(dir_), before);
        EXPECT_TRUE(fs::is_empty(Path("tmp")));
    }
}

// A module that never returns: a first SIGINT or SIGTERM gives it 2 s, then the render removes
// its temporaries, says so in one line and ends by that signal; a second signal ends it at once.
TEST_F(Render, HangingModuleEndsByTheSignalAfterTheGrace) {
    WriteWav(Path("in.wav"), TestAudio(2, 2.0));
    fs::create_directory(Path("tmp"));
    const std::set<std::string> before = Listing(dir_);
    struct Case {
        int signal;
        const char *output;
        bool twice;
    } cases[] = {
        {SIGINT, "frames/", false},    {SIGTERM, "frames/", false}, {SIGINT, "video.mp4", false},
        {SIGTERM, "video.mp4", false}, {SIGINT, "video.mp4", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal)) + " into " + c.output +
                     (c.twice ? " twice" : ""));
        RunSpec job;
        job.args = Args({Path("in.wav"), "--plugin", CORVANTILE_FAULTY_RENDER_HANG_MODULE, "-o",
                         Path(c.output)});
        job.env = {"TMPDIR=" + Path("tmp")};
        int out_fd = -1, err_fd = -1;
        std::string why;
        const int pid = corvantile::host::StartSpawned(SpecOf(job), &out_fd, &err_fd, &why);
        ASSERT_GT(pid, 0) << why;
        // The module hangs in its fifth call: four frames are in the folder by then; a video's
        // temporary file is there from the start.
        bool hanging = false;
        // Polls for up to 10 s until the render is known to be stuck inside the module. A signal
        // sent earlier could be handled between two calls, and the grace period would not be
        // tried.
        for (int i = 0; i < 1000 && !hanging; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const std::string &name : Listing(dir_)) {
                if (name.rfind(".frames.partial-", 0) == 0)
                    hanging = std::distance(fs::directory_iterator(Path(name)),
                                            fs::directory_iterator()) == 4;
                // The file's presence does not tell how many frames are done, so at least half a
                // second of polling (50 rounds of 10 ms) must also have gone by.
                if (name.rfind(".video.mp4.", 0) == 0) hanging = i >= 50;
            }
        }
        ASSERT_TRUE(hanging);
        const auto asked = std::chrono::steady_clock::now();
        kill(pid, c.signal);
        if (c.twice) {
            // The pause lets the first signal be handled before the second is sent. Two pending
            // signals of the same number merge into one, and the program would then see a single
            // request.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(pid, c.signal);
        }
        const Outcome r = OutcomeOf(corvantile::host::WaitSpawned(pid, out_fd, err_fd));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        // Ending by the signal itself, and not with an exit status, lets a calling shell see that
        // the program was interrupted.
        EXPECT_EQ(r.signal, c.signal) << r.err;
        const std::string name = c.signal == SIGINT ? "SIGINT" : "SIGTERM";
        if (c.twice) {
            EXPECT_LT(seconds, 2.0);
            EXPECT_EQ(r.err,
                      "corvantile-host render: the module did not return from render "
                      "before a second " +
                          name + "\n");
        } else {
            // The lower bound shows that the module really got its 2 s. The upper one is loose, to
            // allow for a slow machine, but still tells an end from a hang.
            EXPECT_GE(seconds, 2.0);
            EXPECT_LT(seconds, 10.0);
            EXPECT_EQ(r.err,
                      "corvantile-host render: the module did not return from render "
                      "within 2 s of " +
                          name + "\n");
        }
        EXPECT_EQ(Listing(dir_), before);
        EXPECT_TRUE(fs::is_empty(Path("tmp")));
    }
}

// ffmpeg, the program, makes the fixtures of what ffmpeg's libraries decode. "" when it ran.
std::string RunFfmpeg(std::vector<std::string> args) {
    const std::string ffmpeg = FindProgram("ffmpeg");
    if (ffmpeg.empty()) return "ffmpeg not found: install the Debian package ffmpeg";
    corvantile::host::SpawnSpec spec;
    // -nostdin keeps ffmpeg from reading the terminal, and -y lets it overwrite, which is needed
    // because decoded.wav is made anew for each case.
    spec.argv = {ffmpeg, "-nostdin", "-v", "error", "-y"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    const corvantile::host::SpawnResult r = corvantile::host::Spawn(spec);
    if (!r.error.empty()) return r.error;
    // Success is the empty string, so a test can compare with "" and have the reason printed when
    // it fails.
    return r.status == 0 ? "" : "ffmpeg failed: " + r.err;
}

// What decodes from a file, read to its real end, as a 32-bit float WAV; its frames. The decode
// is libsndfile's, or where it refuses the file, ffmpeg's; 0 where neither reads it.
int64_t DecodedAsFloatWav(const std::string &in, const std::string &out) {
    SF_INFO info{};
    SNDFILE *f = sf_open(in.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        // ffmpeg writes under a second name, which still ends in .wav because the ending picks the
        // format. The result is moved to out once the run has succeeded.
        if (!RunFfmpeg({"-i", in, "-c:a", "pcm_f32le", out + ".ffmpeg.wav"}).empty()) return 0;
        fs::rename(out + ".ffmpeg.wav", out);
        f = sf_open(out.c_str(), SFM_READ, &info);
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        if (f == nullptr) return 0;
    }
    std::vector<float> samples, chunk(4096 * static_cast<size_t>(info.channels));
    // Reads until nothing more comes and does not use the frame count in info, since for a file
    // cut short the count and what can be decoded may differ.
    for (sf_count_t n; (n = sf_readf_float(f, chunk.data(), 4096)) > 0;)
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + n * info.channels);
    // Must come before out is opened for writing: after the ffmpeg branch f is that very file, and
    // opening it for writing empties it.
    sf_close(f);
    SF_INFO wav{};
    wav.samplerate = info.samplerate;
    wav.channels = info.channels;
    // Float samples keep the decoded values as they are. Rounding to 16 bits here could tip a
    // sample to the next byte and change a pixel.
    wav.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *w = sf_open(out.c_str(), SFM_WRITE, &wav);
    EXPECT_NE(w, nullptr) << sf_strerror(nullptr);
    const int64_t frames = static_cast<int64_t>(samples.size()) / info.channels;
    if (w != nullptr) {
        EXPECT_EQ(sf_writef_float(w, samples.data(), frames), frames);
        sf_close(w);
    }
    return frames;
}

// What ffprobe says of a file's streams, one key=value a line.
std::string Probe(const std::string &path, const std::string &report) {
    corvantile::host::SpawnSpec probe;
    // The two keys come out as neighbouring lines for each stream, and callers search for the type
    // and the count as one text. When ffprobe is not found its path is empty, and the status check
    // below reports it.
    probe.argv = {FindProgram("ffprobe"),
                  "-v",
                  "error",
                  "-count_frames",
                  "-show_entries",
                  "stream=codec_type,nb_read_frames",
                  "-of",
                  "default=nw=1",
                  path};
    probe.stdout_path = report;
    const corvantile::host::SpawnResult r = corvantile::host::Spawn(probe);
    EXPECT_EQ(r.status, 0) << r.error << r.err;
    return ReadFile(report);
}

// What libsndfile cannot read goes to ffmpeg's libraries: its first audio stream, every sample
// as ffmpeg decodes the whole file. The frames equal those of ffmpeg's own decode written as
// 32-bit float, at every start.
TEST_F(Render, EncodedFilesGiveTheFramesOfTheirDecodedWav) {
    WriteWav(Path("in.wav"), TestAudio(2, 3.0));
    const std::string in = Path("in.wav");
    struct Case {
        const char *name;
        // For the video case these arguments add a second, generated input and place a mono mix of
        // the sound before the stereo original.
        std::vector<std::string> encode;  // ffmpeg's arguments after the input
    } cases[] = {
        {"aac.m4a", {"-c:a", "aac", "-b:a", "96k"}},
        {"opus.mkv", {"-c:a", "libopus", "-b:a", "64k"}},
        // A video whose first audio stream is mono and second stereo: the first is drawn,
        // though ffmpeg's program would pick the stereo one by itself.
        {"video.mp4",
         {"-f", "lavfi", "-i", "testsrc=d=3:s=64x48:r=10", "-filter_complex",
          "[0:a]pan=mono|c0=c0[m]", "-map", "1:v", "-map", "[m]", "-map", "0:a", "-c:v", "mpeg4",
          "-c:a", "aac"}},
    };
    const size_t frame = static_cast<size_t>(kWidth) * kHeight * 4;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> encode = {"-i", in};
        encode.insert(encode.end(), c.encode.begin(), c.encode.end());
        encode.push_back(Path(c.name));
        ASSERT_EQ(RunFfmpeg(encode), "");
        // "0:a:0" names the first audio stream outright, so the reference does not depend on
        // ffmpeg's own choice among several.
        ASSERT_EQ(RunFfmpeg({"-i", Path(c.name), "-map", "0:a:0", "-c:a", "pcm_f32le",
                             Path("decoded.wav")}),
                  "");
        // Besides the very start, these try a short skip, a long one and a start 0.1 s before the
        // end. 0.37 s is sample 2960 at 8 kHz, inside a 1024-sample AAC frame and not at its edge,
        // so the reader must drop part of a frame.
        for (const char *start : {"0", "0.37", "1.5", "2.9"}) {
            SCOPED_TRACE(start);
            const Outcome a =
                RunHost(Args({Path(c.name), "--start", start, "-o", "-"}), Path("a.raw"));
            ASSERT_EQ(a.status, 0) << a.err;
            EXPECT_EQ(a.err, "");
            const Outcome b =
                RunHost(Args({Path("decoded.wav"), "--start", start, "-o", "-"}), Path("b.raw"));
            ASSERT_EQ(b.status, 0) << b.err;
            const std::string got = ReadFile(Path("a.raw")), want = ReadFile(Path("b.raw"));
            // Two empty outputs would be equal, so at least one whole frame is demanded.
            ASSERT_GE(want.size(), frame);
            EXPECT_EQ(got.size(), want.size());
            // Compared inside EXPECT_TRUE so that a failure does not print megabytes of binary
            // data.
            EXPECT_TRUE(got == want);
        }
    }
    // A name that looks like an address is the file of that name, never a download.
    fs::copy_file(Path("aac.m4a"), Path("http:aac.m4a"));
    // The same content under its plain name gives the reference. Both runs use bare relative names
    // with dir_ as the working folder, so that "http:" really stands at the start of the argument.
    ASSERT_EQ(RunHost(Args({"aac.m4a", "-o", "-"}), Path("a.raw"), dir_).status, 0);
    const Outcome r = RunHost(Args({"http:aac.m4a", "-o", "-"}), Path("b.raw"), dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadFile(Path("a.raw")) == ReadFile(Path("b.raw")));
}

// A file cut off part way, as a broken download is: every output holds the frames of the audio
// that decodes, or the render refuses it with one line. Never a success without a frame.
TEST_F(Render, CutOffOggAndOpusDrawWhatDecodes) {
    // Long enough that the codec's headers at the start are a small part of the file.
    const Audio audio = TestAudio(2, 6.0);
    std::vector<float> floats(audio.samples.size());
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = audio.samples[i] / 32768.0f;
    fs::create_directory(Path("tmp"));
    const size_t frame_bytes = static_cast<size_t>(kWidth) * kHeight * 4;
    for (const int subtype : {SF_FORMAT_VORBIS, SF_FORMAT_OPUS}) {
        SF_INFO info{};
        info.samplerate = subtype == SF_FORMAT_OPUS ? 48000 : kRate;
        info.channels = 2;
        info.format = SF_FORMAT_OGG | subtype;
        std::vector<float> at_rate;  // the signal at the file's rate (Opus: 48 kHz), held
        // Each sample is repeated to reach the higher rate: at 48 kHz, i * 8000 / 48000 gives the
        // same source index six times in a row. At 8 kHz it copies one for one.
        for (int64_t i = 0; i < audio.frames() * info.samplerate / kRate; ++i)
            for (int ch = 0; ch < 2; ++ch)
                at_rate.push_back(
                    floats[static_cast<size_t>(i * kRate / info.samplerate * 2 + ch)]);
        const std::string whole = Path("whole.ogg");
        SNDFILE *f = sf_open(whole.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        const int64_t frames = static_cast<int64_t>(at_rate.size() / 2);
        ASSERT_EQ(sf_writef_float(f, at_rate.data(), frames), frames);
        sf_close(f);
        const std::string bytes = ReadFile(whole);
        for (const int percent : {50, 90}) {
            SCOPED_TRACE((subtype == SF_FORMAT_OPUS ? "Opus cut at " : "Vorbis cut at ") +
                         std::to_string(percent) + " %");
            const std::string cut = Path("cut.ogg");
            // The stream is a temporary, so it is flushed and closed at the end of this statement,
            // before anything reads the cut file.
            std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() * percent / 100);
            // Decoded independently of the program, this count decides which of the two outcomes
            // is demanded: 0 asks for a refusal in every format, anything else for exactly that
            // much picture.
            const int64_t decoded = DecodedAsFloatWav(cut, Path("decoded.wav"));
            if (decoded == 0) {
                // Nothing decodes: a refusal in one line, through every output.
                for (const char *out : {"-", "c.png", "seq/", "v.mp4", "v.webm", "v.gif"}) {
                    const Outcome r =
                        RunHost(Args({cut, "-o", out == std::string("-") ? out : Path(out)}),
                                Path("cut.raw"));
                    EXPECT_EQ(r.status, 2) << out << ": " << r.err;
                    EXPECT_TRUE(OneLine(r.err)) << out << ": " << r.err;
                }
                continue;
            }
            // The cut must really have cost some audio, or the case would prove nothing about
            // damaged files.
            ASSERT_LT(decoded, frames);
            // Rounded up at the file's own rate: 100000 decoded frames at 48 kHz are 52.08 video
            // frames and give 53.
            const int64_t want_frames = (decoded * kFps + info.samplerate - 1) / info.samplerate;

            ASSERT_EQ(RunHost(Args({cut, "-o", "-"}), Path("cut.raw")).status, 0);
            ASSERT_EQ(RunHost(Args({Path("decoded.wav"), "-o", "-"}), Path("want.raw")).status, 0);
            const std::string raw = ReadFile(Path("cut.raw"));
            EXPECT_EQ(raw.size(), static_cast<size_t>(want_frames) * frame_bytes);
            EXPECT_TRUE(raw == ReadFile(Path("want.raw")));

            ASSERT_EQ(RunHost(Args({cut, "-q", "-o", Path("cut.png")})).status, 0);
            ASSERT_EQ(RunHost(Args({Path("decoded.wav"), "-q", "-o", Path("want.png")})).status, 0);
            EXPECT_EQ(ReadPng(Path("cut.png")), ReadPng(Path("want.png")));
            // An unreadable picture comes back empty, and two of those would have passed the
            // comparison above.
            EXPECT_FALSE(ReadPng(Path("cut.png")).empty());

            // A sequence is refused into a folder that already holds files, so the one from the
            // previous cut has to go. Removing a folder that is not there is no error.
            fs::remove_all(Path("seq"));
            ASSERT_EQ(RunHost(Args({cut, "-q", "-o", Path("seq/")})).status, 0);
            EXPECT_EQ(Listing(Path("seq")).size(), static_cast<size_t>(want_frames));

            // Videos small and at 10 frames a second, to keep the encoding short.
            const int64_t video_frames = (decoded * 10 + info.samplerate - 1) / info.samplerate;
            for (const char *video : {"v.mp4", "v.webm", "v.gif"}) {
                SCOPED_TRACE(video);
                const Outcome r = RunHost(
                    {"render", "--size", "64x48", "--fps", "10", cut, "-q", "-o", Path(video)}, "",
                    "", {"TMPDIR=" + Path("tmp")});
                ASSERT_EQ(r.status, 0) << r.err;
                const std::string streams = Probe(Path(video), Path("probe.txt"));
                EXPECT_NE(streams.find("codec_type=video\nnb_read_frames=" +
                                       std::to_string(video_frames) + "\n"),
                          std::string::npos)
                    << streams;
                // The two sides must agree: the GIF has no audio stream, and the other two must
                // have one.
                EXPECT_EQ(streams.find("codec_type=audio") != std::string::npos,
                          video != std::string("v.gif"))
                    << streams;
                EXPECT_TRUE(fs::is_empty(Path("tmp")));
            }
        }
    }
    // Cut before any audio: refused, not a success without a frame.
    std::ofstream(Path("headers.ogg"), std::ios::binary)
        << ReadFile(Path("whole.ogg")).substr(0, 200);
    // The 200 bytes come from the Opus file, the last one written to whole.ogg by the loop.
    const Outcome r = RunHost(Args({Path("headers.ogg"), "-o", Path("none.png")}));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_TRUE(OneLine(r.err)) << r.err;
    EXPECT_FALSE(fs::exists(Path("none.png")));
}

// A file that neither decoder reads is refused in one line, in both decoders' own words.
TEST_F(Render, UnreadableFilesAreOneLineInTheDecodersWords) {
    ASSERT_EQ(RunFfmpeg({"-f", "lavfi", "-i", "testsrc=d=1:s=64x48:r=10", "-c:v", "mpeg4",
                         Path("silent.mp4")}),
              "");
    const std::string text = "this is not audio, only words that look nothing like it\n";
    std::ofstream(Path("text.m4a")) << text;
    std::ofstream(Path("text.mp3")) << text;
    // A WAV header with a sample rate of 0.
    {
        Audio a;
        a.samples.assign(400, 0);
        WriteWav(Path("rate0.wav"), a);
        std::fstream wav(Path("rate0.wav"), std::ios::in | std::ios::out | std::ios::binary);
        // In the plain WAV layout the sample rate is the four bytes at offset 24, after the
        // 12-byte RIFF header, the 8-byte chunk header and two 16-bit fields. The size of the file
        // does not change.
        wav.seekp(24);
        const char zero[4] = {};
        wav.write(zero, 4);
    }
    struct Case {
        const char *file;
        // All of these must be in the one line, in any order, so the words of both decoders can be
        // asked for at once.
        std::vector<std::string> says;
        // A text that must not appear, such as extra remarks from a library's message that would
        // not help the user.
        const char *never;
    } cases[] = {
        {"silent.mp4", {"silent.mp4 holds no audio stream"}, "libsndfile"},
        {"text.m4a", {"cannot read ", "libsndfile: ", "ffmpeg: moov atom not found"}, "Note"},
        {"text.mp3", {"libsndfile: Illegal Audio-MPEG-Header", "ffmpeg: "}, "does not exist"},
        {"rate0.wav",
         {"libsndfile: the header gives a sample rate or a channel count of 0",
          "ffmpeg: Invalid sample rate: 0"},
         "SF_INFO"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome r = RunHost(Args({Path(c.file), "-o", Path("out.png")}));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(OneLine(r.err)) << r.err;
        for (const std::string &words : c.says)
            EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
        // The opposite of the loop above: finding this text anywhere in the line is the failure.
        EXPECT_EQ(r.err.find(c.never), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(Path("out.png")));
    }
}

}  // namespace
