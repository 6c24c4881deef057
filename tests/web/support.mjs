// What the web tests share: where the builds are, running the native programs, a static server
// for the page's folder build/web/page (python3 -m http.server, as the docs tell users to serve it) and headless
// Chromium through puppeteer-core.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const NATIVE = process.env.CORVANTILE_NATIVE_BUILD || path.join(ROOT, 'build/native');
export const WEB = process.env.CORVANTILE_WEB_BUILD || path.join(ROOT, 'build/web');
export const WASM = path.join(WEB, 'Corvantile.wasm');
export const PAGE = path.join(WEB, 'page');
export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

// Runs a native program and returns its standard output as a Buffer (throws on failure).
export function run(program, args, input) {
  return execFileSync(program, args, { input, maxBuffer: 1 << 28 });
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A WAV file of 16-bit PCM: `frames(i, c)` gives sample i of channel c as an integer.
export function wavBytes({ rate = 44100, channels = 2, length, sample = () => 0 }) {
  const data = Buffer.alloc(length * channels * 2);
  for (let i = 0; i < length; i += 1) {
    for (let c = 0; c < channels; c += 1) data.writeInt16LE(sample(i, c), 2 * (i * channels + c));
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0, 'ascii');
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8, 'ascii');
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20); // PCM
  head.writeUInt16LE(channels, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * channels * 2, 28);
  head.writeUInt16LE(channels * 2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36, 'ascii');
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

// Serves `dir` on a free port of 127.0.0.1 (or on `port`) until close().
export async function serve(dir, { port: wanted = 0 } = {}) {
  const child = spawn('python3', ['-u', '-m', 'http.server', String(wanted), '-b', '127.0.0.1', '-d', dir], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const port = await new Promise((resolve, reject) => {
    let said = '';
    const timer = setTimeout(() => reject(new Error(`python3 -m http.server said: ${said}`)), 10000);
    const listen = (chunk) => {
      said += chunk;
      const match = /port (\d+)/.exec(said);
      if (match) {
        clearTimeout(timer);
        resolve(Number(match[1]));
      }
    };
    child.stdout.on('data', listen);
    child.stderr.on('data', listen);
    child.on('exit', (code) => reject(new Error(`python3 -m http.server ended (${code}): ${said}`)));
  });
  return {
    port,
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) {
        resolve();
        return;
      }
      child.once('exit', resolve);
      child.kill();
    }),
  };
}

// Debian's chromium, headless, with a fresh profile; --no-sandbox only when running as root.
export async function launchChromium(extraArgs = []) {
  const { default: puppeteer } = await import('puppeteer-core');
  const profile = tempDir('corvantile-chromium-');
  const args = [
    // --enable-unsafe-swiftshader: WebGL2 on SwiftShader, the software GL, without a GPU; it is
    // for trusted pages only, as these are.
    '--headless', '--disable-gpu', '--enable-unsafe-swiftshader', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--user-data-dir=${profile}`, ...extraArgs,
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: CHROMIUM, ignoreDefaultArgs: true, pipe: true, args: [...args, 'about:blank'],
  });
  return {
    browser,
    close: async () => {
      await browser.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The frame the canvas shows, as 0x00RRGGBB words, read back from what the canvas holds (the
// page's own hook reads the WebGL2 drawing buffer or the 2D canvas). Through WebGL2 every
// canvas pixel outside the frame must be black and each frame pixel's square of canvas pixels
// alike; `stray` counts those that are not.
export async function framePixels(page) {
  const shown = await page.evaluate(() => {
    const { width, height, words, layout } = window.corvantilePage.canvasPixels();
    const [fw, fh] = document.body.dataset.size.split('x').map(Number);
    let frame = words;
    let stray = 0;
    if (layout) {
      const { up, down, shown: [sw, sh], origin: [ox, oy] } = layout;
      frame = new Uint32Array(fw * fh).fill(0xffffffff);
      for (let y = 0; y < height; y += 1) {
        for (let x = 0; x < width; x += 1) {
          const w = words[y * width + x];
          const qx = x - ox;
          const qy = y - oy;
          if (qx < 0 || qy < 0 || qx >= sw || qy >= sh) {
            stray += w !== 0;
          } else {
            const i = Math.floor((qy * down) / up) * fw + Math.floor((qx * down) / up);
            if (frame[i] === 0xffffffff) frame[i] = w;
            else stray += frame[i] !== w;
          }
        }
      }
    }
    const bytes = new Uint8Array(frame.buffer, frame.byteOffset, frame.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { width: fw, height: fh, layout, stray, show: document.body.dataset.show, data: btoa(text) };
  });
  const bytes = Buffer.from(shown.data, 'base64');
  return { ...shown, words: new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4) };
}

// Seeks through the seek bar as a listener dragging it does, `count` times, `gap` ms apart (each
// on its own time, so that a slow timer does not stretch the storm), to positions spread over
// the demo's 8 s; the last to `last`.
export function seekStorm(page, count, gap, last) {
  return page.$eval('#seek', async (seek, n, ms, end) => {
    const start = performance.now();
    let x = 2029;
    for (let i = 0; i < n; i += 1) {
      x = (x * 1103515245 + 12345) % 2147483648;
      seek.value = i === n - 1 ? String(end) : (x % 800 / 100).toFixed(2);
      seek.dispatchEvent(new Event('input'));
      const next = start + (i + 1) * ms - performance.now();
      await new Promise((resolve) => setTimeout(resolve, Math.max(0, next)));
    }
  }, count, gap, last);
}
