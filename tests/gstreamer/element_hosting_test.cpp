// The element as a host: what it does with a `module` that is not a module of this interface,
// and how its afterglow properties combine.
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "tests/gstreamer/gst_test_support.h"

namespace {

using namespace corvantile::gsttest;

// Runs the element in real pipelines with modules it must refuse, and reads its properties back on
// an element that is in no pipeline. Each table row yields a path and the error expected for it;
// the test sets that path, asks for PAUSED, and checks the error message's source, text, domain
// and code. The same pipeline is then taken to NULL, given the good module and played to its end,
// so both halves act on one element instance.
struct BadModuleCase {
    const char *name;
    // A function, so that the path is made when the case runs and not when the table is built: the
    // not_a_library row writes its file only then.
    std::function<std::string()> path;
    const char *says;  // part of the error message
    GQuark domain;
    int code;
};

void PrintTo(const BadModuleCase &c, std::ostream *os) {
    *os << c.name;
}

// The process id in the name keeps test programs running side by side from writing and removing
// each other's file.
std::string NotALibrary() {
    std::string path = std::string(g_get_tmp_dir()) + "/corvantile-not-a-library-" +
                       std::to_string(getpid()) + ".so";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(path) << "not a shared library\n";
    return path;
}

// The two rows whose path leads to no file expect a resource error, NOT_FOUND; the rows whose file
// exists but cannot serve expect a library error, INIT.
const BadModuleCase kBadModules[] = {
    {"missing_file", [] { return std::string("/nonexistent/folder/Corvantile.so"); },
     "No such file", GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND},
    {"empty_path", [] { return std::string(); }, "the `module` property is empty",
     GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_FOUND},
    {"not_a_library", NotALibrary, "cannot load", GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT},
    {"no_query_module", [] { return std::string(CORVANTILE_NO_QUERY_MODULE); },
     "does not export QueryModule", GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT},
    {"no_record", [] { return std::string(CORVANTILE_NULL_RECORD_MODULE); },
     "QueryModule returned no record", GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT},
    {"other_version", [] { return std::string(CORVANTILE_OTHER_VERSION_MODULE); }, "version 1",
     GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT},
    {"no_prepare_entry", [] { return std::string(CORVANTILE_NO_PREPARE_MODULE); },
     "no prepare entry", GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT},
    {"no_render_entry", [] { return std::string(CORVANTILE_NO_RENDER_MODULE); }, "no render entry",
     GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT},
    {"cut_short", [] { return std::string(CORVANTILE_TRUNCATED_MODULE); }, "the file is cut short",
     GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_INIT},
};

class BadModule : public testing::TestWithParam<BadModuleCase> {};

// The state change fails with an error message from the element, and the same element then
// plays with a good module: the process lives on, nothing of the bad module stays loaded.
TEST_P(BadModule, FailsTheStateChangeWithAnErrorThenRecovers) {
    const BadModuleCase &c = GetParam();
    const std::string path = c.path();
    GstElement *pipeline = Launch(
        "audiotestsrc num-buffers=4 samplesperbuffer=2940 ! corvantile name=vis ! "
        "appsink name=out sync=false caps=video/x-raw,format=BGRx");
    ASSERT_NE(pipeline, nullptr);
    GstElement *vis = gst_bin_get_by_name(GST_BIN(pipeline), "vis");
    // Stopped and released however the test ends: a pipeline left paused would keep the test
    // program from ending.
    struct Stop {
        // Both pointers are owned here: gst_bin_get_by_name returned a reference of its own for
        // vis. NULL comes first because GStreamer elements must be in that state before their last
        // reference goes.
        GstElement *pipeline, *vis;
        ~Stop() {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(vis);
            gst_object_unref(pipeline);
        }
    } stop{pipeline, vis};
    g_object_set(vis, "module", path.c_str(), nullptr);

    EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    // Removed only after the state change, which is what tries to load it, and before the first
    // assertion that could leave the test early.
    if (std::string(c.name) == "not_a_library") g_remove(path.c_str());
    GstBus *bus = gst_element_get_bus(pipeline);
    // This call does not wait: it drops messages of other types and gives null if no error is
    // already on the bus.
    GstMessage *message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    ASSERT_NE(message, nullptr) << "no error message";
    EXPECT_EQ(GST_MESSAGE_SRC(message), GST_OBJECT(vis));
    GError *error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    EXPECT_NE(std::string(error->message).find(c.says), std::string::npos) << error->message;
    EXPECT_TRUE(g_error_matches(error, c.domain, c.code))
        << g_quark_to_string(error->domain) << " " << error->code;
    // Searching for an empty string succeeds at position 0 in any message, so the check would
    // prove nothing for the empty path.
    if (!path.empty()) {
        EXPECT_NE(std::string(error->message).find(path), std::string::npos) << error->message;
    }
    g_error_free(error);
    gst_message_unref(message);
    gst_object_unref(bus);

    // A failed change can leave the pipeline's elements in different states; NULL brings them all
    // back to one starting point before the module is replaced.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    g_object_set(vis, "module", CORVANTILE_MODULE_PATH, nullptr);
    const Played played = PlayToEnd(pipeline);
    EXPECT_EQ(played.error, "");
    EXPECT_EQ(played.frames.size(), 8u);  // 11760 audio frames at 1470 a frame
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadModule, testing::ValuesIn(kBadModules),
                         [](const testing::TestParamInfo<BadModuleCase> &info) {
                             // The row's name becomes the end of the test's name, so it may hold
                             // only letters, digits and underscores, and must be unique in the
                             // table.
                             return std::string(info.param.name);
                         });

TEST(ModuleProperty, DefaultsToThePlayersDefaultModule) {
    GstElement *vis = gst_element_factory_make("corvantile", nullptr);
    ASSERT_NE(vis, nullptr);
    gchar *module = nullptr;
    // g_object_get hands back a newly allocated copy of a string property, which the caller frees.
    g_object_get(vis, "module", &module, nullptr);
    EXPECT_STREQ(module, CORVANTILE_DEFAULT_MODULE);
    g_free(module);
    gst_object_unref(vis);
}

// fade, clear and persist choose one treatment; the last one set wins.
TEST(TreatmentProperties, TheLastOneSetWins) {
    GstElement *vis = gst_element_factory_make("corvantile", nullptr);
    ASSERT_NE(vis, nullptr);
    // Packs the three properties into one string: clear, persist, then fade with six decimals. "10
    // 0.750000" means clear is on, persist is off and the fade amount is 0.75.
    auto state = [vis] {
        gboolean clear = FALSE, persist = FALSE;
        gdouble fade = 0;
        g_object_get(vis, "clear", &clear, "persist", &persist, "fade", &fade, nullptr);
        return std::to_string(clear) + std::to_string(persist) + " " + std::to_string(fade);
    };
    EXPECT_EQ(state(), "00 0.750000");
    g_object_set(vis, "persist", TRUE, nullptr);
    EXPECT_EQ(state(), "01 0.750000");
    // Turning clear on turns persist off, while the fade amount keeps its 0.75 although it is not
    // in force.
    g_object_set(vis, "clear", TRUE, nullptr);
    EXPECT_EQ(state(), "10 0.750000");
    g_object_set(vis, "persist", FALSE, nullptr);  // not the one in force: nothing changes
    EXPECT_EQ(state(), "10 0.750000");
    g_object_set(vis, "fade", 0.5, nullptr);
    EXPECT_EQ(state(), "00 0.500000");
    // One call sets its pairs from left to right, so persist goes on and then off; what returns is
    // the 0.5 set before, not the initial 0.75.
    g_object_set(vis, "persist", TRUE, "persist", FALSE, nullptr);  // back to the fade
    EXPECT_EQ(state(), "00 0.500000");
    gst_object_unref(vis);
}

}  // namespace
