// The page in Debian's Chromium, headless, served by python3 -m http.server as the docs say:
// it loads cleanly, draws the demo, shows silence as one white centre pixel, draws a fixed
// moment exactly as corvantile-host render does, keeps the keys of `play`, and says so on the
// page when the module or a file cannot be used.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { PNG } from 'pngjs';
import { NATIVE, PAGE, serve, launchChromium, run, tempDir, wavBytes, framePixels } from './support.mjs';

let server;
let chromium;
let files;

before(async () => {
  server = await serve(PAGE);
  chromium = await launchChromium();
  files = tempDir('corvantile-page-');
});

after(async () => {
  await chromium?.close();
  await server?.close();
  if (files) fs.rmSync(files, { recursive: true, force: true });
});

// A fresh page, in a browser context of its own (nothing one test did, such as starting sound,
// carries over to the next), recording every console error, uncaught exception and failed
// request. Closing the page closes its context.
async function open(query = '', { intercept, soundBlocked = false, noWebGL2 = false, viewport = {} } = {}) {
  const context = await chromium.browser.createBrowserContext();
  const page = await context.newPage();
  page.once('close', () => context.close().catch(() => {}));
  if (soundBlocked) {
    // As a browser that lets no sound start before a click (headless Chromium decides this
    // differently from run to run): every AudioContext stays suspended.
    await page.evaluateOnNewDocument(() => {
      Object.defineProperty(AudioContext.prototype, 'state', { get: () => 'suspended' });
      AudioContext.prototype.resume = () => new Promise(() => {});
    });
  }
  if (noWebGL2) {
    // As a browser without WebGL2.
    await page.evaluateOnNewDocument(() => {
      const getContext = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
        return kind === 'webgl2' ? null : getContext.call(this, kind, ...rest);
      };
    });
  }
  await page.setViewport({ width: 1000, height: 860, ...viewport });
  const problems = [];
  const said = [];
  page.on('console', (m) => {
    said.push(m.text());
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('pageerror', (e) => problems.push(`exception: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  if (intercept) {
    await page.setRequestInterception(true);
    page.on('request', (request) => intercept(request) || request.continue());
  }
  await page.goto(`${server.url}${query}`, { waitUntil: 'load' });
  return { page, problems, said };
}

const waitForFrames = (page, count) => page.waitForFunction(
  (n) => Number(document.body.dataset.frames || 0) >= n, { timeout: 20000 }, count);

const text = (page, selector) => page.$eval(selector, (e) => (e.hidden ? '' : e.textContent));

test('the page loads with no console error, the demo included', async () => {
  for (const query of ['', '?demo']) {
    const { page, problems } = await open(query);
    await page.waitForFunction(() => document.body.dataset.module === 'ready', { timeout: 20000 });
    if (query) await waitForFrames(page, 5);
    assert.deepEqual(problems, [], query || 'index.html');
    assert.equal(await text(page, '#error'), '');
    await page.close();
  }
});

test('the demo draws its traces, on the page\'s clock when no sound may play, and says so', async () => {
  const { page } = await open('?demo', { soundBlocked: true });
  await waitForFrames(page, 20);
  assert.equal(await page.evaluate(() => document.body.dataset.clock), 'page');
  assert.match(await text(page, '#notice'), /no sound.*page's own clock/);
  const shot = PNG.sync.read(await (await page.$('#frame')).screenshot());
  let lit = 0;
  const hues = new Set();
  for (let i = 0; i < shot.data.length; i += 4) {
    const [r, g, b] = shot.data.subarray(i, i + 3);
    if (Math.max(r, g, b) < 64) continue;
    lit += 1;
    hues.add(`${r > 127 ? 'r' : ''}${g > 127 ? 'g' : ''}${b > 127 ? 'b' : ''}`);
  }
  assert.ok(lit > 2000, `${lit} lit pixels in the canvas screenshot`);
  assert.ok(hues.size >= 5, `colours seen: ${[...hues].join(' ')}`);
  await page.close();
});

test('silence shows one white pixel at the centre of the frame', async () => {
  const silence = path.join(files, 'silence.wav');
  fs.writeFileSync(silence, wavBytes({ length: 44100 * 2 }));
  const { page, problems } = await open();
  await page.waitForFunction(() => document.body.dataset.module === 'ready', { timeout: 20000 });
  await (await page.$('#file')).uploadFile(silence);
  await waitForFrames(page, 10);
  const { width, height, words } = await framePixels(page);
  const lit = [...words].flatMap((w, i) => (w !== 0 ? [`(${i % width}, ${Math.floor(i / width)}) ${w.toString(16)}`] : []));
  assert.deepEqual(lit, [`(${width / 2}, ${height / 2}) ffffff`]);
  assert.equal(await text(page, '#source'), 'silence.wav');
  assert.deepEqual(problems, []);
  await page.close();
});

// The same picture as corvantile-host render, pixel for pixel, through each show path: a
// fixed moment of the demo with every frame cleared (the frame of the one block at audio frame
// 176400), and the same moment with the default afterglow followed by the frame a quarter
// second on (render at 4 frames a second: its second frame, over the first faded).
test('the page shows the frames corvantile-host render draws, pixel for pixel, by WebGL2 and by 2D', async () => {
  const host = path.join(NATIVE, 'corvantile-host');
  const cases = [];
  for (const size of ['640x480', '3840x2160']) {
    const [width, height] = size.split('x').map(Number);
    const words = width * height;
    const clear = run(host, ['render', '--size', size, '--start', '4', '--duration', '0.02', '--clear', '-q', '-o', '-']);
    const fade = run(host, ['render', '--size', size, '--fps', '4', '--start', '4', '--duration', '0.5', '-q', '-o', '-']);
    assert.equal(clear.length, words * 4, `${size}: one native frame`);
    assert.equal(fade.length, 2 * words * 4, `${size}: two native frames`);
    const frames = {
      clear: new Uint32Array(clear.buffer, clear.byteOffset, words),
      fade: new Uint32Array(fade.buffer, fade.byteOffset + words * 4, words),
    };
    // WebGL2 at 640x480 on a canvas of twice the device pixels: each frame pixel a 2x2 square.
    // At 3840x2160 the canvas (4 device pixels to the CSS pixel) holds the frame at one to one.
    const views = {
      webgl2: size === '640x480' ? { deviceScaleFactor: 2 } : { width: 1100, height: 1200, deviceScaleFactor: 4 },
      '2d': {},
    };
    for (const show of ['webgl2', '2d']) {
      for (const kind of ['clear', 'fade']) cases.push({ size, show, kind, viewport: views[show], expected: frames[kind] });
    }
  }
  for (const { size, show, kind, viewport, expected } of cases) {
    const name = `${size} ${kind} by ${show}`;
    const { page, problems } = await open(`?demo&t=4&paused&size=${size}${kind === 'clear' ? '&clear' : ''}${show === '2d' ? '&show=2d' : ''}`, { viewport });
    await waitForFrames(page, 1);
    if (kind === 'fade') {
      await page.$eval('#seek', (seek) => {
        seek.value = '4.25';
        seek.dispatchEvent(new Event('input'));
      });
      await waitForFrames(page, 2);
    }
    const shown = await framePixels(page);
    assert.equal(shown.show, show, name);
    assert.equal(await page.evaluate(() => document.body.dataset.frames), kind === 'fade' ? '2' : '1', `${name}: frames drawn`);
    assert.equal(`${shown.width}x${shown.height}`, size, name);
    if (show === 'webgl2') {
      assert.equal(shown.layout.up, size === '640x480' ? 2 : 1, `${name}: whole steps`);
      assert.equal(shown.stray, 0, `${name}: canvas pixels outside the frame or its squares`);
    }
    // What Save frame writes: the frame shown, at its own size (read back from the texture).
    const saved = await page.evaluate(async () => {
      const { page: state } = await import('./js/state.js');
      const { data, width } = state.show.frameImage();
      let sum = 0;
      for (let i = 0; i < data.length; i += 4) sum = (sum * 31 + ((data[i] << 16) | (data[i + 1] << 8) | data[i + 2])) >>> 0;
      return { width, sum };
    });
    let sum = 0;
    for (const w of expected) sum = (sum * 31 + (w & 0xffffff)) >>> 0;
    assert.deepEqual(saved, { width: shown.width, sum }, `${name}: the frame Save frame writes`);
    let differ = 0;
    let lit = 0;
    shown.words.forEach((w, i) => { differ += w !== (expected[i] & 0xffffff); lit += w !== 0; });
    assert.ok(lit > 500, `${name}: ${lit} pixels drawn`);
    assert.equal(differ, 0, `${name}: ${differ} of ${shown.words.length} pixels differ`);
    assert.deepEqual(problems, [], name);
    await page.close();
  }
});

test('without WebGL2 the page shows the frame through a 2D canvas, said on the console alone', async () => {
  const { page, problems, said } = await open('?demo&t=4&clear&paused', { noWebGL2: true });
  await waitForFrames(page, 1);
  assert.equal(await page.evaluate(() => document.body.dataset.show), '2d');
  assert.ok(said.some((line) => /no WebGL2/.test(line)), said.join('\n'));
  assert.equal(await text(page, '#error'), '');
  assert.equal(await text(page, '#notice'), '');
  assert.ok((await framePixels(page)).words.some((w) => w !== 0), 'the frame is drawn');
  assert.deepEqual(problems, []);
  await page.close();
});

test('a lost WebGL2 context comes back, and the next frame is shown as before it was lost', async () => {
  const { page, problems } = await open('?demo&t=4&clear&paused');
  await waitForFrames(page, 1);
  const before = await framePixels(page);
  assert.equal(before.show, 'webgl2');
  assert.ok(before.words.some((w) => w !== 0), 'the frame is drawn');
  // As a GPU reset: the context is lost, then given back empty.
  await page.evaluate(() => new Promise((resolve) => {
    const canvas = document.getElementById('frame');
    const lose = canvas.getContext('webgl2').getExtension('WEBGL_lose_context');
    canvas.addEventListener('webglcontextlost', () => setTimeout(() => lose.restoreContext(), 0), { once: true });
    canvas.addEventListener('webglcontextrestored', () => resolve(), { once: true });
    lose.loseContext();
  }));
  // The same moment drawn again, every frame cleared: the same picture.
  await page.$eval('#seek', (seek) => {
    seek.value = '4';
    seek.dispatchEvent(new Event('input'));
  });
  await waitForFrames(page, 2);
  const after = await framePixels(page);
  assert.equal(after.show, 'webgl2');
  assert.equal(after.stray, 0, 'canvas pixels outside the frame');
  let differ = 0;
  after.words.forEach((w, i) => { differ += w !== before.words[i]; });
  assert.equal(differ, 0, `${differ} of ${after.words.length} pixels differ after the context came back`);
  assert.deepEqual(problems, []);
  await page.close();
});

test('fit to screen makes the frame the canvas\'s device pixels, capped at 3840x2160', async () => {
  // The stage is 976 CSS pixels wide (the window less the margins), 619.1875 high.
  const cases = [
    [{ deviceScaleFactor: 2 }, '1952x1238'],
    [{ width: 1100, height: 1200, deviceScaleFactor: 4 }, '2880x2160'], // 4304x3228, capped, 4:3 kept
  ];
  for (const [viewport, size] of cases) {
    const { page, problems } = await open('?demo&paused&size=fit', { viewport });
    await waitForFrames(page, 1);
    assert.equal(await page.evaluate(() => document.body.dataset.size), size);
    assert.equal(await page.$eval('#size', (s) => s.value), 'fit');
    assert.deepEqual(problems, []);
    await page.close();
  }
});

test('address settings the page corrects are each said in a line, and the corrections hold', async () => {
  const notes = (page) => page.$$eval('#address-notes:not([hidden]) li', (items) => items.map((li) => li.textContent));
  const { page } = await open('?demo&t=1:75&paused');
  await waitForFrames(page, 1);
  const [refused, ...more] = await notes(page);
  assert.match(refused, /^t=1:75 is not a time/, 'a time the host kit would refuse');
  assert.deepEqual(more, []);
  assert.equal(await text(page, '#time'), '0:00.0 / 0:08.0');
  await page.close();

  const { page: two } = await open('?demo&fade=2&t=999&paused');
  await waitForFrames(two, 1);
  assert.deepEqual(await notes(two), [
    'fade=2 is outside 0 to 1; the frame keeps 1.',
    't=999 is past the end of the demo (0:08.0); it starts at 0:00.0.',
  ]);
  assert.equal(await text(two, '#fade-value'), '1');
  assert.equal(await text(two, '#time'), '0:00.0 / 0:08.0');
  assert.equal(await text(two, '#error'), '');
  await two.close();

  const { page: none } = await open('?demo&t=4&paused');
  await waitForFrames(none, 1);
  assert.equal(await none.$eval('#address-notes', (e) => e.hidden), true);
  await none.close();
});

test('a file that cannot be decoded says so on the page', async () => {
  const bad = path.join(files, 'not-audio.wav');
  fs.writeFileSync(bad, 'RIFF.... this is not audio at all');
  const { page } = await open();
  await page.waitForFunction(() => document.body.dataset.module === 'ready', { timeout: 20000 });
  await (await page.$('#file')).uploadFile(bad);
  await page.waitForFunction(() => !document.getElementById('error').hidden, { timeout: 20000 });
  assert.match(await text(page, '#error'), /^not-audio\.wav could not be decoded: .+/);
  await page.close();
});

test('a module that cannot be loaded says so on the page', async () => {
  const cases = [
    ['missing', (r) => r.respond({ status: 404, contentType: 'text/plain', body: 'gone' }), /HTTP 404/],
    ['not WebAssembly', (r) => r.respond({ status: 200, contentType: 'application/wasm', body: 'MZ nope' }), /not a WebAssembly module/],
  ];
  for (const [name, answer, reason] of cases) {
    const { page } = await open('?demo', {
      intercept: (request) => (request.url().endsWith('/Corvantile.wasm') ? answer(request) || true : false),
    });
    await page.waitForFunction(() => document.body.dataset.module === 'failed', { timeout: 20000 });
    const message = await text(page, '#error');
    assert.match(message, /^The module Corvantile\.wasm could not be loaded: /, name);
    assert.match(message, reason, name);
    assert.equal(await page.$eval('#demo', (b) => b.disabled), true, `${name}: the controls are off`);
    await page.close();
  }
});

test('the keys of corvantile-host play: space, arrows, Home, m, h', async () => {
  const { page } = await open('?demo&t=2&paused');
  await waitForFrames(page, 1);
  const shown = () => text(page, '#time');
  const steps = [
    ['ArrowRight', '0:07.0 / 0:08.0'],
    ['ArrowLeft', '0:02.0 / 0:08.0'],
    ['ArrowLeft', '0:05.0 / 0:08.0'], // the demo loops: back past the start wraps round
    ['Home', '0:00.0 / 0:08.0'],
  ];
  for (const [key, expected] of steps) {
    await page.keyboard.press(key);
    await page.waitForFunction((t) => document.getElementById('time').textContent === t, { timeout: 5000 }, expected)
      .catch(async () => assert.fail(`after ${key}: ${await shown()}, expected ${expected}`));
  }
  const state = () => page.evaluate(() => document.body.dataset.state);
  await page.keyboard.press(' ');
  assert.equal(await state(), 'playing');
  await page.waitForFunction(() => document.getElementById('seek').valueAsNumber > 0.3, { timeout: 5000 });
  await page.keyboard.press(' ');
  assert.equal(await state(), 'paused');
  const held = await shown();
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.equal(await shown(), held, 'paused: the picture and the time hold');
  await page.keyboard.press('m');
  assert.equal(await page.$eval('#mute', (b) => b.getAttribute('aria-pressed')), 'true');
  await page.keyboard.press('h');
  assert.equal(await page.$eval('#help', (e) => e.hidden), false);
  await page.close();
});

test('with sound allowed the picture follows the sound\'s own clock', async () => {
  const loud = await launchChromium(['--autoplay-policy=no-user-gesture-required']);
  try {
    const page = await loud.browser.newPage();
    await page.goto(`${server.url}?demo&t=2`, { waitUntil: 'load' });
    await page.waitForFunction(() => document.body.dataset.clock === 'audio', { timeout: 20000 });
    const at = async () => page.evaluate(() => document.getElementById('seek').valueAsNumber);
    // Just started: what is heard is the start, 2 s in, or a moment after it; the page has been
    // open far longer (the demo alone takes over half a second to make), which a page clock
    // standing in for the sound's would show.
    const start = await at();
    assert.ok(start >= 2 && start < 2.4, `${start.toFixed(3)} s just after starting at 2 s`);
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const moved = await at() - start;
    assert.ok(moved > 0.6 && moved < 1.4, `the position moved ${moved.toFixed(3)} s in 1 s`);
    assert.equal(await text(page, '#notice'), '');
  } finally {
    await loud.close();
  }
});

// Waits up to 4 s for a live source's frame with 200 pixels or more lit (the stand-in sine's
// trace); silence lights one.
async function litFrames(page) {
  let most = 0;
  for (let k = 0; k < 40 && most < 200; k += 1) {
    await new Promise((resolve) => setTimeout(resolve, 100));
    most = Math.max(most, (await framePixels(page)).words.filter((w) => w !== 0).length);
  }
  assert.ok(most >= 200, `${most} pixels lit at most`);
}

// What Chromium's stand-in devices play, for the microphone and a shared tab alike: a sine at
// 0.3 of full scale. Their permission prompts answer yes.
function fakeCaptureFlags() {
  const tone = path.join(files, 'tone.wav');
  fs.writeFileSync(tone, wavBytes({ rate: 48000, channels: 1, length: 48000 * 4,
    sample: (i) => Math.round(0.3 * 32767 * Math.sin((2 * Math.PI * 220 * i) / 48000)) }));
  return ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', `--use-file-for-fake-audio-capture=${tone}`];
}

test('the microphone draws what it hears', async () => {
  const mic = await launchChromium(fakeCaptureFlags());
  try {
    const page = await mic.browser.newPage();
    await page.goto(server.url, { waitUntil: 'load' });
    await page.waitForFunction(() => document.body.dataset.module === 'ready', { timeout: 20000 });
    await page.click('#mic');
    await page.waitForFunction(() => document.getElementById('source').textContent === 'The microphone (live)', { timeout: 10000 });
    await litFrames(page);
    assert.equal(await text(page, '#error'), '');
  } finally {
    await mic.close();
  }
});

// Chromium shares a tab or the screen in a headless test only with its stand-in devices, which
// answer every request for one with a stand-in screen and the stand-in sound; `setUp` runs in
// the page before its own code (to watch or replace what the browser answers).
async function withSharedScreen(setUp, body) {
  const fake = await launchChromium(fakeCaptureFlags());
  try {
    const page = await fake.browser.newPage();
    await page.evaluateOnNewDocument(setUp);
    const problems = [];
    page.on('pageerror', (e) => problems.push(`exception: ${e.message}`));
    await body(page, problems);
  } finally {
    await fake.close();
  }
}

test('the sound of a tab or screen: the picture is stopped at once, the sound drawn as it comes', async () => {
  await withSharedScreen(() => {
    const real = MediaDevices.prototype.getDisplayMedia;
    MediaDevices.prototype.getDisplayMedia = async function share(constraints) {
      window.shared = await real.call(this, constraints);
      return window.shared;
    };
  }, async (page, problems) => {
    await page.goto(server.url, { waitUntil: 'load' });
    await page.waitForFunction(() => document.body.dataset.module === 'ready', { timeout: 20000 });
    await page.click('#tab');
    await page.waitForFunction(() => document.getElementById('source').textContent === 'The shared sound (live)', { timeout: 10000 });
    const tracks = await page.evaluate(() => window.shared.getTracks().map((t) => `${t.kind} ${t.readyState}`).sort());
    assert.deepEqual(tracks, ['audio live', 'video ended']);
    await litFrames(page);
    assert.equal(await text(page, '#error'), '');
    assert.deepEqual(problems, []);
  });
});

test('a refused share and a share without sound each say so in one line, and the demo plays on', async () => {
  const refuse = () => {
    MediaDevices.prototype.getDisplayMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
  };
  const cases = [
    ['refused', refuse, /^Nothing was shared \(Permission denied\)\. The demo signal \(it loops\) plays on\.$/],
    ['refused, the demo paused', refuse, /^Nothing was shared \(Permission denied\)\. The demo signal \(it loops\) stays\.$/],
    ['no sound', () => {
      const real = MediaDevices.prototype.getDisplayMedia;
      MediaDevices.prototype.getDisplayMedia = async function share(constraints) {
        window.shared = await real.call(this, constraints);
        for (const track of window.shared.getAudioTracks()) {
          track.stop();
          window.shared.removeTrack(track);
        }
        return window.shared;
      };
    }, /^What was shared comes with no sound: .*\. The demo signal \(it loops\) plays on\.$/],
  ];
  for (const [name, setUp, line] of cases) {
    await withSharedScreen(setUp, async (page, problems) => {
      const paused = name.endsWith('paused');
      await page.goto(`${server.url}?demo${paused ? '&paused' : ''}`, { waitUntil: 'load' });
      await waitForFrames(page, paused ? 1 : 5);
      await page.click('#tab');
      await page.waitForFunction(() => !document.getElementById('error').hidden, { timeout: 10000 });
      assert.match(await text(page, '#error'), line, name);
      if (name === 'no sound') {
        assert.deepEqual(await page.evaluate(() => window.shared.getTracks().map((t) => `${t.kind} ${t.readyState}`)),
          ['video ended'], `${name}: the picture is stopped`);
      }
      assert.equal(await text(page, '#source'), 'The demo signal (it loops)', name);
      assert.equal(await page.evaluate(() => document.body.dataset.state), paused ? 'paused' : 'playing', name);
      if (!paused) {
        const at = await page.evaluate(() => Number(document.body.dataset.frames));
        await waitForFrames(page, at + 10);
      }
      assert.deepEqual(problems, [], name);
    });
  }
});
