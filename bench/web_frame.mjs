// The page's work per animation frame, under node (V8, as in Chromium): the wasm module's render
// through the page's host code, and the one pass that shows the frame and fades it for the next.
//   node bench/web_frame.mjs [build/web/Corvantile.wasm]
// Prints the median of 300 frames of the demo signal at each size, in milliseconds.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { instantiateModule, FrameHost } from '../web/js/module-host.js';
import { fillSampleBlock } from '../web/js/sample-blocks.js';
import { DEFAULT_TREATMENT, showAndTreat } from '../web/js/frame-treatment.js';
import { synthesizeDemo } from '../web/js/demo-signal.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const wasm = process.argv[2] || path.join(root, 'build/web/Corvantile.wasm');
const module = await instantiateModule(fs.readFileSync(wasm));
module.prepare();
const frame = new FrameHost(module);
const { rate, channels } = synthesizeDemo();
const median = (times) => times.sort((a, b) => a - b)[times.length >> 1].toFixed(3);

for (const [width, height] of [[640, 480], [1280, 720], [1920, 1080]]) {
  frame.setSize(width, height);
  const image = new Uint32Array(width * height);
  const render = [];
  const show = [];
  for (let k = 0; k < 400; k += 1) {
    fillSampleBlock(frame.block, channels, Math.floor(((k % 480) / 60) * rate));
    let t = performance.now();
    frame.render();
    const drawn = performance.now();
    showAndTreat(DEFAULT_TREATMENT, frame.pixels, image);
    const shown = performance.now();
    if (k >= 100) { // after the JIT has settled
      render.push(drawn - t);
      show.push(shown - drawn);
    }
    t = shown;
  }
  console.log(`${width}x${height}: render ${median(render)} ms, show and fade ${median(show)} ms`);
}
