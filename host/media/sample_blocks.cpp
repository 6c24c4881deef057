/*
 * Turns interleaved float or 16-bit audio into two channels of signed bytes, zero where the input
 * has no frame. Both formats end in SampleToByte, so they round and clip alike. FillSampleBlock
 * reads from the start of its input; BlockFromFloat and BlockFromS16 cut a block at any offset.
 */
#include "host/media/sample_blocks.h"

#include <cmath>
#include <cstring>

namespace corvantile::host {

int8_t SampleToByte(float sample) {
    const float scaled = sample * 128.0f;
    // NaN, unequal even to itself, becomes silence; both range tests below would let it through to
    // lrint.
    if (scaled != scaled) return 0;
    if (scaled <= -128.0f) return -128;
    // Full scale 1.0 scales to 128, one more than int8_t holds.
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

// 32767 scales to about 127.996 and is held at 127; -32768 gives exactly -128.
int8_t S16ToByte(int16_t sample) { return SampleToByte(static_cast<float>(sample) / 32768.0f); }

namespace {

template <typename Sample, int8_t (*ToByte)(Sample)>
void BlockFrom(const Sample *interleaved, int64_t frames, int channels, int64_t first,
               SampleBlock *block) {
    block->header = 0;
    const int right = channels >= 2 ? 1 : 0;  // mono: both channels read channel 0
    for (int64_t k = 0; k < kBlockFrames; ++k) {
        const int64_t at = first + k;
        // Tested before the pointer is formed, as first may be negative: -3 gives three zeros,
        // then frame 0.
        const bool inside = channels > 0 && at >= 0 && at < frames;
        const Sample *frame = inside ? interleaved + at * channels : nullptr;
        block->samples[0][k] = inside ? ToByte(frame[0]) : 0;
        block->samples[1][k] = inside ? ToByte(frame[right]) : 0;
    }
}

}  // namespace

void BlockFromFloat(const float *interleaved, int64_t frames, int channels, int64_t first,
                    SampleBlock *block) {
    BlockFrom<float, SampleToByte>(interleaved, frames, channels, first, block);
}

void BlockFromS16(const int16_t *interleaved, int64_t frames, int channels, int64_t first,
                  SampleBlock *block) {
    BlockFrom<int16_t, S16ToByte>(interleaved, frames, channels, first, block);
}

}  // namespace corvantile::host
