// The GStreamer element `corvantile`: an audio visualizer (a GstAudioVisualizer) that hosts a
// module of this interface, loaded by path through the host kit's loader, and draws it over the
// audio as `corvantile-host render` does.
#ifndef CORVANTILE_GSTREAMER_GST_CORVANTILE_H
#define CORVANTILE_GSTREAMER_GST_CORVANTILE_H

#include <gst/gst.h>
#include <gst/pbutils/gstaudiovisualizer.h>

G_BEGIN_DECLS

#define GST_TYPE_CORVANTILE (gst_corvantile_get_type())
G_DECLARE_FINAL_TYPE(GstCorvantile, gst_corvantile, GST, CORVANTILE, GstAudioVisualizer)

// Registers the element with the plug-in; `default_module` is the `module` property's default,
// fixed when the plug-in was configured. Call once, from the plug-in's init.
gboolean gst_corvantile_register(GstPlugin *plugin, const char *default_module);

G_END_DECLS

#endif  // CORVANTILE_GSTREAMER_GST_CORVANTILE_H
