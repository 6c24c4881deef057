/*
 * Keeps a one-line progress bar up to date on a terminal. Update decides from the steady clock
 * whether to draw, and FormatProgress builds the text from its arguments alone. drawn_ links
 * Update to Finish, which erases the line only if one was drawn.
 */
#include "host/render/progress.h"

#include <cmath>

namespace corvantile::host {
namespace {

constexpr double kShowAfter = 1.0;      // seconds: short renders print no bar
constexpr double kRedrawEvery = 0.1;    // seconds

// Rounds up, so 0.2 s left shows as 0:01; 3725 s gives 1:02:05.
std::string ClockText(double seconds) {
    const long s = static_cast<long>(std::ceil(seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

std::string FormatProgress(int64_t done, int64_t total, double elapsed_seconds, int bar_width) {
    // Clamped so that the divisions are defined and filled stays within 0..bar_width.
    if (total < 1) total = 1;
    if (done > total) done = total;
    if (done < 0) done = 0;
    // Rounds down: 120 of 1800 at width 30 fills 2.
    const int filled = static_cast<int>(done * bar_width / total);
    std::string line = "[" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(bar_width - filled), '.') + "]  ";
    line += std::to_string(done) + "/" + std::to_string(total) + " frames  ";
    if (done == 0)
        line += "-:-- left";
    else
        line += ClockText(elapsed_seconds * static_cast<double>(total - done) / static_cast<double>(done)) + " left";
    return line;
}

ProgressBar::ProgressBar(FILE *out, bool enabled, int64_t total)
    : out_(out), enabled_(enabled), total_(total), started_(Clock::now()), last_draw_(started_) {}

void ProgressBar::Update(int64_t done) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    if (elapsed < kShowAfter) return;
    // The last frame skips the redraw limit, so the bar ends full.
    if (drawn_ && std::chrono::duration<double>(now - last_draw_).count() < kRedrawEvery &&
        done < total_)
        return;
    last_draw_ = now;
    drawn_ = true;
    // No newline, so the next \r returns to this line.
    std::fprintf(out_, "\r%s\033[K", FormatProgress(done, total_, elapsed, 30).c_str());
    std::fflush(out_);
}

void ProgressBar::Finish() {
    if (!drawn_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    drawn_ = false;
}

}  // namespace corvantile::host
