// The page's own work per frame in headless Chromium: render through the host, the pass (the
// afterglow, corvantile-host.wasm) and the show, WebGL2 timed to gl.finish(), over 600 frames of
// the demo at 1920x1080 and 3840x2160, by each show path.
//   cmake --build --preset web && npm ci --prefix tests/web
//   node bench/web_page.mjs [FRAMES]
// Prints the median and the 10th and 90th percentiles, in milliseconds, and the GL it ran on.
import os from 'node:os';
import { PAGE, serve, launchChromium } from '../tests/web/support.mjs';

const FRAMES = Number(process.argv[2] || 600);
const WARM = 60; // frames left out while the JIT and the GL settle
const server = await serve(PAGE);
const chromium = await launchChromium();
const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(2);

console.log(`${os.cpus()[0].model}, ${os.cpus().length} threads, load ${os.loadavg()[0].toFixed(1)}; ${await chromium.browser.version()}`);
try {
  for (const size of ['1920x1080', '3840x2160']) {
    for (const show of ['webgl2', '2d']) {
      const page = await chromium.browser.newPage();
      // The canvas as wide as the frame in device pixels (the stage is 1076 CSS pixels wide, 807
      // high), as on a screen of that size: WebGL2 shows the frame one to one, letterboxed.
      const width = Number(size.split('x')[0]);
      await page.setViewport({ width: 1100, height: 1200, deviceScaleFactor: width / 1076 });
      await page.goto(`${server.url}?demo&bench&size=${size}${show === '2d' ? '&show=2d' : ''}`, { waitUntil: 'load' });
      await page.waitForFunction((n) => (window.corvantilePage?.timings?.length || 0) >= n,
        { timeout: 600000, polling: 500 }, FRAMES + WARM);
      const { timings, renderer, shown } = await page.evaluate(() => ({
        timings: window.corvantilePage.timings,
        renderer: window.corvantilePage.renderer,
        shown: document.body.dataset.show,
      }));
      const kept = timings.slice(WARM, WARM + FRAMES);
      const median = (values) => quantile([...values].sort((a, b) => a - b), 0.5);
      const all = kept.map((steps) => steps.reduce((a, b) => a + b, 0)).sort((a, b) => a - b);
      const names = shown === 'webgl2' ? ['render', 'upload and draw', 'pass', 'gl.finish()'] : ['render', 'pass', 'putImageData', ''];
      const steps = names.map((name, i) => (name ? `${name} ${median(kept.map((s) => s[i]))}` : '')).filter(Boolean);
      console.log(`${size} ${shown.padEnd(6)} median ${quantile(all, 0.5)} ms (p10 ${quantile(all, 0.1)}, p90 ${quantile(all, 0.9)});`
        + ` steps' medians: ${steps.join(', ')}; ${renderer}`);
      await page.close();
    }
  }
} finally {
  await chromium.close();
  await server.close();
}
