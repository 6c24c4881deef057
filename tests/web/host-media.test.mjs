// The page's JavaScript ports of the host kit's media rules against the host kit itself
// (host_media_reference): the sample conversion, the block rule, the treatment the user's choice
// resolves to and its default, the record rule, the demo signal and the time options, each
// compared bit for bit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { sampleToByte, fillSampleBlock } from '../../web/js/sample-blocks.js';
import { DEFAULT_FADE, DEFAULT_TREATMENT, fadeTreatment, CLEAR, PERSIST } from '../../web/js/frame-treatment.js';
import { synthesizeDemo, DEMO_RATE } from '../../web/js/demo-signal.js';
import { DEFAULT_SIZE } from '../../web/js/sizes.js';
import { BLOCK_BYTES, RECORD_BYTES, instantiateModule, recordProblem } from '../../web/js/module-host.js';
import { instantiatePass } from '../../web/js/page-pass.js';
import { parseTime } from '../../web/js/clock.js';
import { NATIVE, ROOT, WASM, WEB, run } from './support.mjs';

const REFERENCE = path.join(NATIVE, 'tests/web/host_media_reference');
const reference = (args, input) => run(REFERENCE, args, input);

function floatBytes(values) {
  return Buffer.from(new Float32Array(values).buffer);
}

// A seeded generator, so a failure is the same on every run.
function random32(seed) {
  let x = seed >>> 0;
  return () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x;
  };
}

test('samples become bytes as render converts them', () => {
  // Ties at every half step (to even), the saturation edges, full scale, specials, tiny values,
  // then a spread of arbitrary bit patterns.
  const samples = [0, -0, 1, -1, 0.5, -0.5, 127 / 128, -128 / 128, 126.5 / 128, 127.5 / 128,
    -127.5 / 128, -128.5 / 128, 1.5, -7, 1e30, -1e30, Infinity, -Infinity, NaN, 1e-45, -1e-40,
    Math.fround(126.99999 / 128), Math.fround(-127.99999 / 128)];
  for (let k = -260; k <= 260; k += 1) samples.push((k + 0.5) / 256, k / 256);
  const next = random32(1);
  const bits = new Uint32Array(200000).map(next);
  const spread = [...new Float32Array(bits.buffer)];
  for (let i = 0; i < 100000; i += 1) spread.push((next() / 2 ** 31 - 1) * 1.2);
  const all = new Float32Array([...samples, ...spread]);
  const native = new Int8Array(reference(['bytes'], floatBytes(all)));
  assert.equal(native.length, all.length);
  const wrong = [];
  all.forEach((x, i) => { if (sampleToByte(x) !== native[i]) wrong.push(`${x} -> ${sampleToByte(x)}, native ${native[i]}`); });
  assert.deepEqual(wrong.slice(0, 10), []);
});

test('blocks take the 512 frames from the start, mono into both channels, silence outside', () => {
  const cases = [
    { name: 'stereo', channels: 2, frames: 700, first: 100 },
    { name: 'mono', channels: 1, frames: 600, first: 0 },
    { name: 'six channels, first two', channels: 6, frames: 520, first: 3 },
    { name: 'short tail', channels: 2, frames: 300, first: 37 },
    { name: 'past the end', channels: 2, frames: 100, first: 200 },
    { name: 'before the start', channels: 2, frames: 600, first: -40 },
  ];
  const next = random32(7);
  for (const { name, channels, frames, first } of cases) {
    const planar = Array.from({ length: channels }, () => new Float32Array(frames).map(() => next() / 2 ** 31 - 1));
    const interleaved = new Float32Array(frames * channels);
    for (let i = 0; i < frames; i += 1) {
      for (let c = 0; c < channels; c += 1) interleaved[i * channels + c] = planar[c][i];
    }
    const native = reference(['block', String(channels), String(first)], Buffer.from(interleaved.buffer));
    const block = new Uint8Array(BLOCK_BYTES).fill(0xaa);
    fillSampleBlock(block, planar, first);
    assert.deepEqual(Buffer.from(block), native, name);
  }
});

test('fade, clear and persist, as the user gives them, treat a frame as the host kit does, with its default', async () => {
  const [width, height, kind, keep, share] = reference(['defaults']).toString().trim().split(' ');
  assert.deepEqual(DEFAULT_SIZE, [Number(width), Number(height)], 'default frame size');
  assert.equal(DEFAULT_FADE, Number(share), 'default fade');
  assert.deepEqual({ ...DEFAULT_TREATMENT }, { kind, keep: Number(keep) }, 'default treatment');

  const module = await instantiateModule(fs.readFileSync(WASM));
  const pass = await instantiatePass(fs.readFileSync(path.join(WEB, 'corvantile-host.wasm')), module);
  const next = random32(3);
  const frame = new Uint32Array(4096).map(next);
  frame.set([0, 0xffffffff, 0x00ffffff, 0x01010101, 0x80808080, 0xff000000]);
  const at = module.reserve(frame.byteLength);
  const cases = [
    [fadeTreatment(DEFAULT_FADE), ['fade', '0.75']],
    [fadeTreatment(0.5), ['fade', '0.5']],
    [fadeTreatment(1 / 512), ['fade', '0.001953125']], // half a step: rounds away from zero
    [fadeTreatment(1 / 256), ['fade', '0.00390625']],
    [fadeTreatment(255 / 256), ['fade', '0.99609375']],
    [fadeTreatment(511 / 512), ['fade', '0.998046875']],
    [fadeTreatment(0.3), ['fade', '0.3']],
    [fadeTreatment(0), ['fade', '0']],
    [fadeTreatment(1), ['fade', '1']],
    [CLEAR, ['clear']],
    [PERSIST, ['persist']],
  ];
  for (const [treatment, args] of cases) {
    const native = reference(['treat', ...args], Buffer.from(frame.buffer));
    new Uint32Array(module.memory.buffer, at, frame.length).set(frame);
    pass.treatFrame(at, frame.length, treatment.keep);
    assert.deepEqual(Buffer.from(module.memory.buffer, at, frame.byteLength), native, args.join(' '));
  }
});

test('a record of another interface is refused by the interface header\'s rule, in the host kit\'s words', async () => {
  // Each record written into the module's memory, judged by the pass (the header's
  // CorvantileCheckRecord) and put in words by the page.
  const module = await instantiateModule(fs.readFileSync(WASM));
  const pass = await instantiatePass(fs.readFileSync(path.join(WEB, 'corvantile-host.wasm')), module);
  const at = module.reserve(RECORD_BYTES);
  for (const [version, prepare, render] of [[0, 1, 1], [1, 1, 1], [0xffffffff, 1, 1], [0, 0, 1], [0, 1, 0], [2, 0, 0]]) {
    const native = reference(['record', String(version), String(prepare), String(render)]).toString().replace(/\n$/, '');
    const record = { address: at, version, prepare, render };
    new Uint32Array(module.memory.buffer, at, RECORD_BYTES / 4).set([version, 0, 0, prepare, render]);
    const fault = pass.checkRecordAt(at);
    assert.equal(recordProblem(fault, record), native, `version ${version}, prepare ${prepare}, render ${render}`);
  }
});

test('the demo signal is the host kit\'s, sample for sample', () => {
  const native = reference(['demo']);
  const { rate, channels: [left, right] } = synthesizeDemo();
  assert.equal(rate, DEMO_RATE);
  assert.equal(native.length, left.length * 8);
  const ours = new Float32Array(left.length * 2);
  for (let i = 0; i < left.length; i += 1) {
    ours[2 * i] = left[i];
    ours[2 * i + 1] = right[i];
  }
  const theirs = new Float32Array(native.buffer, native.byteOffset, native.length / 4);
  const first = ours.findIndex((x, i) => !Object.is(x, theirs[i]));
  assert.equal(first, -1, first < 0 ? '' : `sample ${first >> 1} of channel ${first & 1}: ${ours[first]}, native ${theirs[first]}`);
});

test('times are read as corvantile-host reads --start, to the bit', () => {
  // The table the native unit test reads too; each text is also given to the host kit itself.
  const table = fs.readFileSync(path.join(ROOT, 'tests/support/time_cases.txt'), 'utf8')
    .split('\n').filter((line) => line && !line.startsWith('#'))
    .map((line) => line.split(' ')).map(([text, result]) => [text === '""' ? '' : text, result]);
  const native = reference(['times'], table.map(([text]) => `${text}\n`).join('')).toString().split('\n');
  const wrong = [];
  table.forEach(([text, result], i) => {
    const ours = parseTime(text);
    const theirs = native[i] === 'refused' ? null : Number(native[i]);
    const expected = result === 'refused' ? null : Number(result);
    const near = ours !== null && expected !== null && Math.abs(ours - expected) <= 1e-9 * Math.max(1, expected);
    if (!Object.is(ours, theirs) || (ours !== expected && !near)) {
      wrong.push(`"${text}": ${ours}, native ${native[i]}, table ${result}`);
    }
  });
  assert.deepEqual(wrong, []);
});
