// The element hit mid-run by what real players meet: the process stopped and continued, a storm
// of seeks, its input starving in a pipe, and its module changed while playing. Real pipelines
// from a WAV file (48 kHz F32 stereo, so every millisecond is a whole number of audio frames).
#include <gst/app/gstappsink.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/media/frame_treatment.h"
#include "host/media/sample_blocks.h"
#include "tests/gstreamer/gst_test_support.h"

namespace {

namespace hostkit = corvantile::host;
namespace fs = std::filesystem;
using namespace corvantile::gsttest;

const AudioFormat kAudio{false, 2, 48000};
const VideoFormat kVideo{64, 48, 30, 1};
const char kVideoCaps[] = "video/x-raw,width=64,height=48,framerate=30/1";

void SleepMs(int64_t ms) {
    timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000 * 1000000)};
    while (nanosleep(&t, &t) != 0) {
    }
}

// A folder of its own under /tmp, removed with everything in it.
struct Scratch {
    std::string dir;
    Scratch() {
        char name[] = "/tmp/corvantile-gst-faults-XXXXXX";
        if (mkdtemp(name) != nullptr) dir = name;
    }
    ~Scratch() {
        if (!dir.empty()) fs::remove_all(dir);
    }
    std::string operator/(const std::string &name) const { return dir + "/" + name; }
};

void WriteWav(const std::string &path, const std::vector<uint8_t> &audio) {
    SF_INFO info{};
    info.samplerate = kAudio.rate;
    info.channels = kAudio.channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);  // the clicks past full scale stay
    const sf_count_t frames = static_cast<sf_count_t>(audio.size()) / kAudio.BytesPerFrame();
    ASSERT_EQ(sf_writef_float(f, reinterpret_cast<const float *>(audio.data()), frames), frames);
    sf_close(f);
}

// The audio frame a frame stamped `pts` starts at.
int64_t FirstOf(GstClockTime pts) {
    return static_cast<int64_t>(gst_util_uint64_scale_round(pts, kAudio.rate, GST_SECOND));
}

// The module's picture of the block from audio frame `first`, drawn onto `onto` (black when
// empty).
std::vector<uint32_t> Drawn(const std::vector<uint8_t> &audio, int64_t first,
                            std::vector<uint32_t> onto = {}) {
    if (onto.empty()) onto.assign(static_cast<size_t>(kVideo.width) * kVideo.height, 0u);
    SampleBlock block;
    const int64_t frames = static_cast<int64_t>(audio.size()) / kAudio.BytesPerFrame();
    hostkit::BlockFromFloat(reinterpret_cast<const float *>(audio.data()), frames, kAudio.channels,
                            first, &block);
    Module().render(onto.data(), kVideo.width, kVideo.height, kVideo.width, &block);
    return onto;
}

struct Pulled {
    Frame frame;
    gint64 wall_us = 0;        // when it was shown, or the test had it
    GstClockTime running = 0;  // the pipeline's running time then
};

// Stamps *pulled with the wall clock and the pipeline's running time now.
void Stamp(GstElement *pipeline, Pulled *pulled) {
    pulled->wall_us = g_get_monotonic_time();
    GstClock *clock = gst_element_get_clock(pipeline);
    if (clock != nullptr) {
        pulled->running = gst_clock_get_time(clock) - gst_element_get_base_time(pipeline);
        gst_object_unref(clock);
    }
}

// The picture and stamp of a sample, which is released.
void TakeFrame(GstSample *sample, Frame *f) {
    GstVideoInfo info;
    gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    f->pts = GST_BUFFER_PTS(buffer);
    f->width = GST_VIDEO_INFO_WIDTH(&info);
    f->height = GST_VIDEO_INFO_HEIGHT(&info);
    f->pixels.resize(static_cast<size_t>(f->width) * static_cast<size_t>(f->height));
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    const size_t stride = map.size / static_cast<size_t>(f->height);
    for (int y = 0; y < f->height; ++y)
        std::memcpy(f->pixels.data() + static_cast<size_t>(y) * f->width, map.data + y * stride,
                    static_cast<size_t>(f->width) * 4);
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
}

// The next frame from the appsink named out, or false at the end or after `timeout`.
bool PullOne(GstElement *pipeline, GstElement *out, Pulled *pulled, GstClockTime timeout) {
    GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), timeout);
    if (sample == nullptr) return false;
    Stamp(pipeline, pulled);
    TakeFrame(sample, &pulled->frame);
    return true;
}

// A pipeline and its appsink, set to NULL and released however the test ends.
struct Pipeline {
    GstElement *pipeline = nullptr;
    GstElement *out = nullptr;
    explicit Pipeline(const std::string &description) {
        pipeline = Launch(description);
        if (pipeline != nullptr) out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    }
    ~Pipeline() {
        if (pipeline == nullptr) return;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        if (out != nullptr) gst_object_unref(out);
        gst_object_unref(pipeline);
    }
};

// Stopped for 2 s and continued, as a debugger or a suspended laptop stops it, the whole process
// with the pipeline's threads: the sink (a video sink's QoS: late by more than 20 ms is
// dropped) and the element's QoS skipping catch the picture up with the clock. "No burst" as the
// sink shows it: at most one frame stamped inside the stopped stretch comes out after it, every
// frame after the first one back is on time (within a frame and a little of the clock), and
// every frame is the block of its time, to the end of the file.
TEST(Faults, StoppedAndContinuedThePictureResyncsWithoutABurst) {
    Scratch dir;
    const int64_t frames = 5 * kAudio.rate;
    const std::vector<uint8_t> audio = MakeAudio(kAudio, frames);
    WriteWav(dir / "song.wav", audio);
    // Each frame is stamped as the sink shows it, on the streaming thread (a frame shown before
    // the stop but taken by the test after it was not shown late).
    struct Shown {
        GstElement *pipeline;
        std::mutex lock;
        std::vector<std::pair<Pulled, GstSample *>> frames;
        pid_t stopper = -1;
    } log{nullptr, {}, {}};
    Pipeline p("filesrc location=" + (dir / "song.wav") + " ! wavparse ! corvantile clear=true ! " +
               kVideoCaps +
               " ! appsink name=out sync=true qos=true max-lateness=20000000 "
               "caps=video/x-raw,format=BGRx");
    ASSERT_NE(p.out, nullptr);
    log.pipeline = p.pipeline;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink *sink, gpointer data) {
        auto *s = static_cast<Shown *>(data);
        Pulled f;
        Stamp(s->pipeline, &f);
        GstSample *sample = gst_app_sink_pull_sample(sink);
        std::lock_guard<std::mutex> hold(s->lock);
        s->frames.emplace_back(f, sample);
        if (s->frames.size() == 30) {
            const pid_t self = getpid();
            s->stopper = fork();
            if (s->stopper == 0) {  // only what is safe after fork in a process with threads
                kill(self, SIGSTOP);
                SleepMs(2000);
                kill(self, SIGCONT);
                _exit(0);
            }
        }
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(p.out), &callbacks, &log, nullptr);
    ASSERT_NE(gst_element_set_state(p.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstBus *bus = gst_element_get_bus(p.pipeline);
    GstMessage *last = gst_bus_timed_pop_filtered(
        bus, 30 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(last, nullptr) << "the pipeline did not end";
    EXPECT_EQ(GST_MESSAGE_TYPE(last), GST_MESSAGE_EOS);
    gst_message_unref(last);
    gst_object_unref(bus);
    gst_element_set_state(p.pipeline, GST_STATE_NULL);
    ASSERT_GT(log.stopper, 0);
    waitpid(log.stopper, nullptr, 0);
    std::vector<Pulled> pulled;
    for (auto &[f, sample] : log.frames) {
        pulled.push_back(f);
        TakeFrame(sample, &pulled.back().frame);
    }

    size_t resumed = 0;
    for (size_t i = 1; i < pulled.size() && resumed == 0; ++i)
        if (pulled[i].wall_us - pulled[i - 1].wall_us > 1500000) resumed = i;
    ASSERT_GT(resumed, 0u) << "the process was never stopped";
    const GstClockTime back_at = pulled[resumed].running;
    EXPECT_GE(back_at - pulled[resumed - 1].running, GST_SECOND * 3 / 2);
    const GstClockTime frame = FrameTime(kVideo, 1);
    size_t stale = 0;
    while (resumed + stale < pulled.size() && pulled[resumed + stale].frame.pts + frame < back_at)
        ++stale;
    EXPECT_LE(stale, 1u) << "frames of the stopped stretch shown after it";
    ASSERT_LT(resumed + stale, pulled.size()) << "no frame after the stop";
    // The picture is back with the sound at once, not after a stretch as long as the stop.
    const GstClockTime again = pulled[resumed + stale].frame.pts;
    EXPECT_LE(again, back_at + 3 * frame)
        << "after the stop at " << GST_TIME_AS_MSECONDS(back_at) << " ms the next frame was of "
        << GST_TIME_AS_MSECONDS(again) << " ms";
    const GstClockTime end = FrameTime(kVideo, FrameCount(kAudio, kVideo, frames));
    const size_t shown = pulled.size() - resumed - stale;
    EXPECT_GE(shown * 5, (end - again) / frame * 4) << "frames lost after the stop";
    for (size_t i = resumed + stale + 1; i < pulled.size(); ++i)
        EXPECT_LE(pulled[i].running, pulled[i].frame.pts + frame + GST_SECOND / 10)
            << "frame at " << GST_TIME_AS_MSECONDS(pulled[i].frame.pts) << " ms shown late";
    GstClockTime last_pts = 0;
    for (size_t i = 0; i < pulled.size(); ++i) {
        const Frame &f = pulled[i].frame;
        EXPECT_EQ(FirstDifference(f.pixels, Drawn(audio, FirstOf(f.pts)), f.width), "")
            << "frame " << i << " at " << GST_TIME_AS_MSECONDS(f.pts) << " ms";
        if (i > 0) {
            EXPECT_GT(f.pts, last_pts) << "frame " << i;
        }
        last_pts = f.pts;
    }
    EXPECT_GE(last_pts + 2 * frame, end) << "it did not play on to the end";
}

// 200 flushing seeks, each as soon as a frame of the last one is out, to whole milliseconds all
// over the file: no frame from before a seek comes out after it, each frame's block is drawn in
// it, and once the storm is over every frame is exactly the last one treated with the block of
// its time drawn on it.
TEST(Faults, SeekStormKeepsEveryFrameTheBlockOfItsTime) {
    Scratch dir;
    const int64_t frames = 10 * kAudio.rate;
    const std::vector<uint8_t> audio = MakeAudio(kAudio, frames);
    WriteWav(dir / "song.wav", audio);
    Pipeline p("filesrc location=" + (dir / "song.wav") + " ! wavparse ! corvantile ! " +
               kVideoCaps + " ! appsink name=out sync=false caps=video/x-raw,format=BGRx");
    ASSERT_NE(p.out, nullptr);
    ASSERT_NE(gst_element_set_state(p.pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(gst_element_get_state(p.pipeline, nullptr, nullptr, 10 * GST_SECOND),
              GST_STATE_CHANGE_SUCCESS);
    ASSERT_NE(gst_element_set_state(p.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    uint32_t random = 29;
    int checked = 0;
    for (int seek = 0; seek < 200; ++seek) {
        random = random * 1664525u + 1013904223u;
        const GstClockTime target = (random >> 8) % 9000 * GST_MSECOND;
        ASSERT_TRUE(gst_element_seek_simple(
            p.pipeline, GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), target))
            << "seek " << seek;
        Pulled f;
        ASSERT_TRUE(PullOne(p.pipeline, p.out, &f, 10 * GST_SECOND)) << "seek " << seek;
        // The first frame after a flushing seek starts where it landed.
        EXPECT_EQ(f.frame.pts, target) << "seek " << seek;
        const std::vector<uint32_t> trace = Drawn(audio, FirstOf(f.frame.pts));
        bool holds = true;
        for (size_t i = 0; i < trace.size(); ++i)
            holds &= (f.frame.pixels[i] | trace[i]) == f.frame.pixels[i];
        EXPECT_TRUE(holds) << "seek " << seek << ": the block of " << GST_TIME_AS_MSECONDS(target)
                           << " ms is not drawn in its frame";
        ++checked;
    }
    ASSERT_EQ(checked, 200);
    // After the storm, to the end.
    std::vector<Pulled> after;
    for (Pulled f; PullOne(p.pipeline, p.out, &f, 10 * GST_SECOND);) after.push_back(f);
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.out)));
    ASSERT_GE(after.size(), 10u);
    for (size_t i = 1; i < after.size(); ++i) {
        const Frame &f = after[i].frame;
        ASSERT_EQ(f.pts - after[i - 1].frame.pts <= FrameTime(kVideo, 1) + 1, true)
            << "frame " << i;
        std::vector<uint32_t> treated = after[i - 1].frame.pixels;
        hostkit::TreatFrame(hostkit::kDefaultTreatment, treated.data(), treated.size());
        EXPECT_EQ(FirstDifference(f.pixels, Drawn(audio, FirstOf(f.pts), treated), f.width), "")
            << "frame " << i << " after the storm, at " << GST_TIME_AS_MSECONDS(f.pts) << " ms";
    }
}

// The audio comes through a pipe that delivers a second, stops for 2.5 s, then delivers the
// rest. The element draws from the audio it gets: nothing while none comes (the frames whose
// audio has arrived, and no more), then it carries on, every frame render's frame of the whole
// file, none lost, none of silence put in for the stall.
TEST(Faults, StarvedInputDrawsNothingUntilItResumesThenCarriesOnCleanly) {
    Scratch dir;
    const int64_t frames = 2 * kAudio.rate;
    const std::vector<uint8_t> audio = MakeAudio(kAudio, frames);
    WriteWav(dir / "song.wav", audio);
    std::ifstream in(dir / "song.wav", std::ios::binary);
    const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t header = wav.size() - audio.size();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Pipeline p("fdsrc fd=" + std::to_string(fds[0]) + " ! wavparse ! corvantile ! " + kVideoCaps +
               " ! appsink name=out sync=false caps=video/x-raw,format=BGRx");
    ASSERT_NE(p.out, nullptr);
    std::atomic<gint64> stall_from{0}, stall_to{0};
    std::thread writer([&] {
        auto put = [&](size_t from, size_t to) {
            for (size_t at = from; at < to;) {
                const ssize_t n = write(fds[1], wav.data() + at, to - at);
                if (n <= 0) return;
                at += static_cast<size_t>(n);
            }
        };
        const size_t second = header + static_cast<size_t>(kAudio.rate * kAudio.BytesPerFrame());
        put(0, second);
        stall_from = g_get_monotonic_time();
        SleepMs(2500);
        stall_to = g_get_monotonic_time();
        put(second, wav.size());
        close(fds[1]);
    });
    ASSERT_NE(gst_element_set_state(p.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    std::vector<Pulled> pulled;
    for (Pulled f; PullOne(p.pipeline, p.out, &f, 10 * GST_SECOND);) pulled.push_back(f);
    writer.join();
    close(fds[0]);
    EXPECT_TRUE(gst_app_sink_is_eos(GST_APP_SINK(p.out)));

    // Nothing drawn in the stall once what had arrived was drawn: the frames whose window lay
    // in the first second.
    int during = 0, before = 0;
    for (const Pulled &f : pulled) {
        if (f.wall_us < stall_from + 300000) ++before;
        if (f.wall_us >= stall_from + 300000 && f.wall_us < stall_to) ++during;
    }
    EXPECT_EQ(during, 0) << "frames drawn while no audio came";
    EXPECT_GE(before, 25);
    EXPECT_LT(before, 30);  // no frame drawn before its audio arrived (30 start in the second)
    const auto want = ReferenceFrames(kAudio, kVideo, audio, hostkit::kDefaultTreatment);
    ASSERT_EQ(pulled.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(pulled[k].frame.pts, FrameTime(kVideo, static_cast<int64_t>(k)));
        EXPECT_EQ(FirstDifference(pulled[k].frame.pixels, want[k], kVideo.width), "")
            << "frame " << k;
    }
}

// Which of the given files this process has mapped (loaded modules show in /proc/self/maps).
std::string Mapped(const std::vector<std::string> &paths) {
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)),
                           std::istreambuf_iterator<char>());
    std::string found;
    for (const std::string &path : paths)
        if (text.find(path) != std::string::npos) found += (found.empty() ? "" : " ") + path;
    return found;
}

std::vector<std::string> g_warnings;
void KeepWarning(const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
    g_warnings.push_back(message);
}

// The module changed while playing, to another module, to a bad one and back, on one element:
// while playing the change is refused with the documented warning and the element draws on with
// its module; it is taken at the next start. Each module is unloaded when the element stops, so
// no handle stays behind.
TEST(Faults, ModuleChangedWhilePlayingIsRefusedAndTakenAtTheNextStart) {
    Scratch dir;
    const std::string a = dir / "a/Corvantile.so", b = dir / "b/Corvantile.so";
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::copy_file(CORVANTILE_MODULE_PATH, a);
    fs::copy_file(CORVANTILE_MODULE_PATH, b);
    Pipeline p("audiotestsrc is-live=true samplesperbuffer=480 ! corvantile name=vis ! " +
               std::string(kVideoCaps) +
               " ! appsink name=out sync=false caps=video/x-raw,format=BGRx");
    ASSERT_NE(p.out, nullptr);
    GstElement *vis = gst_bin_get_by_name(GST_BIN(p.pipeline), "vis");
    auto module = [vis] {
        gchar *m = nullptr;
        g_object_get(vis, "module", &m, nullptr);
        std::string s = m != nullptr ? m : "";
        g_free(m);
        return s;
    };
    auto draws = [&p](int n) {
        for (int i = 0; i < n; ++i) {
            Pulled f;
            if (!PullOne(p.pipeline, p.out, &f, 5 * GST_SECOND)) return false;
            if (std::none_of(f.frame.pixels.begin(), f.frame.pixels.end(),
                             [](uint32_t px) { return px != 0; }))
                return false;
        }
        return true;
    };
    const guint handler = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, KeepWarning, nullptr);
    g_warnings.clear();

    g_object_set(vis, "module", a.c_str(), nullptr);
    ASSERT_NE(gst_element_set_state(p.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_TRUE(draws(5));
    EXPECT_EQ(Mapped({a, b}), a);
    for (const std::string &other : {b, std::string("/nonexistent/Corvantile.so")}) {
        g_object_set(vis, "module", other.c_str(), nullptr);
        EXPECT_EQ(module(), a);
        EXPECT_TRUE(draws(5)) << "stopped drawing after the refused change to " << other;
    }
    ASSERT_EQ(g_warnings.size(), 2u);
    for (const std::string &w : g_warnings)
        EXPECT_EQ(w,
                  "corvantile: the module is loaded when the element starts; set it in the "
                  "NULL or READY state");
    EXPECT_EQ(Mapped({a, b}), a);

    // Stopped: taken, and at the start it is the one loaded, the last one gone.
    gst_element_set_state(p.pipeline, GST_STATE_READY);
    EXPECT_EQ(Mapped({a, b}), "");
    g_object_set(vis, "module", b.c_str(), nullptr);
    ASSERT_NE(gst_element_set_state(p.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_TRUE(draws(5));
    EXPECT_EQ(Mapped({a, b}), b);

    // A bad one fails that start with the element's error, and the one before is gone.
    gst_element_set_state(p.pipeline, GST_STATE_READY);
    g_object_set(vis, "module", "/nonexistent/Corvantile.so", nullptr);
    EXPECT_EQ(gst_element_set_state(p.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstBus *bus = gst_element_get_bus(p.pipeline);
    GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    ASSERT_NE(message, nullptr);
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    EXPECT_NE(std::string(error->message).find("cannot load /nonexistent/Corvantile.so"),
              std::string::npos)
        << error->message;
    g_error_free(error);
    gst_message_unref(message);
    gst_object_unref(bus);
    EXPECT_EQ(Mapped({a, b}), "");

    // And back.
    gst_element_set_state(p.pipeline, GST_STATE_NULL);
    g_object_set(vis, "module", a.c_str(), nullptr);
    ASSERT_NE(gst_element_set_state(p.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_TRUE(draws(5));
    EXPECT_EQ(Mapped({a, b}), a);
    gst_element_set_state(p.pipeline, GST_STATE_NULL);
    EXPECT_EQ(Mapped({a, b}), "");
    EXPECT_EQ(g_warnings.size(), 2u);
    g_log_remove_handler(nullptr, handler);
    gst_object_unref(vis);
}

}  // namespace
