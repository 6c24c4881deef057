// The page: a host for Corvantile.wasm that plays a song, the demo signal or the microphone and
// draws each animation frame from the 512 samples being heard, as corvantile-host render draws
// its frames: the same sample rule, the same frame treatment and default, the same demo signal.
// Its parts: sound.js (the sound and its clock), sources.js (demo, file, microphone), drawing.js
// (each frame drawn, shown and treated), controls.js (buttons and keys), state.js (what they
// share).
//
// URL options: ?demo starts the demo at once; t=SECONDS (or M:SS, H:MM:SS) starts there; paused
// holds the first frame; fade=F, clear or persist choose the frame treatment; size=WxH one of the
// sizes offered, or size=fit; show=2d shows through a 2D canvas even where WebGL2 is; bench
// times the page's own work for each frame (window.corvantilePage.timings).

import { instantiateModule, FrameHost, ModuleError } from './module-host.js';
import { instantiatePass } from './page-pass.js';
import { DEFAULT_FADE } from './frame-treatment.js';
import { parseTime } from './clock.js';
import { DEFAULT_SIZE, parseSize } from './sizes.js';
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
      ? 'pages opened from a file cannot load it; serve the folder, e.g. python3 -m http.server -d build/web'
      : e.message);
  }
}

async function main() {
  const params = new URLSearchParams(window.location.search);
  wireControls();
  setControlsEnabled(false);
  setState();

  startShowing(params.get('show') === '2d' ? '2d' : 'webgl2');
  let loading = MODULE_URL;
  try {
    page.module = await instantiateModule(await fetchFile(MODULE_URL));
    page.module.prepare();
    loading = PASS_URL;
    page.pass = await instantiatePass(await fetchFile(PASS_URL), page.module);
    page.frame = new FrameHost(page.module);
    setSize(DEFAULT_SIZE);
  } catch (e) {
    showError(loading === MODULE_URL
      ? `The module ${MODULE_URL} could not be loaded: ${e.message}.`
      : `The page's pass ${PASS_URL} could not be loaded: ${e.message}.`);
    document.body.dataset.module = 'failed';
    return;
  }
  if (params.has('bench')) page.timings = [];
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

  const kind = params.has('clear') ? 'clear' : params.has('persist') ? 'persist' : 'fade';
  const share = params.has('fade') ? Number(params.get('fade')) : DEFAULT_FADE;
  setTreatment(kind, Number.isFinite(share) ? Math.min(1, Math.max(0, share)) : DEFAULT_FADE);
  if (params.has('size')) {
    const size = parseSize(params.get('size'));
    if (size) setSize(size);
    else showError(`size=${params.get('size')} is neither fit nor one of the sizes offered; the frame is ${DEFAULT_SIZE.join('x')}.`);
  }
  window.requestAnimationFrame(onAnimationFrame);
  if (params.has('demo')) {
    const at = params.has('t') ? parseTime(params.get('t')) : 0;
    await startDemo({ at: at === null ? 0 : at, paused: params.has('paused') });
    if (at === null) showError(`t=${params.get('t')} is not a time (seconds, M:SS or H:MM:SS); the demo starts at 0:00.0.`);
  }
}

main();
