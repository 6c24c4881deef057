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
