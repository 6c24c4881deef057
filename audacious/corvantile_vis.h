// The Audacious visualisation plug-in "Corvantile": each block of 512 frames Audacious hands over
// becomes one frame of a module of our interface, shown in a Qt widget. Declared here so that
// the tests, which run inside Audacious, can read the frame the plug-in holds.
#ifndef CORVANTILE_AUDACIOUS_CORVANTILE_VIS_H
#define CORVANTILE_AUDACIOUS_CORVANTILE_VIS_H

#include <libaudcore/plugin.h>

#include <mutex>

#include "audacious/block_frames.h"

class QWidget;

namespace corvantile::audacious {

// The settings, in Audacious's configuration under kSection.
inline constexpr const char *kSection = "corvantile";
inline constexpr const char *kModuleKey = "module";  // path; empty for the default module
inline constexpr const char *kWidthKey = "width";    // frame size, 1 to kMaxSide each
inline constexpr const char *kHeightKey = "height";
inline constexpr const char *kAfterglowKey = "afterglow";  // "fade", "clear" or "persist"
inline constexpr const char *kFadeKey = "fade";            // share kept per block, 0 to 1

// What the plug-in holds while enabled. Audacious calls it on its main thread; the lock keeps
// the frames whole should a block or a setting ever arrive from another.
struct VisState {
    std::mutex lock;
    BlockFrames frames;
    QWidget *view = nullptr;  // the widget while Audacious shows it
};

class CorvantileVis : public VisPlugin {
  public:
    static const char about[];
    static const PluginPreferences prefs;

    constexpr CorvantileVis()
        : VisPlugin(PluginInfo{"Corvantile", "corvantile", about, &prefs, PluginQtOnly},
                    Visualizer::MultiPCM) {}

    bool init() override;
    void cleanup() override;
    void *get_qt_widget() override;

    void clear() override;
    void render_multi_pcm(const float *pcm, int channels) override;

    // The settings read again, as the settings page does after each change.
    void ApplyModule();
    void ApplySize();
    void ApplyAfterglow();

    // Null while the plug-in is not enabled.
    VisState *state() const { return state_; }

  private:
    void Repaint();
    VisState *state_ = nullptr;
};

}  // namespace corvantile::audacious

#endif  // CORVANTILE_AUDACIOUS_CORVANTILE_VIS_H
