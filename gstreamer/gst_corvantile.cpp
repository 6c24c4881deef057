// The element `corvantile`, its object half: the type, its properties and the module's loading.
// GstAudioVisualizer does the video side (negotiation, buffer pools, QoS, pushing frames); the
// stream half (gst_corvantile_stream.cpp) feeds it the audio and draws each frame with the module
// as `render` does, with its afterglow.
#include "gstreamer/gst_corvantile.h"

#include <cstdio>
#include <string>

#include "gstreamer/gst_corvantile_private.h"

GST_DEBUG_CATEGORY(gst_corvantile_debug);
#define GST_CAT_DEFAULT gst_corvantile_debug

namespace {

namespace hostkit = corvantile::host;
using corvantile::gst::Element;
using corvantile::gst::Of;
using corvantile::gst::ResetStream;
using corvantile::gst::SetStreamEntries;
using corvantile::gst::StandInFrontOfTheBaseClass;

// Only the pointer is kept, so the string passed to gst_corvantile_register must stay valid for as
// long as elements can be created.
const char *g_default_module = "";

}  // namespace

G_DEFINE_TYPE(GstCorvantile, gst_corvantile, GST_TYPE_AUDIO_VISUALIZER)

namespace {

enum { kPropModule = 1, kPropFade, kPropClear, kPropPersist };

// The afterglow properties are the shared options of the same names (host/options).
hostkit::OptionId OptionOf(guint id) {
    // Every id but fade and clear falls through to persist, so `module` must not be passed here.
    return id == kPropFade    ? hostkit::OptionId::kFade
           : id == kPropClear ? hostkit::OptionId::kClear
                              : hostkit::OptionId::kPersist;
}
// The element's spelling of the treatment settings: its property names.
const hostkit::TreatmentSpelling kSpelling{"fade", "clear", "persist"};

const char *PropertyName(guint id) {
    // Interned because the string c_str() points into may be gone after this statement, while the
    // param specs keep the bare pointer (G_PARAM_STATIC_STRINGS).
    return g_intern_string(hostkit::OptionName(OptionOf(id)).c_str());
}
const char *PropertyBlurb(guint id) {
    return g_intern_string((std::string(hostkit::Option(OptionOf(id)).help) +
                            "; the last of fade, clear and persist set wins")
                               .c_str());
}

// Loads and prepares the module named by the `module` property; false after posting an
// element error.
bool LoadTheModule(GstCorvantile *self) {
    Element &e = *self->e;
    GST_OBJECT_LOCK(self);
    // Copied under the lock, since SetProperty may replace the string from another thread; the
    // slow loading and the error posting then run without it.
    const std::string path = e.module_path;
    GST_OBJECT_UNLOCK(self);
    if (path.empty()) {
        GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND, ("no module: the `module` property is empty"),
                          (nullptr));
        return false;
    }
    std::string error;
    // Opened into a local handle, so a failed load leaves e.module as it was.
    hostkit::ModuleHandle module;
    if (!module.Open(path, &error)) {
        // A file that exists but will not open is reported as a library error, a missing one as a
        // resource not found, so applications can tell the two apart.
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

// Going up, the module is loaded and the stream reset before the base class changes state, so both
// are ready when data starts to flow. Going down, the base class goes first: it deactivates the
// pads, which stops streaming, and only then can the module be closed without a frame still being
// drawn with it.
GstStateChangeReturn ChangeState(GstElement *element, GstStateChange transition) {
    GstCorvantile *self = GST_CORVANTILE(element);
    Element &e = *self->e;
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED) {
        if (!LoadTheModule(self)) return GST_STATE_CHANGE_FAILURE;
        ResetStream(e);
    }
    const GstStateChangeReturn ret =
        GST_ELEMENT_CLASS(gst_corvantile_parent_class)->change_state(element, transition);
    // A start the base class refuses is undone here as well, because the element then stays in
    // READY and no PAUSED to READY change follows.
    if (transition == GST_STATE_CHANGE_PAUSED_TO_READY ||
        (transition == GST_STATE_CHANGE_READY_TO_PAUSED && ret == GST_STATE_CHANGE_FAILURE)) {
        ResetStream(e);
        e.module.Close();
    }
    return ret;
}

// Mirrors the base class's `shader` property into the element's own flag; any value but 0 counts
// as on.
void OnShaderChanged(GObject *object, GParamSpec *, gpointer) {
    gint shader = 0;
    g_object_get(object, "shader", &shader, nullptr);
    Of(object).shader_on.store(shader != 0);
}

// Stores the value, keeps at most one of clear and persist on, and resolves the treatment anew.
// With persist on, setting clear to true turns persist off and notifies `persist`; setting clear
// to false leaves persist alone.
void SetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstCorvantile *self = GST_CORVANTILE(object);
    Element &e = *self->e;
    const char *also = nullptr;  // the other treatment flag, when this one turned it off
    GST_OBJECT_LOCK(self);
    const bool was_clear = e.clear, was_persist = e.persist;
    switch (id) {
        case kPropModule:
            if (GST_STATE(self) > GST_STATE_READY) {
                // Every early return has to release the lock itself; here that comes before the
                // warning, so no log handler runs under it.
                GST_OBJECT_UNLOCK(self);
                g_warning(
                    "corvantile: the module is loaded when the element starts; set it in "
                    "the NULL or READY state");
                return;
            }
            // A null string is stored as empty, which LoadTheModule later reports as no module
            // set.
            e.module_path = g_value_get_string(value) != nullptr ? g_value_get_string(value) : "";
            break;
        case kPropFade:
            e.fade = g_value_get_double(value);
            // Setting fade turns both flags off, even when the number is unchanged; otherwise the
            // flag would still win over it.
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
    // Resolved before the lock is released, so whoever holds it sees a treatment that matches the
    // three settings.
    request.fade = e.fade;
    request.clear = e.clear;
    request.persist = e.persist;
    std::string never;
    hostkit::ResolveTreatment(request, hostkit::PairRule::kFlagsWin, kSpelling, &e.treatment,
                              &never);
    const bool now_clear = e.clear, now_persist = e.persist;
    GST_OBJECT_UNLOCK(self);
    // GObject notifies the property being set by itself, so only the other flag needs it here. One
    // pointer is enough, as at most one flag was on before. The notification waits for the unlock
    // because a handler may read a property, and GetProperty takes the same non-recursive lock.
    if (was_clear && !now_clear && id != kPropClear) also = PropertyName(kPropClear);
    if (was_persist && !now_persist && id != kPropPersist) also = PropertyName(kPropPersist);
    if (also != nullptr) g_object_notify(object, also);
}

void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstCorvantile *self = GST_CORVANTILE(object);
    Element &e = *self->e;
    GST_OBJECT_LOCK(self);
    switch (id) {
        // g_value_set_string copies the text, so the value stays good after the unlock.
        case kPropModule: g_value_set_string(value, e.module_path.c_str()); break;
        case kPropFade: g_value_set_double(value, e.fade); break;
        case kPropClear: g_value_set_boolean(value, e.clear); break;
        case kPropPersist: g_value_set_boolean(value, e.persist); break;
        default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
    }
    GST_OBJECT_UNLOCK(self);
}

// Releases what gst_corvantile_init allocated and the stream left behind: the module, the
// reference to the last buffer, then the Element itself. The parent's finalize comes last, as it
// takes the object apart.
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
    // 64 bytes are enough for the longest of these, the size range, even with two numbers of
    // eleven characters.
    char size[64], any_size[64], rate[64], any_rate[64];
    std::snprintf(size, sizeof size, "width=%d, height=%d", hostkit::kDefaultWidth,
                  hostkit::kDefaultHeight);
    std::snprintf(any_size, sizeof any_size, "width=[1, %d], height=[1, %d]", hostkit::kMaxSide,
                  hostkit::kMaxSide);
    std::snprintf(rate, sizeof rate, "framerate=%d/1", hostkit::kDefaultFps);
    std::snprintf(any_rate, sizeof any_rate, "framerate=[1/1, %d/1]", hostkit::kMaxFps);
    const std::string bgrx = "video/x-raw, format=BGRx, ";
    // Four structures in order of preference: default size and rate, any size at the default rate,
    // the default size at any rate, then anything in range. If downstream fixes another size but
    // leaves the rate open, the second one matches and the default rate is kept.
    const std::string text = bgrx + size + ", " + rate + "; " + bgrx + any_size + ", " + rate +
                             "; " + bgrx + size + ", " + any_rate + "; " + bgrx + any_size + ", " +
                             any_rate;
    return gst_caps_from_string(text.c_str());
}

}  // namespace

static void gst_corvantile_class_init(GstCorvantileClass *klass) {
    GObjectClass *object_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);

    object_class->set_property = SetProperty;
    object_class->get_property = GetProperty;
    object_class->finalize = Finalize;

    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    // The afterglow settings may change while playing and be driven by a controller; `module` gets
    // only MUTABLE_READY, matching the state check in SetProperty.
    const auto live =
        static_cast<GParamFlags>(flags | GST_PARAM_CONTROLLABLE | GST_PARAM_MUTABLE_PLAYING);
    g_object_class_install_property(
        object_class, kPropModule,
        g_param_spec_string("module", "Module",
                            "Path of the module to draw with (a library exporting QueryModule), "
                            "loaded when the element starts",
                            g_default_module,
                            static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_READY)));
    // These defaults are only declared, not applied: GObject does not set them on a new instance,
    // so Element's initial values have to agree with them.
    g_object_class_install_property(
        object_class, kPropFade,
        g_param_spec_double(PropertyName(kPropFade), PropertyName(kPropFade),
                            PropertyBlurb(kPropFade), 0.0, 1.0, hostkit::kDefaultFade, live));
    for (guint id : {kPropClear, kPropPersist})
        g_object_class_install_property(object_class, id,
                                        g_param_spec_boolean(PropertyName(id), PropertyName(id),
                                                             PropertyBlurb(id), FALSE, live));

    GstCaps *source = SourceCaps();
    // The base class looks its templates up by the names "src" and "sink" when it creates its
    // pads, so the names are fixed. Each template holds its own reference to the caps, hence the
    // unrefs.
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
    SetStreamEntries(GST_AUDIO_VISUALIZER_CLASS(klass));
}

static void gst_corvantile_init(GstCorvantile *self) {
    // GObject allocates the instance as zeroed memory and runs no C++ constructors, so the C++
    // state lives in a separate object that Finalize deletes.
    self->e = new Element;
    Element &e = *self->e;
    e.module_path = g_default_module;

    StandInFrontOfTheBaseClass(self);

    // The look of `render` by default: the element's own afterglow, not the base class's shader.
    g_signal_connect(self, "notify::shader", G_CALLBACK(OnShaderChanged), nullptr);
    // Set after the handler is connected, so that shader_on follows this first change too.
    g_object_set(self, "shader", 0, nullptr);
}

gboolean gst_corvantile_register(GstPlugin *plugin, const char *default_module) {
    // Stored before the type is registered, because class_init reads it as the default of
    // `module`.
    g_default_module = default_module;
    GST_DEBUG_CATEGORY_INIT(gst_corvantile_debug, "corvantile", 0, "Corvantile visualizer");
    // With rank NONE, automatic plugging passes the element over; a pipeline has to name it.
    return gst_element_register(plugin, "corvantile", GST_RANK_NONE, GST_TYPE_CORVANTILE);
}
