// One frame of a render, the still a .png shows, drawn in time that does not grow with how far
// into the audio it lies, yet bit for bit the frame a full run from the start would draw.
//
// A full run draws frame 0 on black and every later frame after the treatment (fade) of the one
// before. With a fade, a fixed stretch of frames before the still is not enough: fade-then-OR
// can settle at more than one value (a byte ORed with 3 every frame settles at 3 from black but
// at 11 from white under the default fade), so a pixel hit on every frame keeps its history.
//
// So, over a window of frames before the still, each byte is given the least and the greatest
// value any history could have left it, starting from [0, 255]: the fade never decreases as a
// byte grows, so it maps each bound to its fade; OR does not keep that order, so each drawn
// byte takes the least and the greatest b | c over b in its bounds. Where the bounds meet, the
// byte is exact. The pixels left open are replayed from the first frame on their own: each
// earlier frame is drawn onto a scratch frame, just those pixels are read and cleared, and
// the fade is applied to them alone.
#ifndef CORVANTILE_HOST_STILL_FRAME_H
#define CORVANTILE_HOST_STILL_FRAME_H

#include <cstdint>
#include <string>

#include "corvantile/module_abi.h"
#include "host/media/frame_treatment.h"

namespace corvantile::host {

// The sample block of frame k of the render. Within a pass frames come in increasing order;
// a later pass may start again from an earlier frame.
class BlockFeed {
  public:
    virtual ~BlockFeed() = default;
    virtual bool Block(int64_t k, SampleBlock *block, std::string *error) = 0;
};

// Least and greatest b | c over lo <= b <= hi (Hacker's Delight's minOR and maxOR, the second
// range being the single value c).
uint8_t MinOr(uint8_t lo, uint8_t hi, uint8_t c);
uint8_t MaxOr(uint8_t lo, uint8_t hi, uint8_t c);

// Frames a fade keeping `keep` 256ths needs to take 255 to 0: what the window must outlast.
int FadeSettleFrames(uint32_t keep);
// The window of frames the bounds are tracked over for a fade.
int StillWindow(uint32_t keep);

struct StillStats {
    int64_t window = 0;       // frames tracked with bounds (0: none; the still was drawn in full)
    int64_t open_pixels = 0;  // pixels the window left open, replayed from the first frame
    int64_t replayed = 0;     // frames drawn for them
    int64_t drawn = 0;        // calls of the drawing entry in all
};

struct StillJob {
    RenderEntry render = nullptr;
    int width = 0;
    int height = 0;
    FrameTreatment treatment;
    int64_t still = 0;  // the frame wanted, counted from the render's first
    // The module draws each frame from its block alone and only ORs into the frame, as the
    // kit's own module does. False: every frame up to the still is drawn in full, as a player
    // would, since nothing less is known to give the same frame.
    bool draws_from_block_alone = true;
    int window = 0;   // frames of bounds; 0: StillWindow of the fade
    int threads = 1;  // threads scanning the window's frames (up to 8 are used)
};

// Draws frame `still` into `frame` (width x height words, rows width apart).
bool DrawStill(const StillJob &job, BlockFeed *feed, uint32_t *frame, StillStats *stats,
               std::string *error);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_STILL_FRAME_H
