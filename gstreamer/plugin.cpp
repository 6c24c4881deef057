// The plug-in file libgstcorvantile.so: one element, `corvantile`. Built twice, once for the
// build tree and once for installing, differing only in CORVANTILE_DEFAULT_MODULE.
#include <gst/gst.h>

#include "gstreamer/gst_corvantile.h"

namespace {

gboolean PluginInit(GstPlugin *plugin) {
    return gst_corvantile_register(plugin, CORVANTILE_DEFAULT_MODULE);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, corvantile,
                  "Corvantile: hue-ramped lag plots of the audio, drawn by a module of the "
                  "Corvantile interface",
                  PluginInit, CORVANTILE_VERSION, "MIT/X11", "Corvantile", "Corvantile project")
