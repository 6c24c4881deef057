// An Audacious general plug-in for the widget test, idle unless CORVANTILE_WIDGET_PROBE is set.
// "enable": sets the frame size from CORVANTILE_WIDGET_PROBE_SIZE (WxH), enables the Corvantile
// plug-in as its box in the plug-in list does, and quits, so that the next start finds it enabled
// in the configuration. "capture": once the plug-in's widget is shown and has drawn 15 blocks,
// repaints it and reads it back from the screen, together with the frame the plug-in holds
// (taken in the same call on Audacious's main thread, so no block comes between), into
// CORVANTILE_WIDGET_PROBE_DIR: widget.png, window.png (both windows) and frame.bin (width,
// height, then the pixels, 32-bit words). "swap": once the widget is shown, records every block
// after the plug-in has drawn it, and every kSwapBlocks blocks sets the next module of
// CORVANTILE_WIDGET_PROBE_MODULES (paths split by ':', an empty one for the default) through
// the plug-in's settings page, as the page sets it; see Recorder for what it writes. Each ends
// by writing `status` there and quitting. "soak", for long runs: lays the windows out as
// "capture" does and, every 10 s until Audacious quits, prints on standard output
// "corvantile: N blocks drawn" (all the blocks drawn since it started, while the plug-in is
// enabled) or "corvantile: not enabled". With CORVANTILE_WIDGET_PROBE_SWAP_AT=T, at T s it sets
// each module of CORVANTILE_WIDGET_PROBE_MODULES in turn as "swap" does, holding each for its
// seconds in CORVANTILE_WIDGET_PROBE_HOLDS (split by ':', the last repeating; 3 s without), and
// prints a line for each as its hold ends (an empty path, the default, as "(the default)").
#include <libaudcore/interface.h>
#include <libaudcore/mainloop.h>
#include <libaudcore/plugin.h>
#include <libaudcore/plugins.h>
#include <libaudcore/preferences.h>
#include <libaudcore/runtime.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audacious/corvantile_vis.h"

namespace corvantile_test {

inline constexpr int kSwapBlocks = 15;

std::vector<std::string> SplitPaths(const std::string &list) {
    std::vector<std::string> parts;
    std::stringstream in(list);
    for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
    if (!list.empty() && list.back() == ':') parts.push_back("");
    return parts;
}

// Sets the plug-in's module through its settings page, as the page sets it.
void SetModule(const corvantile::audacious::CorvantileVis *vis, const std::string &path) {
    for (const PreferencesWidget &w : vis->info.prefs->widgets)
        if (w.cfg.name != nullptr && std::strcmp(w.cfg.name, "module") == 0)
            w.cfg.set_string(path.c_str());
}

// Added after the plug-in, so it sees each block right after the plug-in has drawn it. Appends
// to blocks.bin, per block: the step (0 before the first change, n after the n-th), whether
// Audacious cleared the visualisations since the block before, the channels, the fault flag, the
// blocks drawn since the afterglow started afresh, the frame's width and height (int32 each),
// the block (512 x channels floats) and the frame (32-bit words). After the
// n-th change it writes change-n.txt (the path set, then the plug-in's fault on a line of its
// own) and maps-n.txt (this process's /proc/self/maps).
class Recorder : public Visualizer {
  public:
    Recorder() : Visualizer(MultiPCM) {}

    void Start(const corvantile::audacious::CorvantileVis *vis, const std::string &dir,
               const std::string &modules) {
        vis_ = vis;
        dir_ = dir;
        modules_ = SplitPaths(modules);
        out_.open(dir + "/blocks.bin", std::ios::binary);
    }
    bool done() const { return step_ == modules_.size() && blocks_ >= kSwapBlocks; }

    void clear() override { cleared_ = true; }
    void render_multi_pcm(const float *pcm, int channels) override {
        if (vis_ == nullptr || done()) return;
        const corvantile::audacious::BlockFrames &f = vis_->state()->frames;
        const int32_t head[7] = {
            static_cast<int32_t>(step_),
            cleared_ ? 1 : 0,
            channels,
            f.fault().empty() ? 0 : 1,
            static_cast<int32_t>(f.drawn()),
            f.width(),
            f.height(),
        };
        out_.write(reinterpret_cast<const char *>(head), sizeof head);
        cleared_ = false;
        out_.write(reinterpret_cast<const char *>(pcm),
                   static_cast<std::streamsize>(512 * channels * sizeof(float)));
        out_.write(reinterpret_cast<const char *>(f.pixels()),
                   static_cast<std::streamsize>(f.width()) * f.height() * 4);
        out_.flush();
        if (++blocks_ < kSwapBlocks || step_ == modules_.size()) return;
        blocks_ = 0;
        const std::string &path = modules_[step_++];
        SetModule(vis_, path);
        const std::string n = std::to_string(step_);
        std::ofstream(dir_ + "/change-" + n + ".txt") << path << "\n" << f.fault() << "\n";
        std::ifstream maps("/proc/self/maps");
        std::ofstream(dir_ + "/maps-" + n + ".txt") << maps.rdbuf();
    }

  private:
    const corvantile::audacious::CorvantileVis *vis_ = nullptr;
    std::string dir_;
    std::vector<std::string> modules_;
    std::ofstream out_;
    size_t step_ = 0;
    int blocks_ = 0;
    bool cleared_ = false;
};

class WidgetProbe : public GeneralPlugin {
  public:
    static constexpr PluginInfo kInfo = {"Corvantile widget probe", "corvantile", nullptr, nullptr,
                                         PluginQtOnly};
    WidgetProbe() : GeneralPlugin(kInfo, true) {}

    bool init() override {
        const char *mode = std::getenv("CORVANTILE_WIDGET_PROBE");
        const char *dir = std::getenv("CORVANTILE_WIDGET_PROBE_DIR");
        if (mode == nullptr || dir == nullptr) return true;
        mode_ = mode;
        dir_ = dir;
        started_ = std::chrono::steady_clock::now();
        if (const char *at = std::getenv("CORVANTILE_WIDGET_PROBE_SWAP_AT")) {
            swap_at_ = std::atof(at);
            const char *modules = std::getenv("CORVANTILE_WIDGET_PROBE_MODULES");
            swaps_ = SplitPaths(modules != nullptr ? modules : "");
            const char *holds = std::getenv("CORVANTILE_WIDGET_PROBE_HOLDS");
            for (const std::string &h : SplitPaths(holds != nullptr ? holds : ""))
                holds_.push_back(std::atof(h.c_str()));
            if (holds_.empty()) holds_.push_back(3);
        }
        timer_.start(100, [this] { Tick(); });
        return true;
    }
    void cleanup() override {
        timer_.stop();
        if (recording_) aud_visualizer_remove(&recorder_);
        recording_ = false;
    }

  private:
    void Tick() {
        if (mode_ == "soak") return Soak();
        if (++ticks_ > 300) return Finish("timed out: " + waiting_);
        PluginHandle *handle = aud_plugin_lookup_basename("corvantile-qt");
        if (handle == nullptr) return Finish("no corvantile-qt plug-in");
        if (mode_ == "enable") {
            int width = 0, height = 0;
            const char *size = std::getenv("CORVANTILE_WIDGET_PROBE_SIZE");
            if (size != nullptr && std::sscanf(size, "%dx%d", &width, &height) == 2) {
                aud_set_int(corvantile::audacious::kSection, corvantile::audacious::kWidthKey,
                            width);
                aud_set_int(corvantile::audacious::kSection, corvantile::audacious::kHeightKey,
                            height);
            }
            return Finish(aud_plugin_enable(handle, true) ? "enabled" : "could not enable");
        }
        if (!aud_plugin_get_enabled(handle)) return Finish("not enabled in the configuration");
        auto *vis = static_cast<const corvantile::audacious::CorvantileVis *>(
            aud_plugin_get_header(handle));
        corvantile::audacious::VisState *state = vis->state();
        waiting_ = "the widget shown";
        if (state == nullptr || state->view == nullptr || !state->view->isVisible()) return;
        if (!LaidOut(*state)) return;
        QWidget *view = state->view;
        if (mode_ == "swap") return Swap(vis, view);
        waiting_ = "15 blocks drawn";
        if (state->frames.drawn() < 15) return;
        view->repaint();
        const QPoint at = view->mapToGlobal(QPoint(0, 0));
        QScreen *screen = view->screen();
        const QImage shot =
            screen->grabWindow(0, at.x(), at.y(), view->width(), view->height()).toImage();
        const QImage whole = screen->grabWindow(0, 0, 0, 640 + 900, 700).toImage();
        std::ofstream frame(dir_ + "/frame.bin", std::ios::binary);
        const corvantile::audacious::BlockFrames &f = state->frames;
        const int32_t size[2] = {f.width(), f.height()};
        frame.write(reinterpret_cast<const char *>(size), sizeof size);
        frame.write(reinterpret_cast<const char *>(f.pixels()),
                    static_cast<std::streamsize>(f.width()) * f.height() * 4);
        frame.close();
        if (!shot.save(QString::fromStdString(dir_ + "/widget.png")) ||
            !whole.save(QString::fromStdString(dir_ + "/window.png")) || !frame)
            return Finish("could not write the captures");
        Finish("captured");
    }

    // Records from the first tick the widget is shown; while the bad module is set, reads the
    // widget back from the screen once (fault.png); done once every module has been set.
    void Swap(const corvantile::audacious::CorvantileVis *vis, QWidget *view) {
        if (!recording_) {
            const char *modules = std::getenv("CORVANTILE_WIDGET_PROBE_MODULES");
            recorder_.Start(vis, dir_, modules != nullptr ? modules : "");
            aud_visualizer_add(&recorder_);
            recording_ = true;
        }
        waiting_ = "every module set";
        if (!fault_shown_ && !vis->state()->frames.fault().empty()) {
            view->repaint();
            const QPoint at = view->mapToGlobal(QPoint(0, 0));
            const QImage shot = view->screen()
                                    ->grabWindow(0, at.x(), at.y(), view->width(), view->height())
                                    .toImage();
            fault_shown_ = shot.save(QString::fromStdString(dir_ + "/fault.png"));
        }
        if (recorder_.done()) Finish("swapped");
    }

    // Without a window manager windows open at their smallest, stacked at the top left: the
    // player's window goes to the left, the plug-in's to the right of it, on top, large enough
    // for the frame. False while they were still to be moved.
    static bool LaidOut(const corvantile::audacious::VisState &state) {
        QWidget *own = state.view->window();
        const int width = std::max(900, state.frames.width() + 20);
        const int height = std::max(700, state.frames.height() + 60);
        if (own->width() >= width) return true;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != own && w->isVisible()) w->setGeometry(0, 0, 640, 560);
        own->setGeometry(640, 0, width, height);
        own->raise();
        return false;
    }

    void Soak() {
        PluginHandle *handle = aud_plugin_lookup_basename("corvantile-qt");
        auto *vis = handle != nullptr && aud_plugin_get_enabled(handle)
                        ? static_cast<const corvantile::audacious::CorvantileVis *>(
                              aud_plugin_get_header(handle))
                        : nullptr;
        corvantile::audacious::VisState *state = vis != nullptr ? vis->state() : nullptr;
        if (state != nullptr && state->view != nullptr && state->view->isVisible()) LaidOut(*state);
        // The plug-in counts the blocks since its afterglow last started afresh (a module set,
        // the visualisations cleared); the ones before are kept here.
        const uint64_t drawn = state != nullptr ? state->frames.drawn() : 0;
        if (drawn < last_drawn_) drawn_before_ += last_drawn_;
        last_drawn_ = drawn;
        if (vis != nullptr && state != nullptr) SoakSwap(vis, state);
        if (++ticks_ % 100 != 0) return;
        if (state == nullptr)
            std::printf("corvantile: not enabled\n");
        else
            std::printf("corvantile: %llu blocks drawn\n",
                        static_cast<unsigned long long>(drawn_before_ + last_drawn_));
        std::fflush(stdout);
    }

    // The module of each swap set when its time comes; a line for each as its hold ends.
    void SoakSwap(const corvantile::audacious::CorvantileVis *vis,
                  corvantile::audacious::VisState *state) {
        if (swap_at_ < 0 || state->view == nullptr || !state->view->isVisible()) return;
        const double now =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        if (swapped_ > 0 && !reported_ && now >= set_at_ + held_) {
            std::printf(
                "corvantile: at %.1f s module set to %s: %llu blocks drawn in %.1f s, "
                "fault: %s\n",
                set_at_,
                swaps_[swapped_ - 1].empty() ? "(the default)" : swaps_[swapped_ - 1].c_str(),
                static_cast<unsigned long long>(drawn_before_ + last_drawn_ - drawn_at_set_),
                now - set_at_,
                state->frames.fault().empty() ? "none" : state->frames.fault().c_str());
            std::fflush(stdout);
            reported_ = true;
        }
        if (swapped_ == swaps_.size() || now < swap_at_ || (swapped_ > 0 && !reported_)) return;
        // Audacious draws on this thread: no block comes between the count and the change.
        drawn_before_ += last_drawn_;
        last_drawn_ = 0;
        drawn_at_set_ = drawn_before_;
        set_at_ = now;
        held_ = holds_[std::min(swapped_, holds_.size() - 1)];
        reported_ = false;
        SetModule(vis, swaps_[swapped_++]);
    }

    void Finish(const std::string &status) {
        timer_.stop();
        if (recording_) aud_visualizer_remove(&recorder_);
        recording_ = false;
        std::ofstream(dir_ + "/status") << status << "\n";
        aud_quit();
    }

    std::string mode_;
    std::string dir_;
    std::string waiting_ = "the plug-in";
    int ticks_ = 0;
    QueuedFunc timer_;
    Recorder recorder_;
    bool recording_ = false;
    bool fault_shown_ = false;
    // soak
    std::chrono::steady_clock::time_point started_;
    uint64_t drawn_before_ = 0, last_drawn_ = 0, drawn_at_set_ = 0;
    double swap_at_ = -1, set_at_ = 0, held_ = 0;
    std::vector<std::string> swaps_;
    std::vector<double> holds_;
    size_t swapped_ = 0;
    bool reported_ = false;
};

}  // namespace corvantile_test

__attribute__((visibility("default"))) corvantile_test::WidgetProbe aud_plugin_instance;
