// The page's pass, corvantile-host.wasm, under node: it lives in the module's memory without
// taking any of it, and treats every frame of the shared catalogue as the host kit's afterglow
// does (tests/web/host_media_reference), bit for bit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { instantiateModule } from '../../web/js/module-host.js';
import { instantiatePass } from '../../web/js/page-pass.js';
import { NATIVE, WASM, WEB, run } from './support.mjs';

const PASS = path.join(WEB, 'corvantile-host.wasm');
const REFERENCE = path.join(NATIVE, 'tests/web/host_media_reference');
const PAGE = 65536;

// The sections of a WebAssembly binary that say where it keeps things: its memory's limits
// (defined or imported), its globals' initial values and its data segments.
function layout(bytes) {
  let at = 8;
  const u32 = () => {
    let value = 0;
    let shift = 0;
    for (;;) {
      const byte = bytes[at++];
      value += (byte & 0x7f) * 2 ** shift;
      shift += 7;
      if (byte < 0x80) return value;
    }
  };
  const limits = () => (u32() & 1 ? { min: u32(), max: u32() } : { min: u32(), max: null });
  const name = () => { const n = u32(); at += n; return bytes.toString('utf8', at - n, at); };
  const out = { memory: null, imports: [], globals: [], data: 0 };
  while (at < bytes.length) {
    const id = bytes[at++];
    const size = u32();
    const end = at + size;
    if (id === 2) { // imports
      for (let n = u32(); n > 0; n -= 1) {
        const entry = `${name()}.${name()}`;
        const kind = bytes[at++];
        out.imports.push(entry);
        if (kind === 2) out.memory = { imported: entry, ...limits() };
        else break; // only a memory is expected; anything else is listed and left unread
      }
    } else if (id === 5) { // memory
      u32();
      out.memory = { imported: null, ...limits() };
    } else if (id === 6) { // globals: type, mutability, then i32.const N
      for (let n = u32(); n > 0; n -= 1) {
        at += 2;
        const op = bytes[at++];
        out.globals.push(op === 0x41 ? u32() : NaN);
        while (bytes[at - 1] !== 0x0b) at += 1;
      }
    } else if (id === 11) {
      out.data = u32();
    }
    at = end;
  }
  return out;
}

test('the pass imports the module\'s memory with its sizes and keeps nothing of its own in it', async () => {
  const module = layout(fs.readFileSync(WASM));
  const pass = layout(fs.readFileSync(PASS));
  assert.equal(module.memory.imported, null, 'the module defines its memory');
  assert.deepEqual(pass.imports, ['env.memory'], 'the pass imports the memory alone');
  assert.deepEqual([pass.memory.min, pass.memory.max], [module.memory.min, module.memory.max],
    'the same initial size and maximum');
  assert.ok(module.memory.max * PAGE >= 2 * 3840 * 2160 * 4 + 2 * PAGE, 'room for a 4K frame and its image');
  assert.equal(pass.data, 0, 'no data segments');
  const hostBase = module.memory.min * PAGE;
  assert.deepEqual(pass.globals.filter((g) => !(g >= hostBase)), [], 'no stack or global below the host\'s region');

  // At work it writes the frame it is handed and nothing else: the module's own memory and the
  // words around the frame hold.
  const m = await instantiateModule(fs.readFileSync(WASM));
  const p = await instantiatePass(fs.readFileSync(PASS), m);
  // Words 16 to 1015 the frame, 2048 to 3047 its image, sentinels around both.
  const base = m.reserve(4096 * 4);
  const before = new Uint8Array(m.memory.buffer).slice(0, base);
  const words = new Uint32Array(m.memory.buffer, base, 4096).fill(0x80808080);
  for (const keep of [100, 256, 0]) {
    words.subarray(16, 1016).fill(0x80808080);
    p.treatFrame(base + 64, 1000, keep);
    words.subarray(16, 1016).fill(0x80808080);
    p.showAndTreatFrame(base + 64, 1000, keep, base + 8192);
  }
  const around = [...words.subarray(0, 16), ...words.subarray(1016, 2048), ...words.subarray(3048)];
  assert.equal(around.filter((w) => w !== 0x80808080).length, 0, 'the words around the frame and its image');
  assert.equal(words.subarray(16, 1016).filter((w) => w !== 0).length, 0, 'cleared by keep 0');
  assert.ok(Buffer.from(before).equals(Buffer.from(new Uint8Array(m.memory.buffer, 0, base))), 'the module\'s memory');
});

test('every frame of the shared catalogue is treated as the host kit treats it, bit for bit', async () => {
  const keeps = [0, 1, 2, 63, 128, 191, 192, 193, 255, 256];
  const native = run(REFERENCE, ['afterglow', ...keeps.map(String)]);
  const m = await instantiateModule(fs.readFileSync(WASM));
  const p = await instantiatePass(fs.readFileSync(PASS), m);
  let at = 0;
  const wrong = [];
  let cases = 0;
  while (at < native.length) {
    const newline = native.indexOf(10, at);
    const [name, count] = native.toString('latin1', at, newline).split(' ');
    const words = Number(count);
    const bytes = words * 4;
    at = newline + 1;
    const drawn = native.subarray(at, at + bytes);
    at += bytes;
    // The frame at an odd place in the host's region, the image after it.
    const frameAt = m.reserve(16 + 2 * bytes + 16) + 4;
    const imageAt = frameAt + bytes + 4;
    const shown = Buffer.alloc(bytes);
    for (let i = 0; i < bytes; i += 4) shown.set([drawn[i + 2], drawn[i + 1], drawn[i], 255], i);
    for (const keep of keeps) {
      const treated = native.subarray(at, at + bytes);
      at += bytes;
      for (const [how, call] of [['TreatFrame', () => p.treatFrame(frameAt, words, keep)],
        ['ShowAndTreat', () => p.showAndTreatFrame(frameAt, words, keep, imageAt)]]) {
        new Uint8Array(m.memory.buffer, frameAt, bytes).set(drawn);
        call();
        if (!treated.equals(new Uint8Array(m.memory.buffer, frameAt, bytes))) wrong.push(`${how} ${name} keep ${keep}`);
        if (how === 'ShowAndTreat' && !shown.equals(new Uint8Array(m.memory.buffer, imageAt, bytes))) {
          wrong.push(`${how} ${name} keep ${keep}: the image`);
        }
      }
      cases += 1;
    }
  }
  assert.deepEqual(wrong.slice(0, 10), []);
  assert.ok(cases > 1000, `${cases} frames treated`);
});

test('a lone lit pixel is treated wherever it lies, black stretches around it or not', async () => {
  // Frames of 1 to 200 pixels, each with one lit pixel (and each position of it): the pass looks
  // at stretches of pixels, so a pixel at the start, the end or the ragged tail of a stretch
  // must not be taken for black.
  const m = await instantiateModule(fs.readFileSync(WASM));
  const p = await instantiatePass(fs.readFileSync(PASS), m);
  const frames = [];
  for (let count = 1; count <= 200; count += count < 70 ? 1 : 13) {
    for (let lit = 0; lit < count; lit += 1) frames.push([count, lit]);
  }
  const total = frames.reduce((sum, [count]) => sum + count, 0);
  const given = new Uint32Array(total);
  let at = 0;
  for (const [count, lit] of frames) {
    given[at + lit] = 0x00ff80ff;
    at += count;
  }
  const region = m.reserve(total * 8) + 4;
  for (const keep of [192, 1]) {
    const expected = run(REFERENCE, ['treat', 'fade', String(keep / 256)], Buffer.from(given.buffer));
    const ours = new Uint32Array(m.memory.buffer, region, total);
    ours.set(given);
    at = 0;
    for (const [count] of frames) {
      p.treatFrame(region + at * 4, count, keep);
      at += count;
    }
    assert.ok(expected.equals(Buffer.from(ours.buffer, region, total * 4)), `keep ${keep}: TreatFrame`);
    ours.set(given);
    const image = region + total * 4;
    at = 0;
    for (const [count] of frames) {
      p.showAndTreatFrame(region + at * 4, count, keep, image + at * 4);
      at += count;
    }
    assert.ok(expected.equals(Buffer.from(ours.buffer, region, total * 4)), `keep ${keep}: ShowAndTreat`);
    const shown = new Uint32Array(m.memory.buffer, image, total);
    assert.equal(shown.filter((w, i) => w !== (given[i] ? 0xffff80ff : 0xff000000)).length, 0, `keep ${keep}: the image`);
  }
});
