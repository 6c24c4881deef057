/*
 * Turns the start, duration and still times, given in seconds, into audio-frame positions and
 * video-frame counts. MakeRenderPlan fixes the start first, then the end, because the still's time
 * is checked against both. FrameStart later maps a video frame back to the audio through the same
 * clock, adding the start offset that the clock itself doesn't know.
 */
#include "host/render/render_plan.h"

#include <cmath>
#include <cstdio>

namespace corvantile::host {
namespace {

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    std::string t = text;
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t + " s";
}

}  // namespace

bool MakeRenderPlan(const RenderOptions &o, const AudioInfo &audio, RenderPlan *plan,
                    std::string *error) {
    // Built in a local, so a refused option leaves the caller's plan untouched.
    RenderPlan p;
    p.rate = audio.rate;
    p.fps = o.fps;
    p.clock = FrameClock(audio.rate, FrameRate{o.fps, 1});
    const double length = static_cast<double>(audio.frames) / audio.rate;
    p.first = std::llround(o.start * audio.rate);
    // With no audio frames even a start of 0 is refused, so past here at least one remains.
    if (p.first >= audio.frames) {
        *error = "--start " + Seconds(o.start) + " is not before the end of the audio (" +
                 Seconds(length) + ")";
        return false;
    }
    p.end = audio.frames;
    // A negative duration means none was given.
    if (o.duration >= 0.0) {
        const int64_t span = std::llround(o.duration * audio.rate);
        if (span < 1) {
            *error = "--duration " + Seconds(o.duration) + " is shorter than one audio frame";
            return false;
        }
        // Compares with what is left, so a longer duration keeps the end of the audio.
        if (span < audio.frames - p.first) p.end = p.first + span;
    }
    const int64_t span = p.end - p.first;
    p.frames = p.clock.FramesBefore(span);
    // As span is at least 1, the midpoint stays below end: first 100 and span 5 give 102.
    int64_t at = p.first + span / 2;
    if (o.at >= 0.0) {
        at = std::llround(o.at * audio.rate);
        if (at < p.first || at >= p.end) {
            *error = "--at " + Seconds(o.at) + " is outside the render, which runs from " +
                     Seconds(static_cast<double>(p.first) / audio.rate) + " to " +
                     Seconds(static_cast<double>(p.end) / audio.rate);
            return false;
        }
    }
    p.still = p.clock.FrameAt(at - p.first);
    *plan = p;
    return true;
}

int64_t FrameStart(const RenderPlan &plan, int64_t k) {
    return plan.first + plan.clock.FrameStart(k);
}

}  // namespace corvantile::host
