// The progress bar of a render on standard error: shown only on a terminal, only once a render
// has run for about a second, and never with --quiet.
#ifndef CORVANTILE_HOST_PROGRESS_H
#define CORVANTILE_HOST_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace corvantile::host {

// One line of the bar: "[#######.......]  120/1800 frames  0:05 left". The time left is
// extrapolated from the time so far; bar_width counts the characters between the brackets.
std::string FormatProgress(int64_t done, int64_t total, double elapsed_seconds, int bar_width);

class ProgressBar {
  public:
    // enabled: whether a bar may be shown at all (a terminal, not --quiet).
    ProgressBar(FILE *out, bool enabled, int64_t total);
    ~ProgressBar() { Finish(); }

    void Update(int64_t done);
    // Removes the bar from the terminal line, if one was drawn.
    void Finish();

  private:
    using Clock = std::chrono::steady_clock;
    FILE *out_;
    bool enabled_;
    bool drawn_ = false;
    int64_t total_;
    Clock::time_point started_;
    Clock::time_point last_draw_;
};

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_PROGRESS_H
