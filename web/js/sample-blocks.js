// Audio to sample blocks, as the host kit makes them (host/media/sample_blocks.cpp, BlockFromFloat):
//
// - the block of a moment holds the 512 audio frames starting at it; frames before the start or
//   past the end of the audio are 0;
// - stereo as it is, mono copied into both channels, of more channels the first two;
// - each sample x (a 32-bit float, as Web Audio hands them over) becomes round(x * 128), to
//   nearest with ties to even, saturated to -128..127, so full scale gives 127 and -128 instead
//   of wrapping; NaN gives 0.

import { BLOCK_BYTES, SAMPLES_PER_CHANNEL } from './module-host.js';

// Nearest integer, ties to even (lrint in the default rounding mode). Math.round sends every tie
// up; a tie that landed on an odd number goes back down by one.
function roundTiesToEven(value) {
  const nearest = Math.round(value);
  return nearest - value === 0.5 && nearest % 2 !== 0 ? nearest - 1 : nearest;
}

export function sampleToByte(sample) {
  // The product is taken in single precision, as the native code takes it; by 128 it is exact
  // short of overflow, and overflow saturates all the same.
  const scaled = Math.fround(Math.fround(sample) * 128);
  if (scaled !== scaled) return 0;
  if (scaled <= -128) return -128;
  if (scaled >= 127) return 127;
  return roundTiesToEven(scaled);
}

// Fills the 1028-byte block (a Uint8Array or Int8Array view) from planar channels (Float32Arrays
// of equal length, as AudioBuffer.getChannelData gives them) with the 512 frames from frame
// `first`. The header word is set to 0.
export function fillSampleBlock(block, channels, first) {
  if (block.length !== BLOCK_BYTES) throw new RangeError(`a sample block is ${BLOCK_BYTES} bytes`);
  const samples = new Int8Array(block.buffer, block.byteOffset, BLOCK_BYTES);
  samples.fill(0, 0, 4);
  const left = channels[0];
  const right = channels.length >= 2 ? channels[1] : channels[0];
  for (let k = 0; k < SAMPLES_PER_CHANNEL; k += 1) {
    const at = first + k;
    const inside = at >= 0 && at < left.length;
    samples[4 + k] = inside ? sampleToByte(left[at]) : 0;
    samples[4 + SAMPLES_PER_CHANNEL + k] = inside ? sampleToByte(right[at]) : 0;
  }
}
