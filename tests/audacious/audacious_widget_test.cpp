// Audacious itself, its Qt interface under Xvfb, with the plug-in: a copy of /usr/bin/audacious
// in the bin/ of the test folder (it finds its plug-ins from its own path) runs twice in one
// fresh configuration. First the probe (widget_probe.cpp) enables the plug-in as its box in the
// plug-in list does and quits; then Audacious starts with the plug-in enabled in its
// configuration and plays a WAV, and the probe either reads the plug-in's widget back from the
// screen with the frame the plug-in holds (the capture must be that frame scaled by the widget's
// rule, pixel for pixel), or changes the module setting while it plays and records each block
// with the frame drawn from it.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
#include "tests/audacious/scale_reference.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A PNG as 0x00RRGGBB words.
bool ReadPng(const std::string &path, int *width, int *height, std::vector<uint32_t> *pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_BGRA;
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    pixels->assign(static_cast<size_t>(image.width) * image.height, 0u);
    if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr)) return false;
    for (uint32_t &p : *pixels) p &= 0xffffffu;
    return true;
}

// A stereo WAV, 16-bit, written by hand: a sweep on the left, a tone on the right; 4 seconds
// are plenty for 15 blocks.
void WriteWav(const std::string &path, int seconds = 4) {
    const int rate = 44100, channels = 2;
    std::vector<int16_t> samples(static_cast<size_t>(rate) * seconds * channels);
    for (size_t i = 0; i < samples.size() / channels; ++i) {
        const double t = static_cast<double>(i) / rate;
        samples[2 * i] = static_cast<int16_t>(20000 * std::sin(2 * M_PI * (80 + 60 * t) * t));
        samples[2 * i + 1] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 150 * t + 1));
    }
    const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    out.write("RIFF", 4), u32(36 + data), out.write("WAVEfmt ", 8), u32(16), u16(1), u16(channels);
    u32(rate), u32(rate * 2 * channels), u16(2 * channels), u16(16), out.write("data", 4),
        u32(data);
    out.write(reinterpret_cast<const char *>(samples.data()), data);
}

class AudaciousWidget : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/corvantile-audacious-widget-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        // Xvfb says its display on the descriptor -displayfd names: here its standard output.
        corvantile::host::SpawnSpec xvfb;
        xvfb.argv = {XVFB_PROGRAM, "-displayfd",  "1",         "-screen",
                     "0",          "1600x900x24", "-nolisten", "tcp"};
        int out = -1, err = -1;
        std::string error;
        xvfb_ = corvantile::host::StartSpawned(xvfb, &out, &err, &error);
        ASSERT_GT(xvfb_, 0) << error;
        xvfb_err_ = err;  // held open: Xvfb writing to a closed pipe would be stopped
        std::string display;
        char c;
        while (read(out, &c, 1) == 1 && c != '\n') display += c;
        close(out);
        if (display.empty()) {
            std::string said;
            while (read(err, &c, 1) == 1) said += c;
            FAIL() << "Xvfb gave no display: " << said;
        }
        display_ = ":" + display;
    }
    void TearDown() override {
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
        if (xvfb_err_ >= 0) close(xvfb_err_);
        if (!HasFailure()) fs::remove_all(dir_);
    }

    // Audacious from the test folder, in this test's configuration, the probe in `mode`.
    std::string RunAudacious(const std::string &mode, const std::vector<std::string> &args,
                             const std::vector<std::string> &env = {}) {
        corvantile::host::SpawnSpec job;
        job.argv = {TIMEOUT_PROGRAM, "-k", "5", "60", AUDACIOUS_COPY, "--qt"};
        job.argv.insert(job.argv.end(), args.begin(), args.end());
        job.env = {"DISPLAY=" + display_,
                   "HOME=" + dir_,
                   "XDG_CONFIG_HOME=" + dir_ + "/config",
                   "XDG_CACHE_HOME=" + dir_ + "/cache",
                   "XDG_RUNTIME_DIR=" + dir_,
                   "PATH=/usr/bin:/bin",
                   "QT_QPA_PLATFORM=xcb",
                   "CORVANTILE_WIDGET_PROBE=" + mode,
                   "CORVANTILE_WIDGET_PROBE_DIR=" + dir_,
                   "CORVANTILE_WIDGET_PROBE_SIZE=160x120"};
        job.env.insert(job.env.end(), env.begin(), env.end());
        fs::remove(dir_ + "/status");
        const corvantile::host::SpawnResult r = corvantile::host::Spawn(job);
        err_ = r.err;
        EXPECT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.status, 0) << r.err;
        std::string status = ReadFile(dir_ + "/status");
        if (!status.empty() && status.back() == '\n') status.pop_back();
        return status;
    }

    std::string dir_;
    std::string err_;  // what Audacious wrote on standard error the last time it ran
    std::string display_;
    int xvfb_ = -1;
    int xvfb_err_ = -1;
};

TEST_F(AudaciousWidget, ShowsTheFrameItHoldsScaledByTheRule) {
    ASSERT_EQ(RunAudacious("enable", {}), "enabled");
    const std::string wav = dir_ + "/sweep.wav";
    WriteWav(wav);
    ASSERT_EQ(RunAudacious("capture", {"-p", wav}), "captured");

    const std::string frame_bytes = ReadFile(dir_ + "/frame.bin");
    ASSERT_GE(frame_bytes.size(), 8u);
    int32_t size[2];
    std::memcpy(size, frame_bytes.data(), 8);
    EXPECT_EQ(size[0], 160) << "the frame size set before the start";
    EXPECT_EQ(size[1], 120);
    ASSERT_EQ(frame_bytes.size(), 8u + static_cast<size_t>(size[0]) * size[1] * 4);
    std::vector<uint32_t> frame(static_cast<size_t>(size[0]) * size[1]);
    std::memcpy(frame.data(), frame_bytes.data() + 8, frame.size() * 4);
    for (uint32_t &p : frame) p &= 0xffffffu;  // the screen has no top byte
    size_t lit = 0;
    for (uint32_t p : frame) lit += p != 0 ? 1 : 0;
    EXPECT_GT(lit, 100u) << "the frame holds no trace";

    int width = 0, height = 0;
    std::vector<uint32_t> shot;
    ASSERT_TRUE(ReadPng(dir_ + "/widget.png", &width, &height, &shot));
    ASSERT_GT(width, 0);
    const std::vector<uint32_t> want = ReferenceScale(frame, size[0], size[1], width, height);
    size_t differing = 0, first = 0;
    for (size_t i = 0; i < shot.size(); ++i)
        if (shot[i] != want[i] && differing++ == 0) first = i;
    EXPECT_EQ(differing, 0u) << "of " << width << "x" << height << " pixels; first at "
                             << first % width << "," << first / width;
    std::printf("widget %dx%d, frame %dx%d\n", width, height, size[0], size[1]);
    if (const char *keep = std::getenv("CORVANTILE_AUDACIOUS_SCREENSHOT"); keep != nullptr)
        fs::copy_file(dir_ + "/window.png", keep, fs::copy_options::overwrite_existing);
}

// One block the probe recorded in "swap" mode, with the frame the plug-in drew from it.
struct Recorded {
    int step, cleared, channels, faulted, drawn, width, height;
    std::vector<float> pcm;
    std::vector<uint32_t> frame;
};

std::vector<Recorded> ReadRecorded(const std::string &path) {
    const std::string bytes = ReadFile(path);
    std::vector<Recorded> out;
    constexpr size_t kHead = 7 * 4;
    for (size_t at = 0; at + kHead <= bytes.size();) {
        int32_t head[7];
        std::memcpy(head, bytes.data() + at, sizeof head);
        Recorded r{head[0], head[1], head[2], head[3], head[4], head[5], head[6], {}, {}};
        const size_t pcm = 512 * static_cast<size_t>(r.channels) * 4;
        const size_t frame = static_cast<size_t>(r.width) * r.height * 4;
        if (r.channels < 1 || r.width < 0 || r.height < 0 ||
            at + kHead + pcm + frame > bytes.size())
            break;
        r.pcm.resize(pcm / 4);
        std::memcpy(r.pcm.data(), bytes.data() + at + kHead, pcm);
        r.frame.resize(frame / 4);
        std::memcpy(r.frame.data(), bytes.data() + at + kHead + pcm, frame);
        out.push_back(std::move(r));
        at += kHead + pcm + frame;
    }
    return out;
}

// The module setting changed in Audacious while it plays, through the plug-in's settings page
// every 15 blocks: to another module (one that draws unlike Corvantile), to a broken one (no
// render entry), then back to empty, the default module. Each is taken at the next block: the
// other module's frames are its own from a fresh afterglow, the module before unloaded; the
// broken one is one line in Audacious's log, the frame black with the widget showing the fault
// and no trace, nothing drawn and nothing of either module left mapped; the default draws again
// from a fresh afterglow. Every frame is the module's drawing of its block onto the frame before
// it, faded as render fades, and Audacious plays on and quits cleanly.
TEST_F(AudaciousWidget, ModuleChangedWhilePlayingToAnotherABrokenOneAndBack) {
    ASSERT_EQ(RunAudacious("enable", {}), "enabled");
    const std::string wav = dir_ + "/sweep.wav";
    WriteWav(wav, 10);
    const std::string other = CORVANTILE_OTHER_DRAWING_MODULE, broken = CORVANTILE_NO_RENDER_MODULE;
    ASSERT_EQ(RunAudacious("swap", {"-p", wav},
                           {"CORVANTILE_WIDGET_PROBE_MODULES=" + other + ":" + broken + ":"}),
              "swapped");

    // What each change found, and what Audacious had mapped after it.
    const std::vector<std::string> set = {other, broken, ""};
    const std::string fallback = CORVANTILE_MODULE_PATH;
    for (size_t n = 1; n <= set.size(); ++n) {
        SCOPED_TRACE("change " + std::to_string(n));
        std::istringstream change(ReadFile(dir_ + "/change-" + std::to_string(n) + ".txt"));
        std::string path, fault;
        std::getline(change, path);
        std::getline(change, fault);
        EXPECT_EQ(path, set[n - 1]);
        const std::string maps = ReadFile(dir_ + "/maps-" + std::to_string(n) + ".txt");
        ASSERT_FALSE(maps.empty());
        const bool has_default = maps.find(fallback) != std::string::npos;
        const bool has_other = maps.find(other) != std::string::npos;
        const bool has_broken = maps.find(broken) != std::string::npos;
        EXPECT_EQ(has_default, n == 3);
        EXPECT_EQ(has_other, n == 1);
        EXPECT_FALSE(has_broken);
        if (n == 2) {
            EXPECT_NE(fault.find("no render entry"), std::string::npos) << fault;
            EXPECT_NE(fault.find(broken), std::string::npos) << fault;
            std::istringstream lines(err_);
            size_t said = 0;
            for (std::string line; std::getline(lines, line);)
                said += line.find("Corvantile: " + fault) != std::string::npos;
            EXPECT_EQ(said, 1u) << err_;
        } else {
            EXPECT_EQ(fault, "");
        }
    }

    corvantile::host::ModuleHandle corvantile, drawing;
    std::string error;
    ASSERT_TRUE(corvantile.Open(fallback, &error)) << error;
    ASSERT_TRUE(drawing.Open(other, &error)) << error;
    const corvantile::host::ModuleHandle *module_of[] = {&corvantile, &drawing, nullptr,
                                                         &corvantile};
    const std::vector<Recorded> blocks = ReadRecorded(dir_ + "/blocks.bin");
    int per_step[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Recorded &b = blocks[i];
        SCOPED_TRACE("block " + std::to_string(i) + ", step " + std::to_string(b.step));
        ASSERT_TRUE(b.step >= 0 && b.step < 4);
        ASSERT_EQ(b.width, 160);
        ASSERT_EQ(b.height, 120);
        ++per_step[b.step];
        const corvantile::host::ModuleHandle *module = module_of[b.step];
        if (module == nullptr) {
            EXPECT_EQ(b.faulted, 1);
            EXPECT_EQ(b.drawn, 0);
            EXPECT_EQ(std::count(b.frame.begin(), b.frame.end(), 0u),
                      static_cast<std::ptrdiff_t>(b.frame.size()))
                << "the frame was not cleared";
            continue;
        }
        EXPECT_EQ(b.faulted, 0);
        // The first block of a step, or after Audacious cleared, is drawn on black; the first
        // recorded, on a frame unseen.
        const bool fresh = i > 0 && (b.step != blocks[i - 1].step || b.cleared == 1);
        if (i == 0) continue;
        std::vector<uint32_t> want(b.frame.size(), 0u);
        if (!fresh) {
            want = blocks[i - 1].frame;
            corvantile::host::TreatFrame(corvantile::host::kDefaultTreatment, want.data(),
                                         want.size());
        }
        EXPECT_EQ(b.drawn, fresh ? 1 : blocks[i - 1].drawn + 1);
        SampleBlock block;
        corvantile::host::FillSampleBlock(b.pcm.data(), corvantile::host::kBlockFrames, b.channels,
                                          &block);
        module->record()->render(want.data(), b.width, b.height, b.width, &block);
        ASSERT_TRUE(b.frame == want) << "the frame is not the module's drawing of its block";
    }
    for (int step = 0; step < 4; ++step) EXPECT_GE(per_step[step], 15) << "step " << step;
    std::printf("blocks per step: %d %d %d %d\n", per_step[0], per_step[1], per_step[2],
                per_step[3]);

    // While the broken module was set, the widget showed no trace: only black and the fault's
    // grey-white text.
    int width = 0, height = 0;
    std::vector<uint32_t> shot;
    ASSERT_TRUE(ReadPng(dir_ + "/fault.png", &width, &height, &shot));
    size_t lit = 0, coloured = 0;
    for (uint32_t p : shot) {
        const uint32_t r = p >> 16 & 0xff, g = p >> 8 & 0xff, b = p & 0xff;
        lit += p != 0;
        coloured += r != g || g != b;
    }
    EXPECT_EQ(coloured, 0u) << "of " << width << "x" << height;
    EXPECT_GT(lit, 0u) << "no text in the widget";
}

}  // namespace
