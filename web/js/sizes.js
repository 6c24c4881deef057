// The frame sizes the page offers, the first the default (corvantile-host render's 640x480).
// Corvantile.wasm may grow to 16 MiB, which holds the largest with room to spare.
export const FRAME_SIZES = Object.freeze([
  [640, 480],
  [320, 240],
  [800, 600],
  [1024, 768],
  [1280, 720],
  [1920, 1080],
]);
export const DEFAULT_SIZE = FRAME_SIZES[0];

// "WxH" as offered, or null.
export function parseSize(text) {
  const match = /^(\d+)x(\d+)$/.exec(text || '');
  if (!match) return null;
  const size = FRAME_SIZES.find(([w, h]) => w === Number(match[1]) && h === Number(match[2]));
  return size || null;
}
