// The Corvantile source in OBS's core under faults mid-run, through obs_harness under Xvfb:
// the module setting changed while the watched source plays, to another module, a bad one and
// back, each taken at once, the module before let go, and the frames after it `render`'s; and
// the watched source's audio stopping for seconds, drawn on in the afterglow alone, then
// resuming.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/media/frame_treatment.h"
#include "host/testkit/spawn.h"
#include "tests/obs/afterglow_frames.h"
#include "tests/obs/obs_harness_files.h"

namespace fs = std::filesystem;
using corvantile::obs_test::EndOf;
using corvantile::obs_test::FirstStampedFrom;
using corvantile::obs_test::Frame;
using corvantile::obs_test::Piece;

namespace {

std::string ReadText(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Xvfb on a display of its choosing, and a folder, for the test.
class ObsFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/corvantile-obs-faults-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        corvantile::host::SpawnSpec spec;
        spec.argv = {XVFB_PROGRAM, "-displayfd", "1",         "-screen",
                     "0",          "64x64x24",   "-nolisten", "tcp"};
        int out = -1, err = -1;
        std::string error;
        xvfb_ = corvantile::host::StartSpawned(spec, &out, &err, &error);
        ASSERT_GT(xvfb_, 0) << error;
        std::string number;
        char c;
        while (read(out, &c, 1) == 1 && c != '\n') number += c;
        close(out);
        close(err);
        ASSERT_FALSE(number.empty()) << "Xvfb gave no display number";
        display_ = ":" + number;
    }
    void TearDown() override {
        if (xvfb_ > 0) {
            kill(xvfb_, SIGTERM);
            waitpid(xvfb_, nullptr, 0);
        }
        fs::remove_all(dir_);
    }

    // `seconds` of two unlike channels at 48 kHz: a sweep swelling past full scale, and a tone.
    std::string Wav(double seconds) const {
        const int rate = 48000;
        std::vector<float> v;
        for (int64_t i = 0; i < std::llround(seconds * rate); ++i) {
            const double t = static_cast<double>(i) / rate;
            v.push_back(static_cast<float>((0.2 + 1.1 * t / seconds) *
                                           std::sin(2 * M_PI * (60 + 90 * t) * t)));
            v.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * 150 * t + 1)));
        }
        const std::string path = dir_ + "/in.wav";
        WriteWav(path, v, rate);
        return path;
    }

    static void WriteWav(const std::string &path, const std::vector<float> &v, int rate) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
        sf_writef_float(f, v.data(), static_cast<sf_count_t>(v.size() / 2));
        sf_close(f);
    }

    // obs_harness on this test's display, writing into its folder: `args`, then a source of
    // w x h drawing through `module`.
    corvantile::host::SpawnSpec Harness(const std::vector<std::string> &args, int w, int h,
                                        const std::string &module) const {
        corvantile::host::SpawnSpec spec;
        spec.argv = {OBS_HARNESS, "--plugin", OBS_PLUGIN, "--data", OBS_PLUGIN_DATA, "--out", dir_};
        spec.argv.insert(spec.argv.end(), args.begin(), args.end());
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        spec.argv.insert(spec.argv.end(),
                         {"--size", size, "--settings",
                          "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
                              ",\"module\":\"" + module + "\"}"});
        spec.env = {"DISPLAY=" + display_, "LIBGL_ALWAYS_SOFTWARE=1", "HOME=" + dir_};
        return spec;
    }

    // render's frames of `pieces` at 30 a second, at its default afterglow.
    std::vector<std::vector<uint32_t>> Render(const std::vector<Piece> &pieces, int w,
                                              int h) const {
        std::vector<float> samples;
        for (const Piece &p : pieces)
            samples.insert(samples.end(), p.samples.begin(), p.samples.end());
        const std::string wav = dir_ + "/stretch.wav", raw = dir_ + "/render.raw";
        WriteWav(wav, samples, 48000);
        corvantile::host::SpawnSpec spec;
        spec.argv = {CORVANTILE_HOST_PATH,
                     "render",
                     wav,
                     "--plugin",
                     CORVANTILE_MODULE_PATH,
                     "--fps",
                     "30",
                     "--size",
                     std::to_string(w) + "x" + std::to_string(h),
                     "-q",
                     "-o",
                     "-"};
        spec.stdout_path = raw;
        const auto r = corvantile::host::Spawn(spec);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string bytes = ReadText(raw);
        const size_t size = static_cast<size_t>(w) * h;
        std::vector<std::vector<uint32_t>> frames(bytes.size() / (size * 4),
                                                  std::vector<uint32_t>(size));
        for (size_t k = 0; k < frames.size(); ++k)
            std::memcpy(frames[k].data(), bytes.data() + k * size * 4, size * 4);
        return frames;
    }

    std::string dir_, display_;
    int xvfb_ = -1;
};

// Set while the watched source plays: a copy of the module (b), a module that is not there, then
// the first copy (a) again. Each is taken at once: the copy set is the one mapped and draws,
// the one before unmapped; the bad one is one line in OBS's log, nothing drawn and nothing
// mapped; the first draws again, its frames `render`'s of the audio from where it took over.
TEST_F(ObsFaults, ModuleChangedWhilePlayingToAnotherABadOneAndBack) {
    const int w = 64, h = 48;
    const std::string a = dir_ + "/a/Corvantile.so", b = dir_ + "/b/Corvantile.so";
    const std::string bad = dir_ + "/missing/Corvantile.so";
    fs::create_directories(dir_ + "/a");
    fs::create_directories(dir_ + "/b");
    fs::copy_file(CORVANTILE_MODULE_PATH, a);
    fs::copy_file(CORVANTILE_MODULE_PATH, b);
    const corvantile::host::SpawnSpec spec =
        Harness({"--wav", Wav(1.0), "--scenario", "faults", "--step", "0.6", "--modules",
                 b + ":" + bad + ":" + a},
                w, h, a);
    int out = -1, err = -1;
    std::string error;
    const int pid = corvantile::host::StartSpawned(spec, &out, &err, &error);
    ASSERT_GT(pid, 0) << error;
    // Which copy is mapped as it runs: a, b, or none ("-").
    std::string order;
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!done) {
            const std::string maps = ReadText("/proc/" + std::to_string(pid) + "/maps");
            if (maps.find("libobs") != std::string::npos) {
                const char now = maps.find(a) != std::string::npos   ? 'a'
                                 : maps.find(b) != std::string::npos ? 'b'
                                                                     : '-';
                if (order.empty() || order.back() != now) order += now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const corvantile::host::SpawnResult r = corvantile::host::WaitSpawned(pid, out, err);
    done = true;
    watch.join();
    ASSERT_EQ(r.status, 0) << r.err;
    // Before the plug-in loads a and once it is let go at the end, nothing is mapped; a is let
    // go before b is loaded (for a moment, nothing), and nothing is mapped for the bad one.
    const size_t first = order.find_first_not_of('-'), last = order.find_last_not_of('-');
    const std::string seen =
        first == std::string::npos ? order : order.substr(first, last - first + 1);
    EXPECT_TRUE(seen == "a-b-a" || seen == "ab-a") << order;

    const std::string log = ReadText(dir_ + "/log.txt");
    std::istringstream steps(ReadText(dir_ + "/steps.txt"));
    std::vector<std::string> taken;
    for (std::string line; std::getline(steps, line);) {
        std::istringstream fields(line);
        std::string path;
        unsigned long long emitted = 0, nulls = 0;
        unsigned width = 0;
        int lit = 0;
        std::getline(fields, path, '\t');
        fields >> emitted >> nulls >> width >> lit;
        taken.push_back(path);
        SCOPED_TRACE(path);
        size_t lines = 0;
        std::istringstream entries(log);
        for (std::string entry; std::getline(entries, entry);)
            lines += entry.find(path) != std::string::npos;
        if (path == bad) {
            EXPECT_EQ(lines, 1u) << log;
            EXPECT_EQ(emitted, 0u);
            EXPECT_GE(nulls, 1u);
            EXPECT_EQ(width, 0u);
        } else {
            EXPECT_EQ(lines, 0u) << log;
            EXPECT_GE(emitted, 10u) << "frames in 0.6 s";
            EXPECT_EQ(nulls, 0u);
            EXPECT_EQ(width, static_cast<unsigned>(w));
            EXPECT_EQ(lit, 1);
        }
    }
    EXPECT_EQ(taken, (std::vector<std::string>{b, bad, a}));

    // The frames after the bad one: the stretch from the first audio a got, as render draws it.
    const std::vector<Piece> audio = corvantile::obs_test::ReadPieces(dir_ + "/audio.bin");
    const std::vector<Frame> emitted = corvantile::obs_test::ReadFrames(dir_ + "/emitted.bin");
    size_t from = emitted.size();
    while (from > 1 && emitted[from - 1].timestamp - emitted[from - 2].timestamp < 200'000'000)
        --from;
    ASSERT_GT(from, 1u) << "no pause in the frames for the bad module";
    --from;
    size_t piece = 0;
    while (piece < audio.size() && audio[piece].timestamp != emitted[from].timestamp) ++piece;
    ASSERT_LT(piece, audio.size()) << "the first frame of a again starts no piece of audio";
    const auto rendered = Render(
        std::vector<Piece>(audio.begin() + static_cast<std::ptrdiff_t>(piece), audio.end()), w, h);
    ASSERT_GE(emitted.size() - from, 10u);
    ASSERT_LE(emitted.size() - from, rendered.size());
    for (size_t k = from; k < emitted.size(); ++k)
        ASSERT_TRUE(emitted[k].pixels == rendered[k - from])
            << "frame " << k - from << " of a again differs from render's";
}

// The watched source stops pushing audio for 3 s, then goes on, its timestamps following the
// clock as a live source's do. Meanwhile the frames keep coming in the afterglow alone: each the
// frame before it faded, with nothing else in it, until it is black. Once the audio is back its
// frames are render's of the new stretch (drawn from black, as render's first frame is), the
// first stamped with the first piece's time, and OBS shows them as in step with the sound as
// it showed those before the gap.
TEST_F(ObsFaults, AudioStarvingFadesTheAfterglowToBlackThenResumes) {
    const int w = 64, h = 48, fps = 30;
    const corvantile::host::SpawnResult r = corvantile::host::Spawn(Harness(
        {"--wav", Wav(2.0), "--scenario", "gap", "--gap", "3", "--fps", std::to_string(fps)}, w, h,
        CORVANTILE_MODULE_PATH));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Piece> audio = corvantile::obs_test::ReadPieces(dir_ + "/audio.bin");
    const std::vector<Frame> emitted = corvantile::obs_test::ReadFrames(dir_ + "/emitted.bin");
    const std::vector<Frame> composed = corvantile::obs_test::ReadFrames(dir_ + "/composed.bin");
    size_t split = 1;
    while (split < audio.size() &&
           audio[split].timestamp - audio[split - 1].timestamp < 1'000'000'000)
        ++split;
    ASSERT_LT(split, audio.size()) << "the audio never stopped";
    const std::vector<Piece> first(audio.begin(), audio.begin() + split);
    const std::vector<Piece> second(audio.begin() + split, audio.end());
    // The frames of the first stretch, of the gap, of the second and of the end.
    const size_t gap = FirstStampedFrom(emitted, 0, EndOf(first, 48000));
    const size_t back = FirstStampedFrom(emitted, gap, second[0].timestamp);
    const size_t end = FirstStampedFrom(emitted, back, EndOf(second, 48000));

    const auto before = Render(first, w, h);
    ASSERT_GE(gap, 20u);
    ASSERT_LE(gap, before.size());
    for (size_t k = 0; k < gap; ++k)
        ASSERT_TRUE(emitted[k].pixels == before[k]) << "frame " << k << " differs from render's";

    const std::vector<Frame> glow(emitted.begin() + static_cast<std::ptrdiff_t>(gap),
                                  emitted.begin() + static_cast<std::ptrdiff_t>(back));
    ASSERT_GE(glow.size(), 60u) << "frames while no audio came for 3 s";
    corvantile::obs_test::ExpectAfterglow(emitted[gap - 1], glow,
                                          corvantile::host::kDefaultTreatment, fps);
    EXPECT_FALSE(corvantile::obs_test::AllBlack(glow.front().pixels));
    EXPECT_TRUE(corvantile::obs_test::AllBlack(glow.back().pixels));
    uint64_t widest = 0;
    for (size_t i = 1; i < glow.size(); ++i)
        widest = std::max(widest, glow[i].timestamp - glow[i - 1].timestamp);
    const uint64_t last = second[0].timestamp - glow.back().timestamp;
    std::printf("gap: %zu frames, %.1f ms apart at the most, the last %.1f ms before the audio\n",
                glow.size(), widest / 1e6, last / 1e6);
    EXPECT_LT(widest, 200'000'000u) << "the frames paused in the gap";
    EXPECT_LT(last, 200'000'000u) << "the frames stopped before the audio came back";

    const auto after = Render(second, w, h);
    ASSERT_GE(end - back, 20u);
    ASSERT_LE(end - back, after.size());
    EXPECT_EQ(emitted[back].timestamp, second[0].timestamp);
    for (size_t k = back; k < end; ++k)
        ASSERT_TRUE(emitted[k].pixels == after[k - back])
            << "frame " << k - back << " after the gap differs from render's";

    // How long after its stamp OBS first shows each frame of [from, to) (none for those it
    // never shows): the same before the gap and after it, or the picture is out of step.
    const auto shown_after = [&](size_t from, size_t to) {
        std::vector<double> lags;
        size_t c = 0;
        for (size_t k = from; k < to; ++k) {
            for (size_t at = c; at < composed.size(); ++at) {
                bool same = true;
                for (size_t p = 0; same && p < composed[at].pixels.size(); ++p)
                    same = ((composed[at].pixels[p] ^ emitted[k].pixels[p]) & 0xffffffu) == 0;
                if (!same) continue;
                lags.push_back((static_cast<double>(composed[at].timestamp) -
                                static_cast<double>(emitted[k].timestamp)) /
                               1e6);
                c = at;
                break;
            }
        }
        return lags;
    };
    std::vector<double> lag = shown_after(gap / 2, gap);
    const std::vector<double> resumed = shown_after(back, back + 10);
    ASSERT_GE(lag.size(), 5u);
    ASSERT_GE(resumed.size(), 5u);
    std::nth_element(lag.begin(), lag.begin() + lag.size() / 2, lag.end());
    const double usual = lag[lag.size() / 2];
    const double latest = *std::max_element(resumed.begin(), resumed.end());
    std::printf("shown %.1f ms after their stamps before the gap, at most %.1f ms after it\n",
                usual, latest);
    EXPECT_LE(latest, usual + 1000.0 / fps) << "the picture lags the sound after the gap";
}

}  // namespace
