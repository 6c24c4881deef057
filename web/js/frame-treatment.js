// What the host does to the frame between two calls of the drawing entry, as corvantile-host
// render does it: the module only ORs its traces in. The treatment itself runs in the page's
// pass (page-pass.js), which is the host kit's own code (host/media/frame_treatment.cpp); here
// is the user's choice, resolved to the `keep` that pass takes.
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
