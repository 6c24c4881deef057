#include "host/media/sample_blocks.h"

#include <cmath>
#include <cstring>

namespace corvantile::host {

int8_t SampleToByte(float sample) {
    const float scaled = sample * 128.0f;
    if (scaled != scaled) return 0;
    if (scaled <= -128.0f) return -128;
    if (scaled >= 127.0f) return 127;
    return static_cast<int8_t>(std::lrint(scaled));
}

void FillSampleBlock(const float *interleaved, int64_t frames, int channels, SampleBlock *block) {
    block->header = 0;
    const int64_t count = frames < kBlockFrames ? (frames > 0 ? frames : 0) : kBlockFrames;
    const int right = channels >= 2 ? 1 : 0;  // mono: both channels read channel 0
    for (int64_t k = 0; k < count; ++k) {
        const float *frame = interleaved + k * channels;
        block->samples[0][k] = SampleToByte(frame[0]);
        block->samples[1][k] = SampleToByte(frame[right]);
    }
    for (int j = 0; j < 2; ++j)
        std::memset(block->samples[j] + count, 0, static_cast<size_t>(kBlockFrames - count));
}

}  // namespace corvantile::host
