// When to start the next frame, and how many were missed. Frame slots fall every `period`
// nanoseconds from the first frame shown. The player sleeps until half a period before the next
// slot and then draws: where vsync holds the present, it ends on that slot's vblank however the
// timer jitters; where nothing holds it (dummy and offscreen drivers, Xvfb), the frames keep the
// period all the same. A frame shown more than half a period after its slot ran past the slots
// between: those count as dropped and the schedule moves past them. A frame a little late only
// moves the schedule to itself, so a refresh slightly off the period drops nothing.
#ifndef CORVANTILE_HOST_PLAY_FRAME_PACER_H
#define CORVANTILE_HOST_PLAY_FRAME_PACER_H

#include <cstdint>

namespace corvantile::host::play {

class FramePacer {
  public:
    explicit FramePacer(int64_t period_ns) : period_(period_ns) {}

    // A frame has just been shown at now_ns: returns when to start drawing the next.
    int64_t Shown(int64_t now_ns);
    // Nothing was shown for a while (paused, hidden): the next frame starts a new schedule and
    // the gap drops nothing.
    void Restart() { started_ = false; }

    int64_t period() const { return period_; }
    int64_t dropped() const { return dropped_; }

  private:
    int64_t period_;
    int64_t due_ = 0;  // the slot of the frame last shown
    bool started_ = false;
    int64_t dropped_ = 0;
};

}  // namespace corvantile::host::play

#endif  // CORVANTILE_HOST_PLAY_FRAME_PACER_H
