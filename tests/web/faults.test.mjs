// Faults mid-run in the page, in headless Chromium: a storm of seeks through the seek bar, and a
// live source that goes silent for 3 s and comes back. Afterwards the page draws the block of
// its time, pixel for pixel as corvantile-host render does, and in the silence the afterglow
// fades to the silent block's one white pixel with nothing new drawn.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { NATIVE, PAGE, serve, launchChromium, run, tempDir, wavBytes, framePixels, seekStorm } from './support.mjs';

let server;
let files;

before(async () => {
  server = await serve(PAGE);
  files = tempDir('corvantile-faults-');
});

after(async () => {
  await server?.close();
  if (files) fs.rmSync(files, { recursive: true, force: true });
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const frames = (page) => page.evaluate(() => Number(document.body.dataset.frames || 0));

test('after 200 seeks, playing and paused, the page is on the sound\'s clock and draws render\'s frame', async () => {
  const size = '640x480';
  const host = path.join(NATIVE, 'corvantile-host');
  const raw = run(host, ['render', '--size', size, '--start', '4', '--duration', '0.02', '--clear', '-q', '-o', '-']);
  const expected = new Uint32Array(raw.buffer, raw.byteOffset, raw.length / 4);
  const loud = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
  try {
    const page = await loud.browser.newPage();
    // A canvas of twice the device pixels: each frame pixel a 2x2 square.
    await page.setViewport({ width: 1000, height: 860, deviceScaleFactor: 2 });
    const problems = [];
    page.on('pageerror', (e) => problems.push(`exception: ${e.message}`));
    page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
    await page.goto(`${server.url}?demo&clear&size=${size}`, { waitUntil: 'load' });
    await page.waitForFunction(() => document.body.dataset.clock === 'audio' && Number(document.body.dataset.frames) > 5,
      { timeout: 20000 });

    // Playing: 100 seeks in 2.5 s, the last to 1 s; the page draws on through them, and from
    // the last the position runs on with the sound from where it landed.
    const before = await frames(page);
    await seekStorm(page, 100, 25, 1);
    const landed = Date.now();
    await sleep(700);
    const at = await page.evaluate(() => document.getElementById('seek').valueAsNumber);
    const ran = (Date.now() - landed) / 1000;
    assert.ok(Math.abs(at - 1 - ran) < 0.25, `${at.toFixed(2)} s, ${ran.toFixed(2)} s after the last seek to 1 s`);
    assert.ok(await frames(page) - before > 60, 'the page drew on through the storm');
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'playing');

    // Paused: 100 more, the last to 4 s. The frame shown is the block at 4 s.
    await page.click('#play');
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'paused');
    await seekStorm(page, 100, 25, 4);
    await sleep(200); // the last seek's frame drawn
    const shown = await framePixels(page);
    assert.equal(`${shown.width}x${shown.height}`, size);
    assert.equal(shown.stray, 0, 'canvas pixels outside the frame or its squares');
    let differ = 0;
    shown.words.forEach((w, i) => { differ += w !== (expected[i] & 0xffffff); });
    assert.ok(shown.words.filter((w) => w !== 0).length > 500, 'the frame is drawn');
    assert.equal(differ, 0, `${differ} of ${shown.words.length} pixels differ from render's frame at 4 s`);
    assert.equal(await page.$eval('#time', (e) => e.textContent), '0:04.0 / 0:08.0');
    assert.deepEqual(problems, []);
  } finally {
    await loud.close();
  }
});

// A pixel's three bytes each at most the other's.
const dimmer = (w, than) => (w & 0xff) <= (than & 0xff) && (w & 0xff00) <= (than & 0xff00)
  && (w & 0xff0000) <= (than & 0xff0000);

test('a live source silent for 3 s: the page draws on, fading to the silent block, then draws the sound again', async () => {
  // Chromium's stand-in microphone plays this tone; the page's stream of it is made silent by
  // disabling its track, as a muted or stalled device is, and enabled again.
  const tone = path.join(files, 'tone.wav');
  fs.writeFileSync(tone, wavBytes({ rate: 48000, channels: 1, length: 48000 * 4,
    sample: (i) => Math.round(0.3 * 32767 * Math.sin((2 * Math.PI * 220 * i) / 48000)) }));
  const mic = await launchChromium(['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
    `--use-file-for-fake-audio-capture=${tone}`]);
  const lit = (words) => words.reduce((n, w) => n + (w !== 0), 0);
  const setSound = (page, on) => page.evaluate(async (enabled) => {
    const { page: state } = await import('./js/state.js');
    for (const track of state.source.stream.getAudioTracks()) track.enabled = enabled;
  }, on);
  try {
    const page = await mic.browser.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`exception: ${e.message}`));
    await page.goto(`${server.url}?size=320x240`, { waitUntil: 'load' });
    await page.waitForFunction(() => document.body.dataset.module === 'ready', { timeout: 20000 });
    await page.click('#mic');
    await page.waitForFunction(() => document.getElementById('source').textContent === 'The microphone (live)', { timeout: 10000 });
    const heard = async () => {
      let most = 0;
      for (let k = 0; k < 40 && most < 200; k += 1) {
        await sleep(100);
        most = Math.max(most, lit((await framePixels(page)).words));
      }
      return most;
    };
    assert.ok(await heard() >= 200, 'the tone is drawn');

    await setSound(page, false);
    await sleep(150); // the last blocks holding some of the tone
    let last = await framePixels(page);
    let count = await frames(page);
    const centre = (last.height / 2) * last.width + last.width / 2;
    for (let k = 0; k < 28; k += 1) {
      await sleep(100);
      const now = await framePixels(page);
      const drawn = await frames(page);
      assert.ok(drawn > count, `${k * 100 + 250} ms into the silence: the page draws on`);
      assert.equal(now.stray, 0, 'canvas pixels outside the frame or its squares');
      now.words.forEach((w, i) => {
        if (i !== centre && !dimmer(w, last.words[i])) {
          assert.fail(`${k * 100 + 250} ms into the silence: pixel (${i % now.width}, ${Math.floor(i / now.width)})`
            + ` is ${w.toString(16)}, brighter than ${last.words[i].toString(16)} before it`);
        }
      });
      last = now;
      count = drawn;
    }
    // Faded out: the silent block's one white pixel at the centre is all there is.
    const still = [...last.words].flatMap((w, i) => (w !== 0 ? [`${i}: ${w.toString(16)}`] : []));
    assert.deepEqual(still, [`${centre}: ffffff`]);

    await setSound(page, true);
    assert.ok(await heard() >= 200, 'the tone is drawn again');
    assert.equal(await page.$eval('#error', (e) => (e.hidden ? '' : e.textContent)), '');
    assert.deepEqual(problems, []);
  } finally {
    await mic.close();
  }
});
