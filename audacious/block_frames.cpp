#include "audacious/block_frames.h"

#include <algorithm>
#include <new>

#include "host/media/sample_blocks.h"
#include "host/options/option_table.h"

namespace corvantile::audacious {

BlockFrames::~BlockFrames() {
    host::UnloadModule(&module_);
}

bool BlockFrames::SetModule(const std::string &path) {
    host::UnloadModule(&module_);
    Clear();
    std::string why;
    if (path.empty()) {
        fault_ = "no module set";
        return false;
    }
    if (!host::LoadModule(path, &module_, &why)) {
        fault_ = why;
        return false;
    }
    if (const std::string problem = host::RecordProblem(*module_.record); !problem.empty()) {
        host::UnloadModule(&module_);
        fault_ = path + ": " + problem;
        return false;
    }
    module_.record->prepare();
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
    width_ = width;
    height_ = height;
    drawn_ = 0;
    return true;
}

void BlockFrames::Clear() {
    std::fill(frame_.begin(), frame_.end(), 0u);
    drawn_ = 0;
}

bool BlockFrames::Draw(const float *interleaved, int channels) {
    if (!fault_.empty() || frame_.empty() || channels < 1) return false;
    SampleBlock block;
    host::FillSampleBlock(interleaved, host::kBlockFrames, channels, &block);
    // The first frame of an afterglow starts black and untreated, as render's first frame does.
    if (drawn_ > 0) host::TreatFrame(treatment_, frame_.data(), frame_.size());
    module_.record->render(frame_.data(), width_, height_, width_, &block);
    ++drawn_;
    return true;
}

}  // namespace corvantile::audacious
