// gst_pipeline_fps PIPELINE: plays a GStreamer pipeline description to its end as fast as it
// runs and prints "FRAMES SECONDS": the buffers that reached its sink named "sink", and the
// wall-clock time from PLAYING to the end of the stream. For scripts/bench-gstreamer.
#include <gst/gst.h>

#include <atomic>
#include <cstdio>

namespace {

std::atomic<long> g_frames{0};

GstPadProbeReturn CountBuffer(GstPad *, GstPadProbeInfo *, gpointer) {
    ++g_frames;
    return GST_PAD_PROBE_OK;
}

}  // namespace

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: gst_pipeline_fps 'PIPELINE ending in a sink named sink'\n");
        return 2;
    }
    GError *error = nullptr;
    GstElement *pipeline = gst_parse_launch(argv[1], &error);
    if (pipeline == nullptr || error != nullptr) {
        std::fprintf(stderr, "gst_pipeline_fps: %s\n", error != nullptr ? error->message : "?");
        return 2;
    }
    GstElement *sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    if (sink == nullptr) {
        std::fprintf(stderr, "gst_pipeline_fps: the pipeline has no element named sink\n");
        return 2;
    }
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, CountBuffer, nullptr, nullptr);
    gst_object_unref(pad);

    GstBus *bus = gst_element_get_bus(pipeline);
    const gint64 start = g_get_monotonic_time();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstMessage *message = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const double seconds = static_cast<double>(g_get_monotonic_time() - start) / 1e6;
    int status = 0;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError *e = nullptr;
        gst_message_parse_error(message, &e, nullptr);
        std::fprintf(stderr, "gst_pipeline_fps: %s\n", e->message);
        g_error_free(e);
        status = 1;
    } else {
        std::printf("%ld %.4f\n", g_frames.load(), seconds);
    }
    gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return status;
}
