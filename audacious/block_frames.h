// The Audacious plug-in's one contact with a module and the afterglow: each block of 512 frames
// Audacious hands over becomes one frame, drawn by the module onto the frame before it, treated
// between blocks as `render` treats its frame between frames. No Audacious and no Qt here.
#ifndef CORVANTILE_AUDACIOUS_BLOCK_FRAMES_H
#define CORVANTILE_AUDACIOUS_BLOCK_FRAMES_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/loader/module_handle.h"
#include "host/media/frame_treatment.h"

namespace corvantile::audacious {

class BlockFrames {
  public:
    BlockFrames() = default;
    BlockFrames(const BlockFrames &) = delete;
    BlockFrames &operator=(const BlockFrames &) = delete;

    // Unloads the module held, loads and prepares the one at `path` and starts a fresh
    // afterglow. On failure returns false, holds no module and fault() says why in one line.
    bool SetModule(const std::string &path);
    // A frame of width x height (each 1 to kMaxSide), black, with a fresh afterglow. Returns
    // false, keeping the frame it had, for a size out of range or when memory runs out.
    bool SetSize(int width, int height);
    // What happens to the frame between two blocks; the frame drawn so far stays.
    void SetTreatment(const host::FrameTreatment &treatment) { keeper_.SetTreatment(treatment); }
    // A fresh afterglow: the frame goes black and the next block is drawn on it untreated.
    void Clear();

    // Draws one block of 512 interleaved frames of `channels` channels (the first two used,
    // mono into both) by the sample rule of `render`. Returns false, drawing nothing, while
    // there is a fault.
    bool Draw(const float *interleaved, int channels);

    const uint32_t *pixels() const { return frame_.data(); }
    int width() const { return width_; }
    int height() const { return height_; }
    // Empty while a module draws; otherwise the one line that says why none does.
    const std::string &fault() const { return fault_; }
    // The blocks drawn since the afterglow last started afresh.
    uint64_t drawn() const { return drawn_; }

  private:
    host::ModuleHandle module_;
    host::FrameKeeper keeper_;
    std::vector<uint32_t> frame_;
    int width_ = 0;
    int height_ = 0;
    uint64_t drawn_ = 0;
    std::string fault_ = "no module set";
};

}  // namespace corvantile::audacious

#endif  // CORVANTILE_AUDACIOUS_BLOCK_FRAMES_H
