// The plug-in inside libaudcore, as Audacious runs it: this test lives in the bin/ of a folder
// laid out like an installation, so libaudcore finds the plug-in in its Visualization/, Debian's
// input plug-ins through Input/ and the test output (a paced clock, no sound device) in
// Output/. Each test plays a WAV headless with the plug-in added by aud_visualizer_add and a
// recorder added after it, which sees each block right after the plug-in has drawn it and holds
// the plug-in's frame to one made here: the block converted by render's rule and drawn by the
// module itself onto the frame before, treated as render treats it. libaudcore starts once per
// process, so each test runs in a process of its own (as ctest runs them).
#include <gtest/gtest.h>
#include <libaudcore/audstrings.h>
#include <libaudcore/drct.h>
#include <libaudcore/interface.h>
#include <libaudcore/mainloop.h>
#include <libaudcore/plugins.h>
#include <libaudcore/preferences.h>
#include <libaudcore/runtime.h>
#include <sndfile.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "audacious/corvantile_vis.h"
#include "host/loader/module_handle.h"
#include "host/media/frame_treatment.h"
#include "host/media/sample_blocks.h"
#include "host/options/option_table.h"

namespace fs = std::filesystem;
using corvantile::audacious::CorvantileVis;
using corvantile::host::FrameTreatment;

namespace {

constexpr double kSeconds = 3.0;

// `seconds` of unlike channels: a sweep swelling past full scale, a tone under noise, and loud
// noise on every channel past the second, which the frames must never show.
std::vector<float> TestAudio(int rate, int channels, bool silent) {
    const int64_t n = std::llround(kSeconds * rate);
    std::vector<float> v(static_cast<size_t>(n) * channels, 0.0f);
    if (silent) return v;
    uint32_t noise = 2024;
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        float *frame = v.data() + i * channels;
        frame[0] =
            static_cast<float>((0.2 + 1.1 * t / kSeconds) * std::sin(2 * M_PI * (60 + 90 * t) * t));
        for (int c = 1; c < channels; ++c) {
            noise = noise * 1664525u + 1013904223u;
            const double hiss = ((noise >> 24) - 128.0) / 128.0;
            frame[c] = static_cast<float>(
                c == 1 ? 0.5 * std::sin(2 * M_PI * 150 * t + 1) + hiss / 16 : hiss);
        }
    }
    return v;
}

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

// A setting changed through the plug-in's settings page, as the page changes it, once the
// recorder has seen `at_block` blocks.
struct Change {
    int at_block;
    const char *key;
    std::string value;
};

struct Script {
    int rate = 44100;
    int channels = 2;
    bool silent = false;
    std::vector<std::pair<const char *, std::string>> settings;  // before the plug-in starts
    std::vector<Change> changes;
};

struct Outcome {
    int blocks = 0;          // blocks Audacious handed over
    int compared = 0;        // frames held to the module's
    int mismatched = 0;      // of those, frames that differed
    int faulted = 0;         // blocks that came while a fault held
    int drawn_in_fault = 0;  // of those, blocks the plug-in drew anyway
    int not_in_file = 0;     // blocks that are not 512 frames of the file
    int width = 0;           // the frame size last seen
    int height = 0;
    std::string first_mismatch;
    std::vector<std::string> faults;  // the plug-in's fault at the start and after each change
    std::vector<std::string> log;     // the plug-in's lines in Audacious's log
    std::vector<std::vector<uint32_t>> frames;  // every frame compared
};

std::mutex g_log_lock;
std::vector<std::string> *g_log = nullptr;

void TakeLog(audlog::Level, const char *, int, const char *, const char *message) {
    std::lock_guard<std::mutex> hold(g_log_lock);
    if (g_log != nullptr && std::strncmp(message, "Corvantile: ", 12) == 0)
        g_log->push_back(message);
}

FrameTreatment TreatmentOf(const std::string &kind, double fade) {
    if (kind == "clear") return corvantile::host::kClearTreatment;
    if (kind == "persist") return corvantile::host::kPersistTreatment;
    return corvantile::host::FadeTreatment(fade);
}

// Sees each block after the plug-in and holds its frame to the module's.
class Recorder : public Visualizer {
  public:
    Recorder(CorvantileVis *vis, const Script &script, const std::vector<float> &audio,
             Outcome *out)
        : Visualizer(MultiPCM), vis_(vis), script_(script), audio_(audio), out_(out) {
        std::string error;
        if (!module_.Open(CORVANTILE_MODULE_PATH, &error)) ADD_FAILURE() << error;
        for (const auto &[key, value] : script.settings) Apply(key, value);
    }

    void clear() override { fresh_ = true; }

    void render_multi_pcm(const float *pcm, int channels) override {
        ++out_->blocks;
        if (channels != script_.channels || !InFile(pcm)) ++out_->not_in_file;
        Hold(pcm, channels);
        for (const Change &c : script_.changes) {
            if (c.at_block != out_->blocks) continue;
            Apply(c.key, c.value);
            SetThroughSettingsPage(c.key, c.value);
            out_->faults.push_back(vis_->state()->frames.fault());
        }
    }

  private:
    void Hold(const float *pcm, int channels) {
        const corvantile::audacious::BlockFrames &frames = vis_->state()->frames;
        out_->width = frames.width();
        out_->height = frames.height();
        if (!frames.fault().empty() || bad_module_) {
            ++out_->faulted;
            if (frames.drawn() != 0) ++out_->drawn_in_fault;
            return;
        }
        const size_t size = static_cast<size_t>(width_) * height_;
        if (fresh_ || expected_.size() != size)
            expected_.assign(size, 0u);
        else
            corvantile::host::TreatFrame(treatment_, expected_.data(), expected_.size());
        fresh_ = false;
        SampleBlock block;
        corvantile::host::FillSampleBlock(pcm, corvantile::host::kBlockFrames, channels, &block);
        if (module_.is_open())
            module_.record()->render(expected_.data(), width_, height_, width_, &block);
        ++out_->compared;
        const bool same = frames.width() == width_ && frames.height() == height_ &&
                          std::memcmp(frames.pixels(), expected_.data(), size * 4) == 0;
        if (!same && out_->mismatched++ == 0)
            out_->first_mismatch = "block " + std::to_string(out_->blocks) + ": frame " +
                                   std::to_string(frames.width()) + "x" +
                                   std::to_string(frames.height()) + ", expected " +
                                   std::to_string(width_) + "x" + std::to_string(height_);
        out_->frames.emplace_back(
            frames.pixels(),
            frames.pixels() + frames.width() * static_cast<size_t>(frames.height()));
    }

    // The recorder's own picture of what the settings ask for.
    void Apply(const std::string &key, const std::string &value) {
        if (key == "width") width_ = std::stoi(value), fresh_ = true;
        if (key == "height") height_ = std::stoi(value), fresh_ = true;
        if (key == "module") bad_module_ = value != CORVANTILE_MODULE_PATH, fresh_ = true;
        if (key == "afterglow") kind_ = value;
        if (key == "fade") fade_ = std::stod(value);
        treatment_ = TreatmentOf(kind_, fade_);
    }

    void SetThroughSettingsPage(const char *key, const std::string &value) {
        for (const PreferencesWidget &w : vis_->info.prefs->widgets) {
            if (w.cfg.name == nullptr || std::strcmp(w.cfg.name, key) != 0) continue;
            switch (w.cfg.type) {
                case WidgetConfig::String: w.cfg.set_string(value.c_str()); return;
                case WidgetConfig::Int: w.cfg.set_int(std::stoi(value)); return;
                case WidgetConfig::Float: w.cfg.set_float(std::stod(value)); return;
                default: break;
            }
        }
        ADD_FAILURE() << "no setting " << key << " on the settings page";
    }

    // Whether the block is 512 frames of the file, from where the last one was on.
    bool InFile(const float *pcm) {
        const size_t frame = static_cast<size_t>(script_.channels);
        const size_t bytes = corvantile::host::kBlockFrames * frame * sizeof(float);
        for (size_t at = cursor_; (at + corvantile::host::kBlockFrames) * frame <= audio_.size();
             ++at) {
            if (std::memcmp(audio_.data() + at * frame, pcm, bytes) == 0) {
                cursor_ = script_.silent ? 0 : at;
                return true;
            }
        }
        return false;
    }

    CorvantileVis *vis_;
    const Script &script_;
    const std::vector<float> &audio_;
    Outcome *out_;
    corvantile::host::ModuleHandle module_;
    std::vector<uint32_t> expected_;
    bool fresh_ = true;
    bool bad_module_ = false;
    int width_ = corvantile::host::kDefaultWidth;
    int height_ = corvantile::host::kDefaultHeight;
    std::string kind_ = "fade";
    double fade_ = corvantile::host::kDefaultFade;
    FrameTreatment treatment_ = corvantile::host::kDefaultTreatment;
    size_t cursor_ = 0;
};

class AudaciousFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/corvantile-audacious-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Plays the script's audio through the plug-in in libaudcore; the plug-in's settings start
    // at their defaults but for the script's.
    Outcome Play(const Script &script) {
        static bool started = false;
        Outcome out;
        if (started) {
            ADD_FAILURE() << "libaudcore starts once per process: run one test per process";
            return out;
        }
        started = true;
        const std::vector<float> audio = TestAudio(script.rate, script.channels, script.silent);
        const std::string wav = dir_ + "/in.wav";
        WriteWav(wav, audio, script.rate, script.channels);
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
        setenv("CORVANTILE_TEST_OUTPUT_SPEED", "2", 1);

        int argc = 1;
        char program[] = "audacious_frames_test";
        char *argv[] = {program, nullptr};
        QCoreApplication app(argc, argv);
        aud_set_headless_mode(true);
        aud_set_mainloop_type(MainloopType::Qt);
        aud_init();
        {
            std::lock_guard<std::mutex> hold(g_log_lock);
            g_log = &out.log;
        }
        audlog::subscribe(TakeLog, audlog::Warning);
        for (const auto &[key, value] : script.settings)
            aud_set_str(corvantile::audacious::kSection, key, value.c_str());

        PluginHandle *handle = aud_plugin_lookup_basename("corvantile-qt");
        EXPECT_NE(handle, nullptr) << "the plug-in is not in the Visualization folder";
        auto *vis =
            handle == nullptr
                ? nullptr
                : static_cast<CorvantileVis *>(const_cast<void *>(aud_plugin_get_header(handle)));
        if (vis != nullptr && vis->init()) {
            out.faults.push_back(vis->state()->frames.fault());
            Recorder recorder(vis, script, audio, &out);
            aud_visualizer_add(vis);
            aud_visualizer_add(&recorder);
            aud_drct_pl_open_temp(filename_to_uri(wav.c_str()));
            bool started_playing = false;
            int ticks = 0;
            QueuedFunc poll;
            poll.start(20, [&] {
                started_playing = started_playing || aud_drct_get_playing();
                if ((started_playing && !aud_drct_get_playing()) || ++ticks > 1000) mainloop_quit();
            });
            mainloop_run();
            poll.stop();
            EXPECT_TRUE(started_playing) << "Audacious never played " << wav;
            EXPECT_LE(ticks, 1000) << "playback did not end within 20 s";
            aud_drct_stop();
            aud_visualizer_remove(&recorder);
            aud_visualizer_remove(vis);
            vis->cleanup();
        }
        audlog::unsubscribe(TakeLog);
        {
            std::lock_guard<std::mutex> hold(g_log_lock);
            g_log = nullptr;
        }
        aud_cleanup();
        return out;
    }

    std::string dir_;
};

void ExpectFramesOfTheModule(const Outcome &out, int at_least) {
    std::printf("%d blocks, %d frames compared\n", out.blocks, out.compared);
    EXPECT_GE(out.compared, at_least) << "blocks seen: " << out.blocks;
    EXPECT_EQ(out.mismatched, 0) << out.first_mismatch;
    EXPECT_EQ(out.not_in_file, 0) << "blocks that are not the file's audio";
}

// With no setting made: the default module (the one this tree builds), 640 x 480, a fade of 0.75.
TEST_F(AudaciousFrames, StereoAt44100WithNoSettingDrawsTheModulesFramesAtTheDefaults) {
    const Outcome out = Play({});
    ExpectFramesOfTheModule(out, 20);
    EXPECT_EQ(out.width, 640);
    EXPECT_EQ(out.height, 480);
    EXPECT_TRUE(out.log.empty()) << out.log.front();
}

TEST_F(AudaciousFrames, MonoAt48000DrawsTheOneChannelIntoBoth) {
    Script s;
    s.rate = 48000;
    s.channels = 1;
    s.settings = {{"width", "320"}, {"height", "240"}, {"afterglow", "clear"}};
    ExpectFramesOfTheModule(Play(s), 20);
}

TEST_F(AudaciousFrames, SixChannelsDrawTheFirstTwo) {
    Script s;
    s.rate = 48000;
    s.channels = 6;
    s.settings = {{"width", "300"}, {"height", "200"}, {"afterglow", "persist"}};
    ExpectFramesOfTheModule(Play(s), 20);
}

// A new size starts a fresh afterglow at once; a new afterglow goes on from the frame there is.
TEST_F(AudaciousFrames, SettingsChangedDuringPlaybackTakeEffectAtTheNextBlock) {
    Script s;
    s.settings = {{"width", "257"}, {"height", "193"}, {"fade", "0.5"}};
    s.changes = {{12, "width", "211"},
                 {12, "height", "97"},
                 {24, "fade", "0.9"},
                 {30, "afterglow", "persist"}};
    const Outcome out = Play(s);
    ExpectFramesOfTheModule(out, 35);
    EXPECT_EQ(out.width, 211);
    EXPECT_EQ(out.height, 97);
}

TEST_F(AudaciousFrames, SilenceIsOneWhitePixelAtTheCentre) {
    Script s;
    s.silent = true;
    s.settings = {{"width", "101"}, {"height", "75"}};
    const Outcome out = Play(s);
    ExpectFramesOfTheModule(out, 20);
    for (size_t k = 0; k < out.frames.size(); ++k) {
        const std::vector<uint32_t> &f = out.frames[k];
        for (size_t i = 0; i < f.size(); ++i) {
            const bool centre = i == static_cast<size_t>(75 / 2 * 101 + 101 / 2);
            ASSERT_EQ(f[i] & 0xffffffu, centre ? 0xffffffu : 0u) << "frame " << k << " pixel " << i;
        }
    }
}

// A bad module: one line in the log, the fault held (the widget shows it), no frame drawn,
// Audacious playing on; setting a good module draws the module's frames from the next block.
struct BadModule {
    const char *name;
    std::string path;  // relative to the test's folder when not absolute
    const char *says;  // in the fault and the log line
};

void PrintTo(const BadModule &bad, std::ostream *os) {
    *os << bad.name;
}

class AudaciousBadModule : public AudaciousFrames,
                           public ::testing::WithParamInterface<BadModule> {};

TEST_P(AudaciousBadModule, IsOneLogLineAndPlaybackGoesOnUntilTheSettingChanges) {
    std::string path = GetParam().path;
    if (path.front() != '/') path = dir_ + "/" + path;
    std::ofstream(dir_ + "/not-a-library.so") << "a text file\n";
    Script s;
    s.settings = {{"module", path}, {"width", "160"}, {"height", "120"}};
    s.changes = {{15, "module", CORVANTILE_MODULE_PATH}};
    const Outcome out = Play(s);
    ASSERT_EQ(out.faults.size(), 2u);
    EXPECT_NE(out.faults[0].find(GetParam().says), std::string::npos) << out.faults[0];
    EXPECT_NE(out.faults[0].find(path), std::string::npos) << out.faults[0];
    ASSERT_EQ(out.log.size(), 1u);
    EXPECT_EQ(out.log[0], "Corvantile: " + out.faults[0] + "\n");
    EXPECT_EQ(out.faulted, 15) << "Audacious went on handing blocks over";
    EXPECT_EQ(out.drawn_in_fault, 0);
    EXPECT_EQ(out.faults[1], "") << "the good module did not take";
    ExpectFramesOfTheModule(out, 15);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, AudaciousBadModule,
    ::testing::Values(BadModule{"Missing", "missing.so", "cannot load"},
                      BadModule{"NotALibrary", "not-a-library.so", "cannot load"},
                      BadModule{"NoQueryModule", CORVANTILE_NO_QUERY_MODULE, "QueryModule"},
                      BadModule{"NoRecord", CORVANTILE_NULL_RECORD_MODULE, "no record"},
                      BadModule{"OtherVersion", CORVANTILE_OTHER_VERSION_MODULE, "(version 1,"},
                      BadModule{"NoPrepare", CORVANTILE_NO_PREPARE_MODULE, "no prepare entry"},
                      BadModule{"NoRender", CORVANTILE_NO_RENDER_MODULE, "no render entry"},
                      BadModule{"CutShort", CORVANTILE_TRUNCATED_MODULE, "cut short"}),
    [](const ::testing::TestParamInfo<BadModule> &info) { return std::string(info.param.name); });

}  // namespace
