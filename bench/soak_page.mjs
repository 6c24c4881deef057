// The page for scripts/soak: serves the page's folder (build/web/page), opens ?demo (the demo
// signal, looping) in headless Chromium at the given frame size and prints one JSON line every
// 10 s with the frames the page has drawn and its JavaScript heap. With "without" it opens a page
// of the same origin that plays a looping tone through Web Audio and draws nothing: the baseline
// of Chromium's own memory over the same time.
//   node bench/soak_page.mjs PAGE_FOLDER WxH corvantile|without
import { launchChromium, serve } from '../tests/web/support.mjs';

const [web, size, mode] = process.argv.slice(2);
if (!web || !/^\d+x\d+$/.test(size || '') || !['corvantile', 'without'].includes(mode)) {
  console.error('usage: node bench/soak_page.mjs PAGE_FOLDER WxH corvantile|without');
  process.exit(2);
}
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
const client = await page.createCDPSession();
for (;;) {
  const frames = Number(await page.evaluate(() => document.body.dataset.frames || 0));
  const { usedSize } = await client.send('Runtime.getHeapUsage');
  console.log(JSON.stringify({ frames, heap: usedSize }));
  await new Promise((resolve) => setTimeout(resolve, 10000));
}
