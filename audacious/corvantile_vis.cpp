/*
 * Connects Audacious's callbacks to a BlockFrames and to the Qt widget that shows its pixels.
 * render_multi_pcm draws a block into the shared VisState under its lock and then asks for a
 * repaint; paintEvent later takes the same lock to scale the frame into an image of its own.
 * Changes on the settings page arrive through plain functions that have the plug-in read the
 * stored setting again. The state lives from init to cleanup, and state_ is null outside that
 * span.
 */
#include "audacious/corvantile_vis.h"

#include <libaudcore/preferences.h>
#include <libaudcore/runtime.h>

#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>
#include <cmath>
#include <string>

#include "audacious/widget_scale.h"
#include "host/options/option_table.h"

#ifndef CORVANTILE_DEFAULT_MODULE
#error "CORVANTILE_DEFAULT_MODULE names the module drawn when the setting is empty"
#endif

namespace corvantile::audacious {

namespace {

// The widget: the newest frame, scaled by the plug-in's rule, or the fault in a line of text.
class FrameView : public QWidget {
  public:
    FrameView(VisState **state) : state_(state) {
        // Qt no longer erases the widget before a paint, so paintEvent has to cover its whole
        // area, with the image or with the black fill.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMinimumSize(64, 48);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        // The image is sized in device pixels: a widget 300 wide at a ratio of 1.5 gets an image
        // 450 wide. With the ratio set on it, the image covers 300 logical pixels again when drawn
        // at 0, 0.
        const qreal ratio = devicePixelRatioF();
        const QSize size(static_cast<int>(std::lround(width() * ratio)),
                         static_cast<int>(std::lround(height() * ratio)));
        if (image_.size() != size) image_ = QImage(size, QImage::Format_RGB32);
        image_.setDevicePixelRatio(ratio);
        QString fault;
        if (VisState *state = *state_; state != nullptr) {
            // Held only while the frame is scaled or the fault copied. QPainter then works from
            // image_ and fault, so a block need not wait for the drawing.
            std::lock_guard<std::mutex> hold(state->lock);
            const BlockFrames &frames = state->frames;
            if (frames.fault().empty()) {
                // The stride goes in as pixels: bytesPerLine divided by the 4 bytes of a
                // Format_RGB32 pixel.
                PaintScaled(frames.pixels(), frames.width(), frames.height(),
                            reinterpret_cast<uint32_t *>(image_.bits()), image_.width(),
                            image_.height(), static_cast<size_t>(image_.bytesPerLine()) / 4);
            } else {
                fault = QString::fromStdString(frames.fault());
            }
        }
        QPainter painter(this);
        if (fault.isEmpty()) {
            painter.drawImage(0, 0, image_);
            return;
        }
        painter.fillRect(rect(), Qt::black);
        painter.setPen(Qt::white);
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                         QStringLiteral("Corvantile: ") + fault);
    }

  private:
    // The address of the plug-in's own pointer, not the state itself: the widget can outlive the
    // state, and a paint after cleanup must find null here.
    VisState **state_;
    QImage image_;
};

// The line is passed as an argument, not as the format, so a percent sign in a module path prints
// as it is.
void Log(const std::string &line) {
    AUDERR("Corvantile: %s\n", line.c_str());
}

// Declared early because the settings callbacks take no arguments and need a way to the plug-in
// object, which is defined near the end of the file.
CorvantileVis *Instance();

}  // namespace

const char CorvantileVis::about[] =
    "Corvantile draws the music as two hue-ramped lag traces, through a module of the "
    "Corvantile interface.\n\nWith the module setting empty it draws "
    "with " CORVANTILE_DEFAULT_MODULE ".";

namespace {

// The second string of each item is the stored value; ApplyAfterglow compares against the same
// words, so change both together.
const ComboItem kAfterglowItems[] = {
    ComboItem("Fade", "fade"),
    ComboItem("Clear every frame", "clear"),
    ComboItem("Persist (never clear)", "persist"),
};

void ModuleChanged() {
    Instance()->ApplyModule();
}
void SizeChanged() {
    Instance()->ApplySize();
}
void AfterglowChanged() {
    Instance()->ApplyAfterglow();
}

// The limits here bind only the page. ApplySize and ApplyAfterglow check the values again, since
// the configuration may hold others.
const PreferencesWidget kWidgets[] = {
    WidgetLabel("<b>Module</b>"),
    WidgetFileEntry("Module:", WidgetString(kSection, kModuleKey, ModuleChanged),
                    {FileSelectMode::File}),
    WidgetLabel("Empty: " CORVANTILE_DEFAULT_MODULE),
    WidgetLabel("<b>Frame</b>"),
    WidgetSpin("Width:", WidgetInt(kSection, kWidthKey, SizeChanged),
               {1, host::kMaxSide, 1, "pixels"}),
    WidgetSpin("Height:", WidgetInt(kSection, kHeightKey, SizeChanged),
               {1, host::kMaxSide, 1, "pixels"}),
    WidgetLabel("<b>Afterglow</b>"),
    WidgetCombo("Between blocks:", WidgetString(kSection, kAfterglowKey, AfterglowChanged),
                {{kAfterglowItems}, nullptr}),
    WidgetSpin("Fade keeps:", WidgetFloat(kSection, kFadeKey, AfterglowChanged),
               {0, 1, 0.05, "of each pixel per block"}),
};

}  // namespace

const PluginPreferences CorvantileVis::prefs = {{kWidgets}, nullptr, nullptr, nullptr};

bool CorvantileVis::init() {
    static const std::string width = std::to_string(host::kDefaultWidth);
    static const std::string height = std::to_string(host::kDefaultHeight);
    static const std::string fade = std::to_string(host::kDefaultFade);
    const char *const defaults[] = {
        kModuleKey,    "",     kWidthKey, width.c_str(), kHeightKey, height.c_str(),
        kAfterglowKey, "fade", kFadeKey,  fade.c_str(),  nullptr};
    // Set before the Apply calls, which read these keys.
    aud_config_set_defaults(kSection, defaults);
    // Must precede the Apply calls too: each of them returns at once while state_ is null.
    state_ = new VisState;
    ApplySize();
    ApplyAfterglow();
    ApplyModule();
    return true;
}

void CorvantileVis::cleanup() {
    // The pointer is nulled before the state is deleted. update() only schedules a paint, and by
    // the time it runs the widget finds null through its pointer to state_.
    VisState *state = state_;
    state_ = nullptr;
    if (state != nullptr && state->view != nullptr) state->view->update();
    delete state;
}

void *CorvantileVis::get_qt_widget() {
    if (state_ == nullptr) return nullptr;
    auto *view = new FrameView(&state_);
    state_->view = view;
    // The widget may go after cleanup, hence the null test. Comparing with view keeps the late end
    // of an older widget from wiping the pointer to a newer one.
    QObject::connect(view, &QObject::destroyed, [this, view] {
        if (state_ != nullptr && state_->view == view) state_->view = nullptr;
    });
    return view;
}

void CorvantileVis::clear() {
    if (state_ == nullptr) return;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        state_->frames.Clear();
    }
    Repaint();
}

// Draw returns false while there is a fault, so no repaint is asked for then; ApplyModule has
// already requested the one that shows the text.
void CorvantileVis::render_multi_pcm(const float *pcm, int channels) {
    if (state_ == nullptr) return;
    bool drawn;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        drawn = state_->frames.Draw(pcm, channels);
    }
    if (drawn) Repaint();
}

void CorvantileVis::ApplyModule() {
    if (state_ == nullptr) return;
    std::string path = static_cast<const char *>(aud_get_str(kSection, kModuleKey));
    if (path.empty()) path = CORVANTILE_DEFAULT_MODULE;
    // Copied under the lock so that the logging can happen after its release.
    std::string fault;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        if (!state_->frames.SetModule(path)) fault = state_->frames.fault();
    }
    if (!fault.empty()) Log(fault);
    Repaint();
}

void CorvantileVis::ApplySize() {
    if (state_ == nullptr) return;
    const int width = aud_get_int(kSection, kWidthKey);
    const int height = aud_get_int(kSection, kHeightKey);
    bool sized;
    {
        std::lock_guard<std::mutex> hold(state_->lock);
        // A width of 0 read while an 800 x 600 frame is held leaves that frame in place; read at
        // init, when width() is still 0, it leads to the default size below.
        sized = state_->frames.SetSize(width, height);
        // A first frame there must be: the default size when the setting cannot be had.
        if (!sized && state_->frames.width() == 0)
            state_->frames.SetSize(host::kDefaultWidth, host::kDefaultHeight);
    }
    if (!sized)
        Log("frame size " + std::to_string(width) + "x" + std::to_string(height) +
            " cannot be had (each side 1 to " + std::to_string(host::kMaxSide) +
            "); the frame stays " + std::to_string(state_->frames.width()) + "x" +
            std::to_string(state_->frames.height()));
    Repaint();
}

void CorvantileVis::ApplyAfterglow() {
    if (state_ == nullptr) return;
    const std::string kind = static_cast<const char *>(aud_get_str(kSection, kAfterglowKey));
    const double share = aud_get_double(kSection, kFadeKey);
    // One choice of three, so the rule never refuses; anything else is the default.
    host::TreatmentRequest request;
    request.clear = kind == "clear";
    request.persist = kind == "persist";
    // A share of 1.2 with "fade" is logged and request.fade is left untouched. With "clear" or
    // "persist" the share is not looked at, so an odd one there passes without a message.
    if (kind == "fade" && share >= 0.0 && share <= 1.0) {
        request.fade = share;
    } else if (!request.clear && !request.persist) {
        Log("afterglow '" + kind + "' with fade " + std::to_string(share) +
            " not understood: fade, clear or persist, the fade a share from 0 to 1; fading " +
            std::to_string(host::kDefaultFade));
    }
    host::FrameTreatment treatment;
    std::string refused;
    host::ResolveTreatment(request, host::PairRule::kFlagsWin, {kFadeKey, "clear", "persist"},
                           &treatment, &refused);
    // Locked only for the hand-over. No repaint follows, because the treatment first shows with
    // the next block.
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->frames.SetTreatment(treatment);
}

void CorvantileVis::Repaint() {
    // update() queues a paint rather than painting here, so several blocks arriving before Qt gets
    // to it share one paint of the newest frame.
    if (state_ != nullptr && state_->view != nullptr) state_->view->update();
}

}  // namespace corvantile::audacious

// Audacious finds the plug-in by this one exported symbol.
__attribute__((visibility("default"))) corvantile::audacious::CorvantileVis aud_plugin_instance;

namespace corvantile::audacious {
namespace {
CorvantileVis *Instance() {
    return &aud_plugin_instance;
}
}  // namespace
}  // namespace corvantile::audacious
