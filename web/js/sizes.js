// The frame sizes the page offers, the first the default (corvantile-host render's 640x480),
// and "fit": the canvas's device pixels, capped at the largest. Corvantile.wasm may grow to
// 128 MiB, which holds the largest frame and its 2D canvas image with room to spare.
export const FRAME_SIZES = Object.freeze([
  [640, 480],
  [320, 240],
  [800, 600],
  [1024, 768],
  [1280, 720],
  [1920, 1080],
  [2560, 1440],
  [3840, 2160],
]);
export const DEFAULT_SIZE = FRAME_SIZES[0];
export const LARGEST_SIZE = Object.freeze([3840, 2160]);

// "WxH" as offered, "fit", or null.
export function parseSize(text) {
  if (text === 'fit') return 'fit';
  const match = /^(\d+)x(\d+)$/.exec(text || '');
  if (!match) return null;
  const size = FRAME_SIZES.find(([w, h]) => w === Number(match[1]) && h === Number(match[2]));
  return size || null;
}

// The frame that fits a canvas of width x height device pixels: the same, unless it is wider or
// taller than the largest size, when it shrinks to fit inside that, its aspect kept (to the
// pixel below).
export function fitSize(width, height) {
  const [most, tallest] = LARGEST_SIZE;
  let w = Math.max(1, Math.round(width));
  let h = Math.max(1, Math.round(height));
  if (w <= most && h <= tallest) return [w, h];
  if (w * tallest >= h * most) {
    h = Math.max(1, Math.floor((h * most) / w));
    w = most;
  } else {
    w = Math.max(1, Math.floor((w * tallest) / h));
    h = tallest;
  }
  return [w, h];
}
