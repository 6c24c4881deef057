// Serves a module's entry calls on standard input and output, for frame_digests --via: it loads
// Corvantile.wasm through the page's own host code (web/js/module-host.js) and carries out each
// call in the module's memory. Requests and replies, little-endian:
//
//   'P'                                    -> u32 what prepare returned
//   'R' i32 width height pitch             -> i32 what render returned, then the buffer's words
//       u32 first (word index of row 0 in the buffer) words (buffer length in words)
//       then the buffer's words and the 1028-byte sample block
//
// The whole buffer travels, guards and row padding included, so a write outside the frame shows
// in the digests exactly as in a native run.
import fs from 'node:fs';
import { dirname, join } from 'node:path';
import { BLOCK_BYTES } from '../../web/js/module-host.js';
import { instantiateModuleAndPass } from '../../web/js/page-pass.js';

const path = process.argv[2];
if (!path) {
  process.stderr.write('usage: node entry-server.mjs MODULE.wasm\n');
  process.exit(2);
}
let module;
try {
  // The page's pass beside the module gives the record rule's verdict, as on the page.
  ({ module } = await instantiateModuleAndPass(fs.readFileSync(path),
    fs.readFileSync(join(dirname(path), 'corvantile-host.wasm'))));
} catch (e) {
  process.stderr.write(`entry-server: ${path}: ${e.message}\n`);
  process.exit(2);
}

// The block at the start of the host's region, the frame's buffer after it, 4-byte aligned.
const BUFFER_OFFSET = BLOCK_BYTES + 60;

let pending = Buffer.alloc(0);
const waiting = [];
process.stdin.on('data', (chunk) => {
  pending = Buffer.concat([pending, chunk]);
  while (waiting.length > 0 && pending.length >= waiting[0].size) {
    const { size, resolve } = waiting.shift();
    const bytes = pending.subarray(0, size);
    pending = pending.subarray(size);
    resolve(bytes);
  }
});
let ended = false;
process.stdin.on('end', () => {
  ended = true;
  while (waiting.length > 0) waiting.shift().resolve(null);
});

function read(size) {
  if (pending.length >= size) {
    const bytes = pending.subarray(0, size);
    pending = pending.subarray(size);
    return Promise.resolve(bytes);
  }
  if (ended) return Promise.resolve(null);
  return new Promise((resolve) => waiting.push({ size, resolve }));
}

function write(bytes) {
  fs.writeSync(1, bytes);
}

for (;;) {
  const op = await read(1);
  if (op === null) break;
  if (op[0] === 0x50) { // 'P'
    const reply = Buffer.alloc(4);
    reply.writeUInt32LE(module.prepare());
    write(reply);
  } else if (op[0] === 0x52) { // 'R'
    const head = await read(20);
    if (head === null) break;
    const width = head.readInt32LE(0);
    const height = head.readInt32LE(4);
    const pitch = head.readInt32LE(8);
    const first = head.readUInt32LE(12);
    const words = head.readUInt32LE(16);
    const body = await read(words * 4 + BLOCK_BYTES);
    if (body === null) break;
    const blockAddress = module.reserve(BUFFER_OFFSET + words * 4);
    const bufferAddress = blockAddress + BUFFER_OFFSET;
    const memory = new Uint8Array(module.memory.buffer);
    memory.set(body.subarray(0, words * 4), bufferAddress);
    memory.set(body.subarray(words * 4), blockAddress);
    const result = module.render(bufferAddress + first * 4, width, height, pitch, blockAddress);
    const reply = Buffer.alloc(4 + words * 4);
    reply.writeInt32LE(result);
    Buffer.from(module.memory.buffer, bufferAddress, words * 4).copy(reply, 4);
    write(reply);
  } else {
    process.stderr.write(`entry-server: unknown request ${op[0]}\n`);
    process.exit(2);
  }
}
