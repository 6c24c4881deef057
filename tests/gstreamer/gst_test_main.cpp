// The GStreamer tests' main: GStreamer set up once to find this build's plug-in (with a registry
// of its own in the build tree), and a check that the `corvantile` it finds is that plug-in,
// not an installed one. Programs the tests start inherit the same settings.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    g_setenv("GST_PLUGIN_PATH", CORVANTILE_GST_PLUGIN_DIR, TRUE);
    g_setenv("GST_REGISTRY", CORVANTILE_GST_REGISTRY, TRUE);
    gst_init(&argc, &argv);
    GstPlugin *plugin = gst_registry_find_plugin(gst_registry_get(), "corvantile");
    const std::string found = plugin != nullptr && gst_plugin_get_filename(plugin) != nullptr
                                  ? gst_plugin_get_filename(plugin)
                                  : "nothing";
    if (plugin != nullptr) gst_object_unref(plugin);
    if (found != CORVANTILE_GST_PLUGIN) {
        std::fprintf(stderr,
                     "GStreamer finds %s as the corvantile plug-in, not %s "
                     "(an older registry? remove %s)\n",
                     found.c_str(), CORVANTILE_GST_PLUGIN, CORVANTILE_GST_REGISTRY);
        return 1;
    }
    const int status = RUN_ALL_TESTS();
    gst_deinit();
    return status;
}
