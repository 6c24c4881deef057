// What the element's two halves share: its state, and the stream half's entries. The object half
// (gst_corvantile.cpp) holds the type, its properties and the module's loading; the stream half
// (gst_corvantile_stream.cpp) stands in front of the base class's pads and draws the frames.
#ifndef CORVANTILE_GSTREAMER_GST_CORVANTILE_PRIVATE_H
#define CORVANTILE_GSTREAMER_GST_CORVANTILE_PRIVATE_H

#include <atomic>
#include <cstdint>
#include <string>

#include "gstreamer/audio_slicer.h"
#include "gstreamer/gst_corvantile.h"
#include "host/loader/module_handle.h"
#include "host/media/frame_treatment.h"
#include "host/options/option_table.h"

GST_DEBUG_CATEGORY_EXTERN(gst_corvantile_debug);

namespace corvantile::gst {

// Everything the element keeps. GObject instances are plain memory, so this lives behind a
// pointer, made in init and deleted in finalize.
struct Element {
    // Properties, under the object lock.
    std::string module_path;
    // As set, last set wins: setting fade turns both flags off, setting one flag the other.
    double fade = host::kDefaultFade;
    bool clear = false;
    bool persist = false;
    host::FrameTreatment treatment = host::kDefaultTreatment;  // what they resolve to

    // The module, from READY to PAUSED until PAUSED to READY.
    host::ModuleHandle module;
    // The afterglow from the last frame drawn (streaming thread).
    host::FrameKeeper keeper;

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
    uint64_t last_handed = 0;  // the slicer's count of pieces when it was drawn

    std::atomic<bool> shader_on{false};
    std::atomic<uint64_t> extra_latency{0};
};

}  // namespace corvantile::gst

struct _GstCorvantile {
    GstAudioVisualizer parent;
    corvantile::gst::Element *e;
};

namespace corvantile::gst {

inline Element &Of(gpointer object) {
    return *GST_CORVANTILE(object)->e;
}

// The stream half. Stands in front of the base class's pad functions (from the instance's init).
void StandInFrontOfTheBaseClass(GstCorvantile *self);
// Sets the base class's setup, render and allocation entries (from the class's init).
void SetStreamEntries(GstAudioVisualizerClass *scope_class);
// A new stream: no audio waiting, no frame to carry the afterglow from.
void ResetStream(Element &e);

}  // namespace corvantile::gst

#endif  // CORVANTILE_GSTREAMER_GST_CORVANTILE_PRIVATE_H
