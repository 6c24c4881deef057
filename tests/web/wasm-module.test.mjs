// Corvantile.wasm as a host sees it: what it imports and exports, the record at the address
// QueryModule returns, memory for the page's frames, and every frame of the shared catalogue
// (tests/frame_digest.cpp) drawn as the native module draws it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { instantiateModule, FrameHost, RECORD_BYTES, CorvantileModule, ModuleError } from '../../web/js/module-host.js';
import { instantiateModuleAndPass } from '../../web/js/page-pass.js';
import { FRAME_SIZES } from '../../web/js/sizes.js';
import { NATIVE, WASM, WEB, ROOT, tempDir } from './support.mjs';

const bytes = fs.readFileSync(WASM);
const passBytes = fs.readFileSync(path.join(WEB, 'corvantile-host.wasm'));
const load = async () => (await instantiateModuleAndPass(bytes, passBytes)).module;

test('imports nothing and exports exactly memory, QueryModule and its function table', () => {
  const compiled = new WebAssembly.Module(bytes);
  assert.deepEqual(WebAssembly.Module.imports(compiled), []);
  assert.deepEqual(
    WebAssembly.Module.exports(compiled).map(({ name, kind }) => `${kind} ${name}`).sort(),
    ['function QueryModule', 'memory memory', 'table __indirect_function_table'],
  );
});

test('the record is the 40-byte table, its entries indices into the function table', async () => {
  const module = await load();
  const address = module.queryModule() >>> 0;
  assert.equal(module.queryModule() >>> 0, address, 'QueryModule returns the same record');
  const words = [...new Uint32Array(module.memory.buffer.slice(address, address + RECORD_BYTES))];
  const [version, name, mask, prepare, render, aux1, aux2, aux3, reserved1, reserved2] = words;
  assert.equal(version, 0);
  assert.equal(module.readText(name), 'Corvantile');
  assert.equal(mask, 7);
  assert.deepEqual([reserved1, reserved2], [0, 0]);
  assert.equal(new Set([prepare, render, aux1]).size, 3, 'prepare, render and aux are distinct');
  assert.deepEqual([aux2, aux3], [aux1, aux1], 'one acknowledging entry in all three aux slots');
  for (const index of [prepare, render, aux1]) {
    assert.equal(typeof module.table.get(index), 'function', `table entry ${index}`);
  }
  assert.equal(module.table.get(aux1)(), 1, 'the acknowledging entry returns 1');
  assert.notEqual(module.prepare(), 0, 'prepare returns the last colour it computed');
});

test('a record of another interface version, or without its entries, is refused in one line', async () => {
  // The module's own record copied into the host's region, one word changed, and handed out by
  // a QueryModule of the host's making.
  // The pass judges it by the interface header's rule; the page only words the verdict.
  const { module: real, pass } = await instantiateModuleAndPass(bytes, passBytes);
  const copy = real.reserve(RECORD_BYTES);
  const record = new Uint32Array(real.memory.buffer, real.record.address, RECORD_BYTES / 4);
  const cases = [
    ['version 1', 0, 1, /^the module's record is not one of this interface \(version 1, a prepare entry, a render entry\)$/],
    ['no prepare', 3, 0, /\(version 0, no prepare entry, a render entry\)$/],
    ['no render', 4, 0, /\(version 0, a prepare entry, no render entry\)$/],
    ['no record', 'none', 0, /^QueryModule returned no record$/],
    ['unchanged', -1, 0, null],
  ];
  for (const [name, word, value, refusal] of cases) {
    const words = new Uint32Array(real.memory.buffer, copy, RECORD_BYTES / 4);
    words.set(record);
    if (word >= 0) words[word] = value;
    const exports = { ...real.instance.exports, QueryModule: () => (word === 'none' ? 0 : copy) };
    const make = () => {
      const module = new CorvantileModule({ exports });
      module.admit(pass.checkRecord(module));
      return module;
    };
    if (refusal) assert.throws(make, (e) => e instanceof ModuleError && refusal.test(e.message) && !e.message.includes('\n'), name);
    else assert.equal(make().record.version, 0, name);
  }
  assert.throws(() => new CorvantileModule(real.instance).prepare(), ModuleError, 'no entry is called before the verdict');
});

test('memory grows to hold the largest frame the page offers and its image, up to a declared maximum', async () => {
  const module = await load();
  const frame = new FrameHost(module);
  const [width, height] = FRAME_SIZES.reduce((a, b) => (a[0] * a[1] >= b[0] * b[1] ? a : b));
  const before = module.memory.buffer.byteLength;
  frame.setSize(width, height, { image: true });
  assert.equal(frame.imageBytes.length, width * height * 4, 'the image beside the frame');
  assert.ok(module.memory.buffer.byteLength > before, 'the host grew the memory itself');
  // The largest frame is drawn on like any other: the silent block lights its centre.
  module.prepare();
  assert.equal(frame.render(), 1);
  assert.equal(frame.pixels[(height / 2) * width + width / 2], 0x00ffffff);
  assert.throws(() => module.reserve(1 << 30), /cannot grow/, 'growth stops at the maximum');
});

test('every frame of the shared catalogue equals the native module\'s, bit for bit', () => {
  const digests = path.join(NATIVE, 'tests/frame_digests');
  const work = tempDir('corvantile-digests-');
  try {
    const native = path.join(work, 'native.txt');
    const wasm = path.join(work, 'wasm.txt');
    const first = spawnSync(digests, [path.join(NATIVE, 'Corvantile.so'), '-o', native], { encoding: 'utf8' });
    assert.equal(first.status, 0, first.stderr);
    const second = spawnSync(digests, ['-o', wasm, '--expect', native, '--via', process.execPath,
      path.join(ROOT, 'tests/web/entry-server.mjs'), WASM], { encoding: 'utf8' });
    assert.equal(second.status, 0, second.stderr);
    assert.match(second.stderr, /all \d+ digests equal/);
    const lines = fs.readFileSync(wasm, 'utf8').split('\n').filter((l) => l && !l.startsWith('#'));
    assert.ok(lines.length > 100, `${lines.length} digests`);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});
