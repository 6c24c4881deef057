// gst_pipeline_fps PIPELINE: plays a GStreamer pipeline description to its end as fast as it
// runs and prints "FRAMES SECONDS LATENCY_MS MAX_RSS_KB": the buffers that reached its sink named
// "sink", the wall-clock time from PLAYING to the end of the stream, the latency of what feeds
// that sink as a latency query gives it at the end (the least, in milliseconds; a sink that does
// not sync asks nothing upstream itself), and the process's peak resident memory. For
// scripts/bench-gstreamer.
#include <gst/gst.h>
#include <sys/resource.h>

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
        GstQuery *latency = gst_query_new_latency();
        GstClockTime least = GST_CLOCK_TIME_NONE;
        GstPad *in = gst_element_get_static_pad(sink, "sink");
        if (gst_pad_peer_query(in, latency))
            gst_query_parse_latency(latency, nullptr, &least, nullptr);
        gst_object_unref(in);
        gst_query_unref(latency);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%ld %.4f %.3f %ld\n", g_frames.load(), seconds,
                    GST_CLOCK_TIME_IS_VALID(least) ? static_cast<double>(least) / 1e6 : -1.0,
                    usage.ru_maxrss);
    }
    gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return status;
}
