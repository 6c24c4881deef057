// The page's work per animation frame without a browser, under node (V8, as in Chromium): the
// wasm module's render through the page's host code, and the page's pass (corvantile-host.wasm,
// the host kit's afterglow) that fades the frame for the next, alone and with the 2D canvas's
// image written first.
//   node bench/web_frame.mjs [build/web]
// Prints the median of 300 frames of the demo signal at each size, in milliseconds. The page in
// Chromium, showing included: bench/web_page.mjs.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { FrameHost } from '../web/js/module-host.js';
import { instantiateModuleAndPass } from '../web/js/page-pass.js';
import { fillSampleBlock } from '../web/js/sample-blocks.js';
import { DEFAULT_TREATMENT } from '../web/js/frame-treatment.js';
import { synthesizeDemo } from '../web/js/demo-signal.js';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const web = process.argv[2] || path.join(root, 'build/web');
const { module, pass } = await instantiateModuleAndPass(fs.readFileSync(path.join(web, 'Corvantile.wasm')),
  fs.readFileSync(path.join(web, 'corvantile-host.wasm')));
module.prepare();
const frame = new FrameHost(module);
const { rate, channels } = synthesizeDemo();
const median = (times) => times.sort((a, b) => a - b)[times.length >> 1].toFixed(3);
const { keep } = DEFAULT_TREATMENT;

for (const [width, height] of [[640, 480], [1280, 720], [1920, 1080], [3840, 2160]]) {
  frame.setSize(width, height, { image: true });
  const times = { render: [], treat: [], image: [] };
  for (let k = 0; k < 400; k += 1) {
    fillSampleBlock(frame.block, channels, Math.floor(((k % 480) / 60) * rate));
    const t0 = performance.now();
    frame.render();
    const t1 = performance.now();
    if (k % 2 === 0) pass.treat(frame, keep);
    else pass.showAndTreat(frame, keep);
    const t2 = performance.now();
    if (k >= 100) { // after the JIT has settled
      times.render.push(t1 - t0);
      times[k % 2 === 0 ? 'treat' : 'image'].push(t2 - t1);
    }
  }
  console.log(`${width}x${height}: render ${median(times.render)} ms, fade ${median(times.treat)} ms,`
    + ` image and fade ${median(times.image)} ms`);
}
