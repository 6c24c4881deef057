// The picture of the page in docs/web.md: node tests/web/screenshot.mjs docs/web.png
// (after the web and native builds and npm ci in tests/web). The demo plays from 3 s and is
// paused at about 4 s, the afterglow of the frames before it kept, the frame fitted to the
// canvas and shown by WebGL2.
import path from 'node:path';
import { PAGE, serve, launchChromium } from './support.mjs';

const out = path.resolve(process.argv[2] || 'docs/web.png');
const server = await serve(PAGE);
const chromium = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
try {
  const page = await chromium.browser.newPage();
  await page.setViewport({ width: 900, height: 820 });
  await page.goto(`${server.url}?demo&t=3&size=fit`, { waitUntil: 'load' });
  await page.waitForFunction(() => document.getElementById('seek').valueAsNumber >= 4, { timeout: 20000 });
  await page.keyboard.press(' ');
  await page.screenshot({ path: out });
  console.log(`wrote ${out}`);
} finally {
  await chromium.close();
  await server.close();
}
