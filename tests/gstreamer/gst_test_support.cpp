/*
 * Supplies both sides of a pixel comparison: frames collected from a running GStreamer pipeline,
 * and frames made from the same audio by calling the module directly. On the pipeline side, audio
 * goes in through the appsrc "in" and PlayToEnd drains an appsink into plain Frame copies that
 * outlive the pipeline. On the reference side, ReferenceFrames walks the FrameStart grid and draws
 * into one picture that persists from frame to frame. FirstDifference then puts a mismatch into
 * words.
 */
#include "tests/gstreamer/gst_test_support.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/loader/module_handle.h"
#include "host/media/sample_blocks.h"

namespace corvantile::gsttest {

std::string AudioFormat::Caps() const {
    std::string caps = std::string("audio/x-raw, format=") + (s16 ? "S16LE" : "F32LE") +
                       ", layout=interleaved, rate=" + std::to_string(rate) +
                       ", channels=" + std::to_string(channels);
    // GStreamer requires a channel-mask on raw audio of more than two channels; zero declares them
    // to have no speaker positions.
    if (channels > 2) {
        // Unpositioned channels: the element takes the first two whatever they are.
        caps += ", channel-mask=(bitmask)0x0";
    }
    return caps;
}

std::vector<uint8_t> MakeAudio(const AudioFormat &format, int64_t frames) {
    std::vector<uint8_t> bytes(static_cast<size_t>(frames * format.BytesPerFrame()));
    for (int64_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / format.rate;
        for (int c = 0; c < format.channels; ++c) {
            // The tones together peak at no more than 0.42, so only the clicks reach full scale.
            // Channel 0 has 97 and 1130 Hz, channel 1 has 158 and 1147 Hz, so swapped or mixed
            // channels change the picture's input.
            double x = 0.30 * std::sin(2 * M_PI * (97.0 + 61.0 * c) * t + c) +
                       0.12 * std::sin(2 * M_PI * (1130.0 + 17.0 * c) * t);
            // Channel c clicks one frame after channel c - 1, with alternating sign: channel 0 is
            // 1.25 at frame 100, channel 1 is -1.25 at frame 101, and again at 4510 and 4511.
            if (n % 4410 == 100 + c) x = c % 2 == 0 ? 1.25 : -1.25;
            const size_t at = static_cast<size_t>(n * format.channels + c);
            if (format.s16) {
                // The clamp must come before the cast, as converting an out-of-range double to
                // int16_t is undefined: a click of 1.25 gives 40960 and is held at 32767.
                const double s = std::clamp(std::round(x * 32768.0), -32768.0, 32767.0);
                const int16_t v = static_cast<int16_t>(s);
                std::memcpy(bytes.data() + at * 2, &v, 2);
            } else {
                const float v = static_cast<float>(x);
                std::memcpy(bytes.data() + at * 4, &v, 4);
            }
        }
    }
    return bytes;
}

GstElement *Launch(const std::string &description) {
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
        ADD_FAILURE() << description << ": " << error->message;
        g_error_free(error);
        // The parser can return a partly built pipeline along with an error, so both have to be
        // released.
        if (pipeline != nullptr) gst_object_unref(pipeline);
        return nullptr;
    }
    return pipeline;
}

void PushAudio(GstElement *pipeline, const AudioFormat &format, const std::vector<uint8_t> &audio,
               int64_t buffer_frames) {
    GstElement *in = gst_bin_get_by_name(GST_BIN(pipeline), "in");
    ASSERT_NE(in, nullptr);
    const int64_t bpf = format.BytesPerFrame();
    const int64_t frames = static_cast<int64_t>(audio.size()) / bpf;
    for (int64_t first = 0; first < frames; first += buffer_frames) {
        const int64_t n = std::min(buffer_frames, frames - first);
        GstBuffer *buffer =
            gst_buffer_new_memdup(audio.data() + first * bpf, static_cast<gsize>(n * bpf));
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(first, GST_SECOND, format.rate);
        // Taking the difference of two rounded times makes each buffer end exactly where the next
        // begins. With 1000 frames at 44100 Hz the first two last 22675736 and 22675737 ns; a
        // fixed rounded duration would drift.
        GST_BUFFER_DURATION(buffer) =
            gst_util_uint64_scale(first + n, GST_SECOND, format.rate) - GST_BUFFER_PTS(buffer);
        // The push takes ownership of the buffer, so it is not unreferenced here.
        EXPECT_EQ(gst_app_src_push_buffer(GST_APP_SRC(in), buffer), GST_FLOW_OK);
    }
    gst_app_src_end_of_stream(GST_APP_SRC(in));
    gst_object_unref(in);
}

namespace {

// Does not wait: an empty string means no error is queued now. Messages of other types ahead of
// the error are discarded by the filtered pop.
std::string BusError(GstBus *bus) {
    GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (message == nullptr) return "";
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::string text = error != nullptr ? error->message : "error";
    g_clear_error(&error);
    g_free(debug);
    gst_message_unref(message);
    return text;
}

Frame ToFrame(GstSample *sample) {
    Frame f;
    GstVideoInfo info;
    gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
    GstBuffer *buffer = gst_sample_get_buffer(sample);
    f.pts = GST_BUFFER_PTS(buffer);
    f.duration = GST_BUFFER_DURATION(buffer);
    f.width = GST_VIDEO_INFO_WIDTH(&info);
    f.height = GST_VIDEO_INFO_HEIGHT(&info);
    GstVideoFrame frame;
    // A frame that cannot be mapped keeps its times and size but has no pixels, which
    // FirstDifference then reports as a size mismatch.
    if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) return f;
    f.pixels.resize(static_cast<size_t>(f.width) * static_cast<size_t>(f.height));
    const auto *data = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    // Rows are copied one at a time because the stride may be wider than the four bytes per pixel
    // of the visible row.
    for (int y = 0; y < f.height; ++y)
        std::memcpy(f.pixels.data() + static_cast<size_t>(y) * f.width,
                    data + static_cast<size_t>(y) * stride, static_cast<size_t>(f.width) * 4);
    gst_video_frame_unmap(&frame);
    return f;
}

}  // namespace

Played PlayToEnd(GstElement *pipeline, GstElement *sink) {
    Played played;
    // A given sink gets an extra reference because the lookup by name also returns one; the single
    // unref at the end then suits both cases.
    GstElement *out = sink != nullptr ? GST_ELEMENT(gst_object_ref(sink))
                                      : gst_bin_get_by_name(GST_BIN(pipeline), "out");
    if (out == nullptr) {
        played.error = "no appsink named out";
        return played;
    }
    GstBus *bus = gst_element_get_bus(pipeline);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        played.error = BusError(bus);
        if (played.error.empty()) played.error = "the pipeline would not play";
    }
    const gint64 deadline = g_get_monotonic_time() + gint64{60} * G_USEC_PER_SEC;
    while (played.error.empty()) {
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(out), GST_SECOND / 10);
        if (sample != nullptr) {
            played.frames.push_back(ToFrame(sample));
            gst_sample_unref(sample);
            continue;
        }
        // An empty pull means either a 0.1 s timeout or the end of the stream, and this tells them
        // apart. The bus and the deadline are looked at only after such a pull, so frames already
        // waiting are collected first.
        if (gst_app_sink_is_eos(GST_APP_SINK(out))) break;
        played.error = BusError(bus);
        if (played.error.empty() && g_get_monotonic_time() > deadline)
            played.error = "no end of stream within the time limit";
    }
    // Stops the streaming threads but leaves the caller's reference to the pipeline in place.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(out);
    return played;
}

int64_t FrameStart(const AudioFormat &a, const VideoFormat &v, int64_t k) {
    // Multiplying before the one division keeps rounding from accumulating, and 128 bits keep the
    // product from overflowing. At 44100 Hz and 30000/1001 fps, frames 1 and 2 start at 1471 and
    // 2942.
    return static_cast<int64_t>(static_cast<__int128>(k) * a.rate * v.fps_d / v.fps_n);
}

int64_t FrameCount(const AudioFormat &a, const VideoFormat &v, int64_t audio_frames) {
    // A frame starting exactly at the end is not counted: at 44100 Hz and 30 fps, 44100 audio
    // frames give 30 and 44101 give 31. No audio gives 0.
    int64_t k = 0;
    while (FrameStart(a, v, k) < audio_frames) ++k;
    return k;
}

GstClockTime FrameTime(const VideoFormat &v, int64_t k) {
    return gst_util_uint64_scale(static_cast<guint64>(k), GST_SECOND * v.fps_d, v.fps_n);
}

const ModuleRecord &Module() {
    static const ModuleRecord *record = [] {
        // Static as well, so the handle stays open while the record is in use. Failure to open
        // aborts, since a returned reference cannot express it.
        static host::ModuleHandle module;
        std::string error;
        if (!module.Open(CORVANTILE_MODULE_PATH, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::abort();
        }
        return module.record();
    }();
    return *record;
}

std::vector<std::vector<uint32_t>> ReferenceFrames(const AudioFormat &a, const VideoFormat &v,
                                                   const std::vector<uint8_t> &audio,
                                                   const host::FrameTreatment &treatment,
                                                   const std::vector<bool> *drawn,
                                                   std::vector<uint32_t> *carry) {
    const int64_t bpf = a.BytesPerFrame();
    const int64_t frames = static_cast<int64_t>(audio.size()) / bpf;
    const size_t count = static_cast<size_t>(v.width) * static_cast<size_t>(v.height);
    // A carry of any other size, such as an empty one on the first call, starts from an all-zero
    // picture, and frame 0 is then not treated.
    const bool continues = carry != nullptr && carry->size() == count;
    std::vector<uint32_t> picture = continues ? *carry : std::vector<uint32_t>(count, 0u);
    std::vector<std::vector<uint32_t>> out;
    const int64_t total = FrameCount(a, v, frames);
    for (int64_t k = 0; k < total; ++k) {
        const int64_t first = FrameStart(a, v, k);
        SampleBlock block;
        if (a.s16)
            host::BlockFromS16(reinterpret_cast<const int16_t *>(audio.data()), frames, a.channels,
                               first, &block);
        else
            host::BlockFromFloat(reinterpret_cast<const float *>(audio.data()), frames, a.channels,
                                 first, &block);
        if (k > 0 || continues) host::TreatFrame(treatment, picture.data(), count);
        // The treatment has already been applied, so the next drawn frame shows one more step of
        // it. The vector needs an entry for each of the `total` frames.
        if (drawn != nullptr && !(*drawn)[static_cast<size_t>(k)]) continue;
        Module().render(picture.data(), v.width, v.height, v.width, &block);
        out.push_back(picture);
    }
    // If the last frame was skipped, this is the treated picture without its drawing.
    if (carry != nullptr) *carry = picture;
    return out;
}

std::string FirstDifference(const std::vector<uint32_t> &got, const std::vector<uint32_t> &want,
                            int width) {
    // Checked first so that one index is valid in both. Whole words are compared, so the unused
    // byte of BGRx must match too.
    if (got.size() != want.size())
        return std::to_string(got.size()) + " pixels instead of " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            char text[128];
            // With a width of 640, index 1285 is column 5 of row 2.
            std::snprintf(text, sizeof text, "column %zu of row %zu is 0x%08x, not 0x%08x",
                          i % static_cast<size_t>(width), i / static_cast<size_t>(width), got[i],
                          want[i]);
            return text;
        }
    }
    return "";
}

}  // namespace corvantile::gsttest
