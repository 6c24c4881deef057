// Audio to sample blocks: how the host turns a piece of audio into the SampleBlock the drawing
// entry reads, one block per video frame.
//
// The rule: the block of a frame holds the 512 audio frames starting at the frame's time.
// Stereo is taken as it is, mono is duplicated into both channels, and of more channels the
// first two are used. Each sample is scaled from [-1, 1] to signed 8-bit by multiplying by 128,
// rounding to nearest (ties to even) and saturating to -128..127, so full scale does not wrap.
// Samples past the end of the audio are 0.
#ifndef CORVANTILE_HOST_SAMPLE_BLOCKS_H
#define CORVANTILE_HOST_SAMPLE_BLOCKS_H

#include <cstdint>

#include "corvantile/module_abi.h"

namespace corvantile::host {

inline constexpr int kBlockFrames = CORVANTILE_BLOCK_SAMPLES;

// One sample in [-1, 1] (anything beyond saturates; NaN counts as 0) as a signed 8-bit sample.
int8_t SampleToByte(float sample);

// Fills both channels of *block from `frames` interleaved frames of `channels` channels; the
// frames after the first `frames` (when fewer than 512 are given) are zero. The header word is
// set to 0.
void FillSampleBlock(const float *interleaved, int64_t frames, int channels, SampleBlock *block);

// A signed 16-bit sample by the same rule: as SampleToByte(sample / 32768).
int8_t S16ToByte(int16_t sample);

// For hosts holding a buffer of audio (play, the GStreamer element, the VLC module): the block of
// the 512 frames starting at frame `first` of `frames` interleaved frames of `channels` channels,
// float in [-1, 1] or signed 16-bit. Frames before 0 or from `frames` on are zero.
void BlockFromFloat(const float *interleaved, int64_t frames, int channels, int64_t first,
                    SampleBlock *block);
void BlockFromS16(const int16_t *interleaved, int64_t frames, int channels, int64_t first,
                  SampleBlock *block);

}  // namespace corvantile::host

#endif  // CORVANTILE_HOST_SAMPLE_BLOCKS_H
