// The element's stream: the audio in front of the base class's chain function, cut into one
// piece per video frame by AudioSlicer (audio_slicer.h), each of which makes the base class draw
// once with its window starting at the frame's first audio frame and holding the whole 512-frame
// block; the formats; and each frame drawn by the module onto the last one, treated.
#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include "gstreamer/gst_corvantile_private.h"
#include "host/media/sample_blocks.h"

#define GST_CAT_DEFAULT gst_corvantile_debug

namespace corvantile::gst {
namespace {

namespace hostkit = corvantile::host;

// The slicer's pieces, each a buffer through the base class's chain function; `ret` gets the
// flow of the last.
AudioSlicer::Sink ToBaseClass(Element &e, GstPad *pad, GstObject *parent, GstFlowReturn *ret) {
    return [&e, pad, parent, ret](const Piece &p) {
        GstBuffer *piece = gst_buffer_new_memdup(p.data, p.bytes);
        GST_BUFFER_PTS(piece) = p.pts;
        GST_BUFFER_DURATION(piece) = p.duration;
        if (p.discont) GST_BUFFER_FLAG_SET(piece, GST_BUFFER_FLAG_DISCONT);
        e.frame_pts = p.frame_pts;
        e.frame_duration = p.frame_duration;
        *ret = e.base_chain(pad, parent, piece);
        return *ret == GST_FLOW_OK;
    };
}

GstFlowReturn Chain(GstPad *pad, GstObject *parent, GstBuffer *buffer) {
    Element &e = Of(parent);
    // Not negotiated yet: the base class says so.
    if (!e.slicer.configured()) return e.base_chain(pad, parent, buffer);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        gst_buffer_unref(buffer);
        GST_ELEMENT_ERROR(parent, STREAM, FAILED, ("the audio cannot be read"), (nullptr));
        return GST_FLOW_ERROR;
    }
    GstFlowReturn ret = GST_FLOW_OK;
    e.slicer.Push(map.data, map.size, GST_BUFFER_PTS(buffer),
                  GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT),
                  ToBaseClass(e, pad, parent, &ret));
    gst_buffer_unmap(buffer, &map);
    gst_buffer_unref(buffer);
    return ret;
}

gboolean SinkEvent(GstPad *pad, GstObject *parent, GstEvent *event) {
    Element &e = Of(parent);
    GstFlowReturn ignored = GST_FLOW_OK;
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_EOS:
        case GST_EVENT_SEGMENT:
            // The end of the audio, or a new timeline: the frames still waiting are drawn first.
            e.slicer.Drain(ToBaseClass(e, pad, parent, &ignored));
            break;
        case GST_EVENT_CAPS: {
            GstCaps *caps = nullptr;
            gst_event_parse_caps(event, &caps);
            GstCaps *current = gst_pad_get_current_caps(pad);
            if (current != nullptr) {
                if (!gst_caps_is_equal(caps, current))
                    e.slicer.Drain(ToBaseClass(e, pad, parent, &ignored));
                gst_caps_unref(current);
            }
            break;
        }
        case GST_EVENT_FLUSH_STOP: e.slicer.Flush(); break;
        default: break;
    }
    return e.base_sink_event(pad, parent, event);
}

// The base class counts one window as its latency; the element holds a frame's share more.
gboolean SrcQuery(GstPad *pad, GstObject *parent, GstQuery *query) {
    Element &e = Of(parent);
    const gboolean ok = e.base_src_query(pad, parent, query);
    if (ok && GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
        gboolean live = FALSE;
        GstClockTime min = 0;
        GstClockTime max = GST_CLOCK_TIME_NONE;
        gst_query_parse_latency(query, &live, &min, &max);
        const GstClockTime extra = e.extra_latency.load();
        if (GST_CLOCK_TIME_IS_VALID(min)) min += extra;
        if (GST_CLOCK_TIME_IS_VALID(max)) max += extra;
        gst_query_set_latency(query, live, min, max);
    }
    return ok;
}

// The base class takes a QoS report of a frame `diff` late as "skip until timestamp + 2 x diff",
// a guess that the lateness will grow. After a stop (the process suspended, a debugger) a frame
// comes seconds late once, and that guess would skip as many seconds again of frames that are on
// time. So the overshoot past the sink's now is held to one frame: diff becomes
// (diff + min(diff, frame)) / 2, which leaves a report of up to a frame late as it was.
gboolean SrcEvent(GstPad *pad, GstObject *parent, GstEvent *event) {
    Element &e = Of(parent);
    if (GST_EVENT_TYPE(event) == GST_EVENT_QOS && e.fps_n > 0) {
        GstQOSType type;
        gdouble proportion = 1.0;
        GstClockTimeDiff diff = 0;
        GstClockTime timestamp = GST_CLOCK_TIME_NONE;
        gst_event_parse_qos(event, &type, &proportion, &diff, &timestamp);
        const auto frame =
            static_cast<GstClockTimeDiff>(gst_util_uint64_scale_int(GST_SECOND, e.fps_d, e.fps_n));
        if (diff > frame) {
            GstEvent *held = gst_event_new_qos(type, proportion, (diff + frame) / 2, timestamp);
            gst_event_set_seqnum(held, gst_event_get_seqnum(event));
            gst_event_unref(event);
            event = held;
        }
    }
    return e.base_src_event(pad, parent, event);
}

gboolean Setup(GstAudioVisualizer *scope) {
    Element &e = Of(scope);
    const GstAudioInfo &a = scope->ainfo;
    const GstVideoInfo &v = scope->vinfo;
    const int rate = GST_AUDIO_INFO_RATE(&a);
    const int bpf = GST_AUDIO_INFO_BPF(&a);
    const int fps_n = GST_VIDEO_INFO_FPS_N(&v);
    const int fps_d = GST_VIDEO_INFO_FPS_D(&v);
    const int width = GST_VIDEO_INFO_WIDTH(&v);
    const int height = GST_VIDEO_INFO_HEIGHT(&v);
    const bool s16 = GST_AUDIO_INFO_FORMAT(&a) == GST_AUDIO_FORMAT_S16LE;
    // Renegotiating the same formats changes nothing, the afterglow included.
    const FrameCadence &cadence = e.slicer.cadence();
    if (cadence.configured() && rate == cadence.rate() && bpf == e.bpf && s16 == e.s16 &&
        fps_n == e.fps_n && fps_d == e.fps_d && width == e.width && height == e.height) {
        scope->req_spf = static_cast<guint>(cadence.window());
        return TRUE;
    }
    if (!e.slicer.Configure(rate, fps_n, fps_d, bpf)) {
        GST_ELEMENT_ERROR(scope, STREAM, FORMAT,
                          ("cannot draw %d/%d frames a second from %d Hz audio: a frame must "
                           "span at least one audio frame, and at most 2^30 bytes of audio",
                           fps_n, fps_d, rate),
                          (nullptr));
        return FALSE;
    }
    e.bpf = bpf;
    e.channels = GST_AUDIO_INFO_CHANNELS(&a);
    e.s16 = s16;
    e.fps_n = fps_n;
    e.fps_d = fps_d;
    e.width = width;
    e.height = height;
    scope->req_spf = static_cast<guint>(cadence.window());
    gst_buffer_replace(&e.last, nullptr);
    e.extra_latency.store(e.slicer.LatencyBeyondWindow());
    GST_DEBUG_OBJECT(scope, "%dx%d at %d/%d fps from %d Hz, window %" G_GUINT64_FORMAT " frames",
                     width, height, fps_n, fps_d, rate, cadence.window());
    return TRUE;
}

// Render never reports a failed frame to the base class: after one, GstAudioVisualizer (1.22)
// keeps a lock it takes again when the pipeline stops, and the pipeline hangs. A frame the element
// cannot draw is posted as an error, which stops the pipeline, and goes out black.
gboolean Render(GstAudioVisualizer *scope, GstBuffer *audio, GstVideoFrame *video) {
    GstCorvantile *self = GST_CORVANTILE(scope);
    Element &e = *self->e;
    const ModuleRecord *record = e.module.record();
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(video, 0);
    GstMapInfo map;
    if (record == nullptr || stride % 4 != 0 || !gst_buffer_map(audio, &map, GST_MAP_READ)) {
        GST_ELEMENT_ERROR(
            scope, STREAM, FAILED,
            ("cannot draw a frame: %s", record == nullptr ? "no module is loaded"
                                        : stride % 4 != 0 ? "the frame's rows are not whole pixels"
                                                          : "the audio cannot be read"),
            (nullptr));
        return TRUE;
    }

    // The window starts at the frame's first audio frame and holds at least the block.
    SampleBlock block;
    const int64_t frames = static_cast<int64_t>(map.size) / e.bpf;
    if (e.s16)
        hostkit::BlockFromS16(reinterpret_cast<const int16_t *>(map.data), frames, e.channels, 0,
                              &block);
    else
        hostkit::BlockFromFloat(reinterpret_cast<const float *>(map.data), frames, e.channels, 0,
                                &block);
    gst_buffer_unmap(audio, &map);

    const int width = GST_VIDEO_FRAME_WIDTH(video);
    const int height = GST_VIDEO_FRAME_HEIGHT(video);
    auto *out = static_cast<uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(video, 0));

    if (e.shader_on.load()) {
        // The base class's shader keeps the picture: draw onto the frame it made.
        gst_buffer_replace(&e.last, nullptr);
    } else {
        hostkit::FrameTreatment treatment;
        GST_OBJECT_LOCK(self);
        treatment = e.treatment;
        GST_OBJECT_UNLOCK(self);
        e.keeper.SetTreatment(treatment);
        // The last frame drawn, treated once per frame since, so frames the base class skipped
        // as late still fade the picture; without one the frame starts black. The base class
        // hands the new frame over black.
        GstVideoFrame last;
        const bool have_last =
            e.last != nullptr && gst_video_frame_map(&last, &scope->vinfo, e.last, GST_MAP_READ);
        if (e.last != nullptr && !have_last)
            GST_WARNING_OBJECT(scope, "the last frame cannot be read: the afterglow starts over");
        e.keeper.ReadyInto(have_last
                               ? static_cast<const uint32_t *>(GST_VIDEO_FRAME_PLANE_DATA(&last, 0))
                               : nullptr,
                           have_last ? GST_VIDEO_FRAME_PLANE_STRIDE(&last, 0) / 4 : 0,
                           reinterpret_cast<uint32_t *>(out), stride / 4, width, height,
                           e.slicer.handed() - e.last_handed, true);
        if (have_last) gst_video_frame_unmap(&last);
    }
    record->render(reinterpret_cast<uint32_t *>(out), width, height, stride / 4, &block);
    if (!e.shader_on.load()) {
        gst_buffer_replace(&e.last, video->buffer);
        e.last_handed = e.slicer.handed();
    }
    // The frame's own time on the frame grid; consecutive frames tile the stream exactly.
    GST_BUFFER_PTS(video->buffer) = e.frame_pts;
    GST_BUFFER_DURATION(video->buffer) = e.frame_duration;
    return TRUE;
}

// The base class's choice of buffer pool, with room for one buffer more: the element holds on to
// the last frame it drew while the next one is made.
gboolean DecideAllocation(GstAudioVisualizer *scope, GstQuery *query) {
    auto *parent = GST_AUDIO_VISUALIZER_CLASS(g_type_class_peek(GST_TYPE_AUDIO_VISUALIZER));
    if (!parent->decide_allocation(scope, query)) return FALSE;
    if (gst_query_get_n_allocation_pools(query) == 0) return TRUE;
    GstBufferPool *pool = nullptr;
    guint size = 0, min = 0, max = 0;
    gst_query_parse_nth_allocation_pool(query, 0, &pool, &size, &min, &max);
    min += 1;
    if (max != 0) max += 1;
    if (pool != nullptr && !gst_buffer_pool_is_active(pool)) {
        GstStructure *config = gst_buffer_pool_get_config(pool);
        GstCaps *caps = nullptr;
        gst_buffer_pool_config_get_params(config, &caps, nullptr, nullptr, nullptr);
        gst_buffer_pool_config_set_params(config, caps, size, min, max);
        gst_buffer_pool_set_config(pool, config);
    }
    gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
    if (pool != nullptr) gst_object_unref(pool);
    return TRUE;
}

}  // namespace

void ResetStream(Element &e) {
    e.slicer.Reset();
    gst_buffer_replace(&e.last, nullptr);
}

void StandInFrontOfTheBaseClass(GstCorvantile *self) {
    Element &e = Of(self);
    GstPad *sink = gst_element_get_static_pad(GST_ELEMENT(self), "sink");
    e.base_chain = GST_PAD_CHAINFUNC(sink);
    e.base_sink_event = GST_PAD_EVENTFUNC(sink);
    gst_pad_set_chain_function(sink, Chain);
    gst_pad_set_event_function(sink, SinkEvent);
    gst_object_unref(sink);
    GstPad *src = gst_element_get_static_pad(GST_ELEMENT(self), "src");
    e.base_src_query = GST_PAD_QUERYFUNC(src);
    e.base_src_event = GST_PAD_EVENTFUNC(src);
    gst_pad_set_query_function(src, SrcQuery);
    gst_pad_set_event_function(src, SrcEvent);
    gst_object_unref(src);
}

void SetStreamEntries(GstAudioVisualizerClass *scope_class) {
    scope_class->setup = Setup;
    scope_class->render = Render;
    scope_class->decide_allocation = DecideAllocation;
}

}  // namespace corvantile::gst
