// The page: a host for Corvantile.wasm that plays a song, the demo signal or the microphone and
// draws each animation frame from the 512 samples being heard, as corvantile-host render draws
// its frames: the same sample rule, the same frame treatment and default, the same demo signal.
// Its parts: sound.js (the sound and its clock), sources.js (demo, file, microphone), drawing.js
// (each frame drawn, shown and treated), controls.js (buttons and keys), state.js (what they
// share).
//
// URL options: ?demo starts the demo at once; t=SECONDS (or M:SS, H:MM:SS) starts there; paused
// holds the first frame; fade=F, clear or persist choose the frame treatment; size=WxH one of the
// sizes offered.

import { instantiateModule, FrameHost, ModuleError } from './module-host.js';
import { DEFAULT_FADE } from './frame-treatment.js';
import { parseTime } from './clock.js';
import { DEFAULT_SIZE, parseSize } from './sizes.js';
import { page, ui, showError, setState } from './state.js';
import { startDemo } from './sources.js';
import { setSize, setTreatment, onAnimationFrame } from './drawing.js';
import { wireControls, setControlsEnabled } from './controls.js';

const MODULE_URL = 'Corvantile.wasm';

async function main() {
  const params = new URLSearchParams(window.location.search);
  wireControls();
  setControlsEnabled(false);
  setState();

  try {
    let response;
    try {
      response = await fetch(MODULE_URL);
    } catch (e) {
      throw new ModuleError(window.location.protocol === 'file:'
        ? 'pages opened from a file cannot load it; serve the folder, e.g. python3 -m http.server -d build/web'
        : e.message);
    }
    page.module = await instantiateModule(response);
    page.module.prepare();
    page.frame = new FrameHost(page.module);
    setSize(DEFAULT_SIZE);
  } catch (e) {
    showError(`The module ${MODULE_URL} could not be loaded: ${e.message}.`);
    document.body.dataset.module = 'failed';
    return;
  }
  document.body.dataset.module = 'ready';
  setControlsEnabled(true);
  ui.play.disabled = true;
  ui.seek.disabled = true;

  const kind = params.has('clear') ? 'clear' : params.has('persist') ? 'persist' : 'fade';
  const share = params.has('fade') ? Number(params.get('fade')) : DEFAULT_FADE;
  setTreatment(kind, Number.isFinite(share) ? Math.min(1, Math.max(0, share)) : DEFAULT_FADE);
  if (params.has('size')) {
    const size = parseSize(params.get('size'));
    if (size) setSize(size);
    else showError(`size=${params.get('size')} is not one of the sizes offered; the frame is ${DEFAULT_SIZE.join('x')}.`);
  }
  window.requestAnimationFrame(onAnimationFrame);
  if (params.has('demo')) {
    const at = params.has('t') ? parseTime(params.get('t')) : 0;
    await startDemo({ at: at === null ? 0 : at, paused: params.has('paused') });
    if (at === null) showError(`t=${params.get('t')} is not a time (seconds, M:SS or H:MM:SS); the demo starts at 0:00.0.`);
  }
}

main();
