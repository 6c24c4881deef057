// The page: a host for Corvantile.wasm that plays a song, the demo signal or the microphone and
// draws each animation frame from the 512 samples being heard, as corvantile-host render draws
// its frames: the same sample rule, the same frame treatment and default, the same demo signal.
// Its parts: sound.js (the sound and its clock), sources.js (demo, file, microphone), drawing.js
// (each frame drawn, shown and treated), controls.js (buttons and keys), state.js (what they
// share).
//
// URL options (address.js): ?demo starts the demo at once; t=SECONDS (or M:SS, H:MM:SS) starts
// there; paused holds the first frame; fade=F, clear or persist choose the frame treatment;
// size=WxH one of the sizes offered, or size=fit; show=2d shows through a 2D canvas even where
// WebGL2 is; bench times the page's own work for each frame (window.corvantilePage.timings).
// Each one corrected is said in a line of its own.

import { instantiateModule, FrameHost, ModuleError } from './module-host.js';
import { instantiatePass } from './page-pass.js';
import { readAddress } from './address.js';
import { DEFAULT_SIZE } from './sizes.js';
import { page, ui, showError, setState } from './state.js';
import { startDemo } from './sources.js';
import { setSize, setTreatment, onAnimationFrame, startShowing } from './drawing.js';
import { wireControls, setControlsEnabled } from './controls.js';

const MODULE_URL = 'Corvantile.wasm';
const PASS_URL = 'corvantile-host.wasm';

// `file` fetched, or a ModuleError saying why not.
async function fetchFile(file) {
  try {
    return await fetch(file);
  } catch (e) {
    throw new ModuleError(window.location.protocol === 'file:'
      ? 'pages opened from a file cannot load it; serve this folder, e.g. with python3 -m http.server run in it'
      : e.message);
  }
}

async function main() {
  const { options, notes } = readAddress(window.location.search);
  wireControls();
  setControlsEnabled(false);
  setState();

  startShowing(options.show);
  let loading = MODULE_URL;
  try {
    page.module = await instantiateModule(await fetchFile(MODULE_URL));
    loading = PASS_URL;
    page.pass = await instantiatePass(await fetchFile(PASS_URL), page.module);
    loading = MODULE_URL;
    page.module.admit(page.pass.checkRecord(page.module));
    page.module.prepare();
    page.frame = new FrameHost(page.module);
    setSize(DEFAULT_SIZE);
  } catch (e) {
    showError(loading === MODULE_URL
      ? `The module ${MODULE_URL} could not be loaded: ${e.message}.`
      : `The page's pass ${PASS_URL} could not be loaded: ${e.message}.`);
    document.body.dataset.module = 'failed';
    return;
  }
  if (options.bench) page.timings = [];
  // For the tests and the benchmark: what the canvas shows, the timings, the renderer.
  window.corvantilePage = {
    canvasPixels: () => page.show.canvasPixels(),
    get timings() { return page.timings; },
    get renderer() { return page.show.renderer; },
  };
  document.body.dataset.module = 'ready';
  setControlsEnabled(true);
  ui.play.disabled = true;
  ui.seek.disabled = true;

  ui.addressNotes.replaceChildren(...notes.map((note) => Object.assign(document.createElement('li'), { textContent: note })));
  ui.addressNotes.hidden = notes.length === 0;
  setTreatment(options.kind, options.share);
  if (options.size !== DEFAULT_SIZE) setSize(options.size);
  window.requestAnimationFrame(onAnimationFrame);
  if (options.demo) await startDemo({ at: options.at, paused: options.paused });
}

main();
