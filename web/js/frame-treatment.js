// What the host does to the frame between two calls of the drawing entry, as corvantile-host
// render does it (host/media/frame_treatment.cpp): the module only ORs its traces in.
//
// - fade F (the default, F = 0.75): every byte keeps F of its brightness, held as the nearest
//   256th `keep`: byte -> floor(byte * keep / 256), all four bytes of a pixel alike, so every glow
//   reaches black after a bounded number of frames (keep 0 clears, keep 256 keeps everything);
// - clear: every frame starts black;
// - persist: nothing is ever cleared.

export const DEFAULT_FADE = 0.75;

export function fadeTreatment(share) {
  // Rounded half away from zero, as lround does; shares outside 0..1 are brought inside.
  const clamped = Math.min(1, Math.max(0, Number.isFinite(share) ? share : DEFAULT_FADE));
  return { kind: 'fade', keep: Math.min(256, Math.round(clamped * 256)) };
}

export const CLEAR = Object.freeze({ kind: 'clear', keep: 0 });
export const PERSIST = Object.freeze({ kind: 'persist', keep: 256 });
export const DEFAULT_TREATMENT = Object.freeze(fadeTreatment(DEFAULT_FADE));

// One pixel faded: two bytes of the word at a time, each byte's product with keep (below 2^16)
// in its own 16 bits, whose top byte is floor(byte * keep / 256).
function fadeWord(w, keep) {
  const even = (Math.imul(w & 0x00ff00ff, keep) >>> 8) & 0x00ff00ff;
  const odd = Math.imul((w >>> 8) & 0x00ff00ff, keep) & 0xff00ff00;
  return even | odd;
}

// Shows the frame and treats it for the next one, in one pass over the pixels (a Uint32Array of
// 0x00RRGGBB words): `image` (a Uint32Array over canvas ImageData) gets each pixel as opaque
// R, G, B, A bytes, then the pixel is treated. Treating after showing rather than before the
// next drawing changes nothing, the same treatment falling between the same two calls of the
// drawing entry, and a frame is read once instead of twice.
export function showAndTreat(treatment, pixels, image) {
  const keep = treatment.kind === 'clear' ? 0 : treatment.kind === 'persist' ? 256 : treatment.keep;
  // ImageData is bytes R, G, B, A: on the little-endian machines browsers run on, the word
  // 0xAABBGGRR; the frame's word is 0x00RRGGBB. One loop per treatment keeps each loop plain.
  const n = pixels.length;
  if (keep >= 256) {
    for (let i = 0; i < n; i += 1) {
      const w = pixels[i];
      image[i] = 0xff000000 | ((w & 0xff) << 16) | (w & 0xff00) | ((w >>> 16) & 0xff);
    }
  } else if (keep === 0) {
    for (let i = 0; i < n; i += 1) {
      const w = pixels[i];
      image[i] = 0xff000000 | ((w & 0xff) << 16) | (w & 0xff00) | ((w >>> 16) & 0xff);
      pixels[i] = 0;
    }
  } else {
    for (let i = 0; i < n; i += 1) {
      const w = pixels[i];
      image[i] = 0xff000000 | ((w & 0xff) << 16) | (w & 0xff00) | ((w >>> 16) & 0xff);
      pixels[i] = fadeWord(w, keep);
    }
  }
}
