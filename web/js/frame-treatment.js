// What the host does to the frame before each call of the drawing entry, as corvantile-host
// render does it (host/frame_treatment.cpp): the module only ORs its traces in.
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

// Applies the treatment to the frame's pixels (a Uint32Array of 0x00RRGGBB words).
export function treatFrame(treatment, pixels) {
  if (treatment.kind === 'persist') return;
  if (treatment.kind === 'clear' || treatment.keep === 0) {
    pixels.fill(0);
    return;
  }
  const keep = treatment.keep;
  if (keep >= 256) return;
  // Two bytes of a word at a time: each byte's product with keep (below 2^16) stays in its own
  // 16 bits, and its top byte is floor(byte * keep / 256).
  for (let i = 0; i < pixels.length; i += 1) {
    const w = pixels[i];
    const even = (Math.imul(w & 0x00ff00ff, keep) >>> 8) & 0x00ff00ff;
    const odd = Math.imul((w >>> 8) & 0x00ff00ff, keep) & 0xff00ff00;
    pixels[i] = even | odd;
  }
}
