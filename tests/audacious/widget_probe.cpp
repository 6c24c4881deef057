// An Audacious general plug-in for the widget test, idle unless CORVANTILE_WIDGET_PROBE is set.
// "enable": sets the frame size from CORVANTILE_WIDGET_PROBE_SIZE (WxH), enables the Corvantile
// plug-in as its box in the plug-in list does, and quits, so that the next start finds it enabled
// in the configuration. "capture": once the plug-in's widget is shown and has drawn 15 blocks,
// repaints it and reads it back from the screen, together with the frame the plug-in holds
// (taken in the same call on Audacious's main thread, so no block comes between), into
// CORVANTILE_WIDGET_PROBE_DIR: widget.png, window.png (both windows) and frame.bin (width,
// height, then the pixels, 32-bit words). Each ends by writing `status` there and quitting.
// "soak", for long runs: lays the windows out as "capture" does and, every 10 s until Audacious
// quits, prints on standard output "corvantile: N blocks drawn" (while the plug-in is enabled)
// or "corvantile: not enabled".
#include <libaudcore/mainloop.h>
#include <libaudcore/plugin.h>
#include <libaudcore/plugins.h>
#include <libaudcore/runtime.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "audacious/corvantile_vis.h"

namespace corvantile_test {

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
        timer_.start(100, [this] { Tick(); });
        return true;
    }
    void cleanup() override { timer_.stop(); }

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
        if (++ticks_ % 100 != 0) return;
        if (state == nullptr)
            std::printf("corvantile: not enabled\n");
        else
            std::printf("corvantile: %lld blocks drawn\n",
                        static_cast<long long>(state->frames.drawn()));
        std::fflush(stdout);
    }

    void Finish(const std::string &status) {
        timer_.stop();
        std::ofstream(dir_ + "/status") << status << "\n";
        aud_quit();
    }

    std::string mode_;
    std::string dir_;
    std::string waiting_ = "the plug-in";
    int ticks_ = 0;
    QueuedFunc timer_;
};

}  // namespace corvantile_test

__attribute__((visibility("default"))) corvantile_test::WidgetProbe aud_plugin_instance;
