// Audacious itself, its Qt interface under Xvfb, with the plug-in: a copy of /usr/bin/audacious
// in the bin/ of the test folder (it finds its plug-ins from its own path) runs twice in one
// fresh configuration. First the probe (widget_probe.cpp) enables the plug-in as its box in the
// plug-in list does and quits; then Audacious starts with the plug-in enabled in its
// configuration, plays a WAV, and the probe reads the plug-in's widget back from the screen with
// the frame the plug-in holds. The capture must be that frame scaled by the widget's rule, pixel
// for pixel.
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
void WriteWav(const std::string &path) {
    const int rate = 44100, seconds = 4, channels = 2;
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
    std::string RunAudacious(const std::string &mode, const std::vector<std::string> &args) {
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
        fs::remove(dir_ + "/status");
        const corvantile::host::SpawnResult r = corvantile::host::Spawn(job);
        EXPECT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.status, 0) << r.err;
        std::string status = ReadFile(dir_ + "/status");
        if (!status.empty() && status.back() == '\n') status.pop_back();
        return status;
    }

    std::string dir_;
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

}  // namespace
