/*
 * Keeps one frame of pixels from block to block, so that each block is drawn onto what the last
 * one left. Draw needs both an empty fault_ and a frame from SetSize; the two may come in either
 * order.
 */
#include "audacious/block_frames.h"

#include <algorithm>
#include <new>

#include "host/media/sample_blocks.h"
#include "host/options/option_table.h"

namespace corvantile::audacious {

bool BlockFrames::SetModule(const std::string &path) {
    module_.Close();
    Clear();
    if (path.empty()) {
        fault_ = "no module set";
        return false;
    }
    if (!module_.Open(path, &fault_)) return false;
    fault_.clear();
    return true;
}

bool BlockFrames::SetSize(int width, int height) {
    if (width < 1 || width > host::kMaxSide || height < 1 || height > host::kMaxSide) return false;
    try {
        frame_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // Stored only after the pixels are allocated, so that after a failure both sides still match
    // frame_.
    width_ = width;
    height_ = height;
    drawn_ = 0;
    keeper_.Restart();
    return true;
}

void BlockFrames::Clear() {
    std::fill(frame_.begin(), frame_.end(), 0u);
    drawn_ = 0;
    keeper_.Restart();
}

bool BlockFrames::Draw(const float *interleaved, int channels) {
    // An empty fault_ stands for a loaded module, which the record() call below relies on.
    if (!fault_.empty() || frame_.empty() || channels < 1) return false;
    SampleBlock block;
    host::FillSampleBlock(interleaved, host::kBlockFrames, channels, &block);
    keeper_.Ready(frame_.data(), width_, width_, height_);
    module_.record()->render(frame_.data(), width_, height_, width_, &block);
    ++drawn_;
    return true;
}

}  // namespace corvantile::audacious
