// The page for scripts/soak: serves the page's folder (build/web/page), opens ?demo (the demo
// signal, looping) in headless Chromium at the given frame size and prints one JSON line every
// 10 s with the frames the page has drawn and its JavaScript heap (after a garbage collection),
// the first line naming Chromium's process. With "without" it opens a page
// of the same origin that plays a looping tone through Web Audio and draws nothing: the baseline
// of Chromium's own memory over the same time. With --storm-at S, S seconds in, the page meets a
// storm of 200 seeks in 10 s through its seek bar, and a line says what came of it.
//   node bench/soak_page.mjs PAGE_FOLDER WxH corvantile|without [--storm-at S]
import { launchChromium, seekStorm, serve } from '../tests/web/support.mjs';

const [web, size, mode, option, value] = process.argv.slice(2);
const stormAt = option === '--storm-at' ? Number(value) : null;
if (!web || !/^\d+x\d+$/.test(size || '') || !['corvantile', 'without'].includes(mode)
    || (option !== undefined && !(stormAt >= 0)) || (stormAt !== null && mode !== 'corvantile')) {
  console.error('usage: node bench/soak_page.mjs PAGE_FOLDER WxH corvantile|without '
    + '[--storm-at S, with corvantile]');
  process.exit(2);
}
const started = Date.now();
const server = await serve(web);
const chromium = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
let stopping = false;
const stop = async () => {
  if (stopping) return;
  stopping = true;
  await chromium.close().catch(() => {});
  await server.close();
  process.exit(0);
};
process.on('SIGINT', stop);
process.on('SIGTERM', stop);

const page = await chromium.browser.newPage();
page.on('pageerror', (e) => console.log(`page error: ${e.message}`));
const [w, h] = size.split('x').map(Number);
await page.setViewport({ width: Math.max(1000, w + 40), height: h + 400 });
if (mode === 'corvantile') {
  await page.goto(`${server.url}?demo&size=${size}`, { waitUntil: 'load' });
} else {
  // A page of the same origin that is not Corvantile's (the server's own 404 page).
  await page.goto(`${server.url}soak-baseline`, { waitUntil: 'load' });
  await page.evaluate(() => {
    const context = new AudioContext();
    const tone = context.createOscillator();
    tone.frequency.value = 220;
    tone.connect(context.destination);
    tone.start();
    let frames = 0;
    const tick = () => { frames += 1; document.body.dataset.frames = String(frames); requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
  });
}
const frames = () => page.evaluate(() => Number(document.body.dataset.frames || 0));
if (stormAt !== null) {
  setTimeout(async () => {
    const at = (Date.now() - started) / 1000;
    const before = await frames();
    await seekStorm(page, 200, 50, 0);
    const took = (Date.now() - started) / 1000 - at;
    const state = await page.evaluate(() => document.body.dataset.state);
    console.log(`at ${at.toFixed(1)} s: 200 seeks in ${took.toFixed(1)} s through the seek bar, `
      + `${await frames() - before} frames drawn through them, then ${state}`);
  }, Math.max(0, stormAt * 1000 - (Date.now() - started)));
}
// The soak watches Chromium's process tree, not this driver's nor its server's.
console.log(JSON.stringify({ chromium: chromium.browser.process().pid }));
const client = await page.createCDPSession();
for (;;) {
  const drawn = await frames();
  // Garbage collected before each sample, here and in the baseline alike: what is measured is
  // memory kept, not garbage V8 has not collected yet.
  await client.send('HeapProfiler.collectGarbage');
  const { usedSize } = await client.send('Runtime.getHeapUsage');
  console.log(JSON.stringify({ frames: drawn, heap: usedSize }));
  await new Promise((resolve) => setTimeout(resolve, 10000));
}
