// The element's pipeline for a long run (scripts/soak), with faults met mid-run:
//
//   gst_soak_pipeline --song FILE --module PATH [--size WxH] [--fps N] [--every S]
//                     [--storm-at T] [--swap-at T --modules A:B:C [--step H1:H2:H3]]
//                     [--starve-at T [--gap S]]
//
// It plays FILE as gst-launch-1.0 would play this line, in real time:
//   filesrc ! decodebin ! tee, one branch to a fakesink in sync (the sound), the other through
//   corvantile into fpsdisplaysink (a fakesink in sync, counting what it renders and drops).
// Every --every seconds (default 10) it prints "at T s: R rendered, D dropped". The faults, at
// seconds since it started, each a line on standard output once met:
//   --storm-at T   200 flushing seeks in 10 s, back and forth around where the music stood (it
//                  lands where it would have been had nothing happened);
//   --swap-at T    the element's module set while playing to each of --modules in turn, each
//                  held --step seconds: the element refuses with its warning and draws on;
//   --starve-at T  the file's reads held back until the element has had no sound for --gap
//                  seconds (3 by default), then let go: the input stops as a stalled pipe or
//                  disk would.
// It ends at the end of FILE or on SIGINT/SIGTERM, printing the counts once more.
#include <glib-unix.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string song, module, modules;
    int width = 1280, height = 720, fps = 30;
    double every = 10, storm_at = -1, swap_at = -1, starve_at = -1, gap = 3;
    std::vector<double> steps = {3};
};

struct Soak {
    Options o;
    GstElement *pipeline = nullptr, *vis = nullptr, *show = nullptr, *source = nullptr;
    GMainLoop *loop = nullptr;
    gint64 t0 = 0;
    int status = 0;
    std::vector<std::string> warnings;  // the element's, while a module is set
    double Since() const { return static_cast<double>(g_get_monotonic_time() - t0) / 1e6; }
};

// The parts of a colon-separated list (GLib's split).
std::vector<std::string> Split(const std::string &s) {
    gchar **parts = g_strsplit(s.c_str(), ":", -1);
    std::vector<std::string> out(parts, parts + g_strv_length(parts));
    g_strfreev(parts);
    return out;
}

void Say(const char *format, ...) G_GNUC_PRINTF(1, 2);
void Say(const char *format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::putchar('\n');
    std::fflush(stdout);
}

guint CountFrames(Soak *s, const char *what) {
    guint n = 0;
    g_object_get(s->show, what, &n, nullptr);
    return n;
}

void PrintCounts(Soak *s, double at) {
    Say("at %.1f s: %u rendered, %u dropped", at, CountFrames(s, "frames-rendered"),
        CountFrames(s, "frames-dropped"));
}

gboolean OnEvery(gpointer data) {
    auto *s = static_cast<Soak *>(data);
    PrintCounts(s, s->Since());
    return G_SOURCE_CONTINUE;
}

gint64 Position(Soak *s) {
    gint64 at = 0;
    return gst_element_query_position(s->pipeline, GST_FORMAT_TIME, &at) ? at : 0;
}

// The storm: a seek every 50 ms for 10 s, each up to 5 s either side of where the music would
// stand by then, the last one there.
struct Storm {
    Soak *s;
    int done = 0;
    gint64 from_ns = 0, started_us = 0;
    guint rendered = 0;
    guint32 random = 29;
};

gboolean OnStormSeek(gpointer data) {
    auto *storm = static_cast<Storm *>(data);
    Soak *s = storm->s;
    const gint64 elapsed = (g_get_monotonic_time() - storm->started_us) * 1000;
    gint64 target = storm->from_ns + elapsed;
    if (storm->done < 199) {
        storm->random = storm->random * 1664525u + 1013904223u;
        target += (static_cast<gint64>(storm->random >> 8) % 10001 - 5000) * GST_MSECOND;
    }
    if (target < 0) target = 0;
    if (!gst_element_seek_simple(
            s->pipeline, GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), target))
        Say("seek %d to %.3f s refused", storm->done + 1, static_cast<double>(target) / 1e9);
    if (++storm->done < 200) return G_SOURCE_CONTINUE;
    Say("at %.1f s: 200 seeks in %.1f s, %u frames drawn through them, then playing",
        static_cast<double>(storm->started_us - s->t0) / 1e6,
        static_cast<double>(g_get_monotonic_time() - storm->started_us) / 1e6,
        CountFrames(s, "frames-rendered") - storm->rendered);
    delete storm;
    return G_SOURCE_REMOVE;
}

gboolean OnStorm(gpointer data) {
    auto *s = static_cast<Soak *>(data);
    auto *storm = new Storm{s, 0, 0, 0, 0, 29};
    storm->from_ns = Position(s);
    storm->started_us = g_get_monotonic_time();
    storm->rendered = CountFrames(s, "frames-rendered");
    g_timeout_add(50, OnStormSeek, storm);  // the first 50 ms on, the last 10 s on
    return G_SOURCE_REMOVE;
}

void KeepWarning(const gchar *, GLogLevelFlags, const gchar *message, gpointer data) {
    static_cast<Soak *>(data)->warnings.emplace_back(message);
}

// The swap: each of --modules set in turn, each held its step; one line each once held.
struct Swap {
    Soak *s;
    std::vector<std::string> paths;
    size_t n = 0;
    double at = 0;
    guint rendered = 0;
    std::string was;
};

double StepOf(const Options &o, size_t n) {
    return o.steps.empty() ? 3 : o.steps[std::min(n, o.steps.size() - 1)];
}

gboolean OnSwapHeld(gpointer data);

void SetNext(Swap *w) {
    Soak *s = w->s;
    w->at = s->Since();
    w->rendered = CountFrames(s, "frames-rendered");
    s->warnings.clear();
    g_object_set(s->vis, "module", w->paths[w->n].c_str(), nullptr);
    g_timeout_add(static_cast<guint>(StepOf(s->o, w->n) * 1000), OnSwapHeld, w);
}

gboolean OnSwapHeld(gpointer data) {
    auto *w = static_cast<Swap *>(data);
    Soak *s = w->s;
    gchar *now = nullptr;
    g_object_get(s->vis, "module", &now, nullptr);
    const bool kept = now != nullptr && w->was == now;
    Say("at %.1f s: module set to %s: %s, %u frames drawn in %.1f s, module still %s", w->at,
        w->paths[w->n].c_str(),
        s->warnings.empty() ? "no warning" : ("refused: " + s->warnings.front()).c_str(),
        CountFrames(s, "frames-rendered") - w->rendered, StepOf(s->o, w->n),
        kept ? "the first" : (now != nullptr ? now : "(none)"));
    g_free(now);
    if (++w->n < w->paths.size()) {
        SetNext(w);
    } else {
        delete w;
    }
    return G_SOURCE_REMOVE;
}

gboolean OnSwap(gpointer data) {
    auto *s = static_cast<Soak *>(data);
    auto *w = new Swap{s, Split(s->o.modules), 0, 0, 0, {}};
    gchar *was = nullptr;
    g_object_get(s->vis, "module", &was, nullptr);
    w->was = was != nullptr ? was : "";
    g_free(was);
    SetNext(w);
    return G_SOURCE_REMOVE;
}

// The starving: a blocking probe on the file's output holds its reads back. What had been read
// before plays out of the queues first; once the element has drawn nothing for 0.2 s the input
// has run dry, and the probe goes --gap seconds later.
struct Starve {
    Soak *s;
    GstPad *pad;
    gulong probe;
    double at;        // when the reads stopped
    gint64 dry_us;    // when the element ran dry, 0 before
    gint64 quiet_us;  // since when its count has not moved
    guint last, dry_count;
};

GstPadProbeReturn Hold(GstPad *, GstPadProbeInfo *, gpointer) {
    return GST_PAD_PROBE_OK;
}

gboolean OnStarveTick(gpointer data) {
    auto *st = static_cast<Starve *>(data);
    Soak *s = st->s;
    const gint64 now = g_get_monotonic_time();
    const guint count = CountFrames(s, "frames-rendered");
    if (st->dry_us == 0) {
        if (count != st->last) {
            st->last = count;
            st->quiet_us = now;
        } else if (now - st->quiet_us >= 200000) {
            st->dry_us = st->quiet_us;
            st->dry_count = count;
        }
        if (st->dry_us == 0 && now - static_cast<gint64>(st->at * 1e6) - s->t0 > 30000000) {
            Say("at %.1f s: input stopped, but the element never ran dry in 30 s", st->at);
            st->dry_us = now;
            st->dry_count = count;
        }
        return G_SOURCE_CONTINUE;
    }
    if (now - st->dry_us < static_cast<gint64>(s->o.gap * 1e6)) return G_SOURCE_CONTINUE;
    gst_pad_remove_probe(st->pad, st->probe);
    Say("at %.1f s: input stopped for %.1f s (dry %.1f s after the reads stopped): %u frames "
        "drawn in it, then resumed",
        static_cast<double>(st->dry_us - s->t0) / 1e6, s->o.gap,
        static_cast<double>(st->dry_us - s->t0) / 1e6 - st->at, count - st->dry_count);
    gst_object_unref(st->pad);
    delete st;
    return G_SOURCE_REMOVE;
}

gboolean OnStarve(gpointer data) {
    auto *s = static_cast<Soak *>(data);
    auto *st = new Starve{s,
                          gst_element_get_static_pad(s->source, "src"),
                          0,
                          s->Since(),
                          0,
                          g_get_monotonic_time(),
                          CountFrames(s, "frames-rendered"),
                          0};
    st->probe = gst_pad_add_probe(
        st->pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER),
        Hold, nullptr, nullptr);
    g_timeout_add(20, OnStarveTick, st);
    return G_SOURCE_REMOVE;
}

gboolean OnBus(GstBus *, GstMessage *message, gpointer data) {
    auto *s = static_cast<Soak *>(data);
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            Say("end of the music");
            g_main_loop_quit(s->loop);
            break;
        case GST_MESSAGE_ERROR: {
            GError *error = nullptr;
            gchar *debug = nullptr;
            gst_message_parse_error(message, &error, &debug);
            Say("error from %s: %s", GST_OBJECT_NAME(message->src), error->message);
            g_clear_error(&error);
            g_free(debug);
            s->status = 1;
            g_main_loop_quit(s->loop);
            break;
        }
        default: break;
    }
    return G_SOURCE_CONTINUE;
}

gboolean OnSignal(gpointer data) {
    g_main_loop_quit(static_cast<Soak *>(data)->loop);
    return G_SOURCE_CONTINUE;
}

guint Seconds(double s) {
    return static_cast<guint>(s * 1000);
}

bool ParseOptions(int argc, char **argv, Options *o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return false;
        if (i + 1 >= argc) return false;
        const char *v = argv[++i];
        if (a == "--song") {
            o->song = v;
        } else if (a == "--module") {
            o->module = v;
        } else if (a == "--modules") {
            o->modules = v;
        } else if (a == "--size") {
            if (std::sscanf(v, "%dx%d", &o->width, &o->height) != 2) return false;
        } else if (a == "--fps") {
            o->fps = std::atoi(v);
        } else if (a == "--every") {
            o->every = std::atof(v);
        } else if (a == "--storm-at") {
            o->storm_at = std::atof(v);
        } else if (a == "--swap-at") {
            o->swap_at = std::atof(v);
        } else if (a == "--starve-at") {
            o->starve_at = std::atof(v);
        } else if (a == "--gap") {
            o->gap = std::atof(v);
        } else if (a == "--step") {
            o->steps.clear();
            for (const std::string &h : Split(v)) o->steps.push_back(std::atof(h.c_str()));
        } else {
            return false;
        }
    }
    return !o->song.empty() && !o->module.empty() && o->width > 0 && o->height > 0 && o->fps > 0 &&
           o->every > 0 && o->gap > 0 && (o->swap_at < 0 || !o->modules.empty());
}

}  // namespace

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    Soak s;
    if (!ParseOptions(argc, argv, &s.o)) {
        std::fprintf(stderr,
                     "usage: gst_soak_pipeline --song FILE --module PATH [--size WxH] [--fps N] "
                     "[--every S] [--storm-at T] [--swap-at T --modules A:B:C [--step "
                     "H1:H2:H3]] [--starve-at T [--gap S]]\n");
        return 2;
    }
    const Options &o = s.o;
    gchar *song = g_strescape(o.song.c_str(), nullptr);
    gchar *module = g_strescape(o.module.c_str(), nullptr);
    const std::string line =
        std::string("filesrc name=source location=\"") + song +
        "\" ! decodebin ! tee name=t t. ! queue ! audioconvert ! fakesink sync=true t. ! queue ! "
        "audioconvert ! corvantile name=vis module=\"" +
        module + "\" ! video/x-raw,width=" + std::to_string(o.width) +
        ",height=" + std::to_string(o.height) + ",framerate=" + std::to_string(o.fps) +
        "/1 ! fpsdisplaysink name=show video-sink=fakesink text-overlay=false sync=true";
    g_free(song);
    g_free(module);
    GError *error = nullptr;
    s.pipeline = gst_parse_launch(line.c_str(), &error);
    if (s.pipeline == nullptr || error != nullptr) {
        std::fprintf(stderr, "gst_soak_pipeline: %s\n", error ? error->message : "no pipeline");
        return 2;
    }
    s.vis = gst_bin_get_by_name(GST_BIN(s.pipeline), "vis");
    s.show = gst_bin_get_by_name(GST_BIN(s.pipeline), "show");
    s.source = gst_bin_get_by_name(GST_BIN(s.pipeline), "source");
    s.loop = g_main_loop_new(nullptr, FALSE);
    GstBus *bus = gst_element_get_bus(s.pipeline);
    gst_bus_add_watch(bus, OnBus, &s);
    gst_object_unref(bus);
    g_unix_signal_add(SIGINT, OnSignal, &s);
    g_unix_signal_add(SIGTERM, OnSignal, &s);
    g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, KeepWarning, &s);

    if (gst_element_set_state(s.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::fprintf(stderr, "gst_soak_pipeline: the pipeline does not start\n");
        return 1;
    }
    s.t0 = g_get_monotonic_time();
    g_timeout_add(Seconds(o.every), OnEvery, &s);
    if (o.storm_at >= 0) g_timeout_add(Seconds(o.storm_at), OnStorm, &s);
    if (o.swap_at >= 0) g_timeout_add(Seconds(o.swap_at), OnSwap, &s);
    if (o.starve_at >= 0) g_timeout_add(Seconds(o.starve_at), OnStarve, &s);
    g_main_loop_run(s.loop);
    PrintCounts(&s, s.Since());
    gst_element_set_state(s.pipeline, GST_STATE_NULL);
    gst_object_unref(s.vis);
    gst_object_unref(s.show);
    gst_object_unref(s.source);
    gst_object_unref(s.pipeline);
    g_main_loop_unref(s.loop);
    return s.status;
}
