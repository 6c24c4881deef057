// The element `corvantile`. GstAudioVisualizer does the video side (negotiation, buffer pools,
// QoS, pushing frames); the element loads the module, turns the audio into sample blocks as
// `render` does and keeps the afterglow. It stands in front of the base class's chain function so
// that frame k gets exactly the audio of frame k: AudioSlicer (audio_slicer.h) cuts the audio
// into one piece per video frame, each of which makes the base class draw once, with its window
// starting at the frame's first audio frame and holding the whole 512-frame block.
#include "gstreamer/gst_corvantile.h"

#include <gst/audio/audio.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "gstreamer/audio_slicer.h"
#include "host/loader/module_handle.h"
#include "host/media/frame_treatment.h"
#include "host/media/sample_blocks.h"
#include "host/options/option_table.h"

GST_DEBUG_CATEGORY_STATIC(gst_corvantile_debug);
#define GST_CAT_DEFAULT gst_corvantile_debug

namespace {

namespace hostkit = corvantile::host;
using corvantile::gst::AudioSlicer;
using corvantile::gst::FrameCadence;
using corvantile::gst::Piece;

const char *g_default_module = "";

// Everything the element keeps. GObject instances are plain memory, so this lives behind a
// pointer, made in init and deleted in finalize.
struct Element {
    // Properties, under the object lock.
    std::string module_path;
    // As set, last set wins: setting fade turns both flags off, setting one flag the other.
    double fade = hostkit::kDefaultFade;
    bool clear = false;
    bool persist = false;
    hostkit::FrameTreatment treatment = hostkit::kDefaultTreatment;  // what they resolve to

    // The module, from READY to PAUSED until PAUSED to READY.
    hostkit::ModuleHandle module;
    // The afterglow from the last frame drawn (streaming thread).
    hostkit::FrameKeeper keeper;

    // The base class's pad functions the element stands in front of.
    GstPadChainFunction base_chain = nullptr;
    GstPadEventFunction base_sink_event = nullptr;
    GstPadQueryFunction base_src_query = nullptr;
    GstPadEventFunction base_src_event = nullptr;

    // The formats, set by Setup (streaming thread).
    AudioSlicer slicer;  // the audio, one piece per video frame
    int bpf = 0;         // bytes per audio frame
    int channels = 0;
    bool s16 = false;
    int width = 0;
    int height = 0;
    int fps_n = 0;
    int fps_d = 0;

    // The frame being drawn, for Render.
    GstClockTime frame_pts = GST_CLOCK_TIME_NONE;
    GstClockTime frame_duration = GST_CLOCK_TIME_NONE;

    // The afterglow. With its shader off the base class hands over every output frame zeroed,
    // so the element keeps the last frame it drew (a reference: once pushed, no one may write
    // it) and starts each frame as a treated copy of it.
    GstBuffer *last = nullptr;
    uint64_t last_serial = 0;

    std::atomic<bool> shader_on{false};
    std::atomic<uint64_t> extra_latency{0};
};

}  // namespace

struct _GstCorvantile {
    GstAudioVisualizer parent;
    Element *e;
};

G_DEFINE_TYPE(GstCorvantile, gst_corvantile, GST_TYPE_AUDIO_VISUALIZER)

namespace {

enum { kPropModule = 1, kPropFade, kPropClear, kPropPersist };

// The afterglow properties are the shared options of the same names (host/options).
hostkit::OptionId OptionOf(guint id) {
    return id == kPropFade    ? hostkit::OptionId::kFade
           : id == kPropClear ? hostkit::OptionId::kClear
                              : hostkit::OptionId::kPersist;
}
// The element's spelling of the treatment settings: its property names.
const hostkit::TreatmentSpelling kSpelling{"fade", "clear", "persist"};

const char *PropertyName(guint id) {
    return g_intern_string(hostkit::OptionName(OptionOf(id)).c_str());
}
const char *PropertyBlurb(guint id) {
    return g_intern_string((std::string(hostkit::Option(OptionOf(id)).help) +
                            "; the last of fade, clear and persist set wins")
                               .c_str());
}

Element &Of(gpointer object) {
    return *GST_CORVANTILE(object)->e;
}

// A new stream: no audio waiting, no frame to carry the afterglow from.
void ResetStream(Element &e) {
    e.slicer.Reset();
    gst_buffer_replace(&e.last, nullptr);
}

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
                           e.slicer.handed() - e.last_serial, true);
        if (have_last) gst_video_frame_unmap(&last);
    }
    record->render(reinterpret_cast<uint32_t *>(out), width, height, stride / 4, &block);
    if (!e.shader_on.load()) {
        gst_buffer_replace(&e.last, video->buffer);
        e.last_serial = e.slicer.handed();
    }
    // The frame's own time on the frame grid; consecutive frames tile the stream exactly.
    GST_BUFFER_PTS(video->buffer) = e.frame_pts;
    GST_BUFFER_DURATION(video->buffer) = e.frame_duration;
    return TRUE;
}

// The base class's choice of buffer pool, with room for one buffer more: the element holds on to
// the last frame it drew while the next one is made.
gboolean DecideAllocation(GstAudioVisualizer *scope, GstQuery *query) {
    auto *parent = GST_AUDIO_VISUALIZER_CLASS(gst_corvantile_parent_class);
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

// Loads and prepares the module named by the `module` property; false after posting an
// element error.
bool LoadTheModule(GstCorvantile *self) {
    Element &e = *self->e;
    GST_OBJECT_LOCK(self);
    const std::string path = e.module_path;
    GST_OBJECT_UNLOCK(self);
    if (path.empty()) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("no module: the `module` property is empty"),
                          (nullptr));
        return false;
    }
    std::string error;
    hostkit::ModuleHandle module;
    if (!module.Open(path, &error)) {
        if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS))
            GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("%s", error.c_str()),
                              ("%s is not a module of the Corvantile interface", path.c_str()));
        else
            GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("%s", error.c_str()),
                              ("no module at %s", path.c_str()));
        return false;
    }
    e.module = std::move(module);
    GST_INFO_OBJECT(self, "loaded %s", path.c_str());
    return true;
}

GstStateChangeReturn ChangeState(GstElement *element, GstStateChange transition) {
    GstCorvantile *self = GST_CORVANTILE(element);
    Element &e = *self->e;
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        if (!LoadTheModule(self)) return GST_STATE_CHANGE_FAILURE;
        ResetStream(e);
    }
    const GstStateChangeReturn ret =
        GST_ELEMENT_CLASS(gst_corvantile_parent_class)->change_state(element, transition);
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY ||
        (transition == GST_STATE_CHANGE_READY_TO_PAUSED && ret == GST_STATE_CHANGE_FAILURE)) {
        ResetStream(e);
        e.module.Close();
    }
    return ret;
}

void OnShaderChanged(GObject *object, GParamSpec *, gpointer) {
    gint shader = 0;
    g_object_get(object, "shader", &shader, nullptr);
    Of(object).shader_on.store(shader != 0);
}

void SetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstCorvantile *self = GST_CORVANTILE(object);
    Element &e = *self->e;
    const char *also = nullptr;  // the other treatment flag, when this one turned it off
    GST_OBJECT_LOCK(self);
    const bool was_clear = e.clear, was_persist = e.persist;
    switch (id) {
        case kPropModule:
            if (GST_STATE(self) > GST_STATE_READY) {
                GST_OBJECT_UNLOCK(self);
                g_warning(
                    "corvantile: the module is loaded when the element starts; set it in "
                    "the NULL or READY state");
                return;
            }
            e.module_path = g_value_get_string(value) != nullptr ? g_value_get_string(value) : "";
            break;
        case kPropFade:
            e.fade = g_value_get_double(value);
            e.clear = e.persist = false;
            break;
        case kPropClear:
            e.clear = g_value_get_boolean(value) != FALSE;
            if (e.clear) e.persist = false;
            break;
        case kPropPersist:
            e.persist = g_value_get_boolean(value) != FALSE;
            if (e.persist) e.clear = false;
            break;
        default:
            GST_OBJECT_UNLOCK(self);
            G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
            return;
    }
    // At most one flag is on, so the rule that lets a flag win over fade is last-set-wins here.
    hostkit::TreatmentRequest request;
    request.fade = e.fade;
    request.clear = e.clear;
    request.persist = e.persist;
    std::string never;
    hostkit::ResolveTreatment(request, hostkit::PairRule::kFlagsWin, kSpelling, &e.treatment,
                              &never);
    const bool now_clear = e.clear, now_persist = e.persist;
    GST_OBJECT_UNLOCK(self);
    if (was_clear && !now_clear && id != kPropClear) also = PropertyName(kPropClear);
    if (was_persist && !now_persist && id != kPropPersist) also = PropertyName(kPropPersist);
    if (also != nullptr) g_object_notify(object, also);
}

void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstCorvantile *self = GST_CORVANTILE(object);
    Element &e = *self->e;
    GST_OBJECT_LOCK(self);
    switch (id) {
        case kPropModule: g_value_set_string(value, e.module_path.c_str()); break;
        case kPropFade: g_value_set_double(value, e.fade); break;
        case kPropClear: g_value_set_boolean(value, e.clear); break;
        case kPropPersist: g_value_set_boolean(value, e.persist); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

void Finalize(GObject *object) {
    GstCorvantile *self = GST_CORVANTILE(object);
    self->e->module.Close();
    gst_buffer_replace(&self->e->last, nullptr);
    delete self->e;
    self->e = nullptr;
    G_OBJECT_CLASS(gst_corvantile_parent_class)->finalize(object);
}

// Video out: any size and rate `render` accepts, preferring its default size and rate where
// downstream allows them (the base class takes the first structure downstream accepts, and
// would otherwise pick the size nearest 320x200 and the rate nearest 25).
GstCaps *SourceCaps() {
    char size[64], any_size[64], rate[64], any_rate[64];
    std::snprintf(size, sizeof size, "width=%d, height=%d", hostkit::kDefaultWidth,
                  hostkit::kDefaultHeight);
    std::snprintf(any_size, sizeof any_size, "width=[1, %d], height=[1, %d]", hostkit::kMaxSide,
                  hostkit::kMaxSide);
    std::snprintf(rate, sizeof rate, "framerate=%d/1", hostkit::kDefaultFps);
    std::snprintf(any_rate, sizeof any_rate, "framerate=[1/1, %d/1]", hostkit::kMaxFps);
    const std::string bgrx = "video/x-raw, format=BGRx, ";
    const std::string text = bgrx + size + ", " + rate + "; " + bgrx + any_size + ", " + rate +
                             "; " + bgrx + size + ", " + any_rate + "; " + bgrx + any_size + ", " +
                             any_rate;
    return gst_caps_from_string(text.c_str());
}

}  // namespace

static void gst_corvantile_class_init(GstCorvantileClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstAudioVisualizerClass *scope_class = GST_AUDIO_VISUALIZER_CLASS(klass);

    object_class->set_property = SetProperty;
    object_class->get_property = GetProperty;
    object_class->finalize = Finalize;

    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    const auto live =
        static_cast<GParamFlags>(flags | GST_PARAM_CONTROLLABLE | GST_PARAM_MUTABLE_PLAYING);
    g_object_class_install_property(
        object_class, kPropModule,
        g_param_spec_string("module", "Module",
                            "Path of the module to draw with (a library exporting QueryModule), "
                            "loaded when the element starts",
                            g_default_module,
                            static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        object_class, kPropFade,
        g_param_spec_double(PropertyName(kPropFade), PropertyName(kPropFade),
                            PropertyBlurb(kPropFade), 0.0, 1.0, hostkit::kDefaultFade, live));
    for (guint id : {kPropClear, kPropPersist})
        g_object_class_install_property(object_class, id,
                                        g_param_spec_boolean(PropertyName(id), PropertyName(id),
                                                             PropertyBlurb(id), FALSE, live));

    GstCaps *source = SourceCaps();
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, source));
    gst_caps_unref(source);
    GstCaps *sink = gst_caps_from_string(
        "audio/x-raw, format={S16LE, F32LE}, layout=interleaved, rate=[1, 2147483647], "
        "channels=[1, 2147483647]");
    gst_element_class_add_pad_template(
        element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink));
    gst_caps_unref(sink);
    gst_element_class_set_static_metadata(
        element_class, "Corvantile", "Visualization",
        "Draws hue-ramped lag plots of the audio through a module of the Corvantile interface",
        "Corvantile project");

    element_class->change_state = ChangeState;
    scope_class->setup = Setup;
    scope_class->render = Render;
    scope_class->decide_allocation = DecideAllocation;
}

static void gst_corvantile_init(GstCorvantile *self) {
    self->e = new Element;
    Element &e = *self->e;
    e.module_path = g_default_module;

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

    // The look of `render` by default: the element's own afterglow, not the base class's shader.
    g_signal_connect(self, "notify::shader", G_CALLBACK(OnShaderChanged), nullptr);
    g_object_set(self, "shader", 0, nullptr);
}

gboolean gst_corvantile_register(GstPlugin *plugin, const char *default_module) {
    g_default_module = default_module;
    GST_DEBUG_CATEGORY_INIT(gst_corvantile_debug, "corvantile", 0, "Corvantile visualizer");
    return gst_element_register(plugin, "corvantile", GST_RANK_NONE, GST_TYPE_CORVANTILE);
}
