// Loads Corvantile.wasm as a player loads its module: call QueryModule, read the 40-byte record
// at the address it returns, and call the entries it names. In wasm32 a pointer is a 32-bit
// address in the module's memory and an entry is an index into its function table
// (__indirect_function_table), so the record is the very layout of include/corvantile/module_abi.h:
//
//   offset  0 version        4 name          8 request_mask   12 prepare      16 render
//   offset 20 aux_entry_1   24 aux_entry_2  28 aux_entry_3    32 reserved_1   36 reserved_2
//
// The module keeps no heap. Everything above its initial memory belongs to the host, which
// grows the memory itself (memory.grow) to hold its frame and sample block, and the page's pass
// (page-pass.js) works there too. The record rule is the interface header's own
// (CorvantileCheckRecord, which the pass exports): a module is driven once admit() has its verdict.
// Works in a browser and in node alike: no DOM here.

export const RECORD_BYTES = 40;
export const BLOCK_BYTES = 1028; // header word, then two channels of 512 signed 8-bit samples
export const SAMPLES_PER_CHANNEL = 512;
// The record rule's verdicts that are put in words of their own (CorvantileRecordFault); every
// other one is a record of another interface.
export const RECORD_USABLE = 0;
export const RECORD_MISSING = 1;
const WASM_PAGE = 65536;
const ALIGN = 64;

export class ModuleError extends Error {
  constructor(message) {
    super(message);
    this.name = 'ModuleError';
  }
}

function alignUp(value, to) {
  return Math.ceil(value / to) * to;
}

// `source`: the bytes of the module (ArrayBuffer or a typed array) or a fetch Response.
export async function instantiateModule(source) {
  let result;
  try {
    if (typeof Response !== 'undefined' && source instanceof Response) {
      if (!source.ok) throw new ModuleError(`HTTP ${source.status} ${source.statusText}`.trim());
      // Streaming compilation needs the application/wasm type; a server without it still works.
      const type = source.headers.get('Content-Type') || '';
      if (type.startsWith('application/wasm') && WebAssembly.instantiateStreaming) {
        result = await WebAssembly.instantiateStreaming(source, {});
      } else {
        result = await WebAssembly.instantiate(await source.arrayBuffer(), {});
      }
    } else {
      result = await WebAssembly.instantiate(source, {});
    }
  } catch (e) {
    if (e instanceof ModuleError) throw e;
    // A LinkError here means the module imports something: a host of this interface gives none.
    throw new ModuleError(e instanceof WebAssembly.LinkError
      ? `it imports what no host provides (${e.message})`
      : `not a WebAssembly module (${e.message})`);
  }
  return new CorvantileModule(result.instance);
}

// The record rule's verdict on `record` in the words every host of the kit uses (host/loader's
// module handle): empty when a host can drive it.
export function recordProblem(fault, record) {
  if (fault === RECORD_USABLE) return '';
  if (fault === RECORD_MISSING || record === null) return 'QueryModule returned no record';
  const { version, prepare, render } = record;
  return `the module's record is not one of this interface (version ${version}, `
    + `${prepare ? 'a' : 'no'} prepare entry, ${render ? 'a' : 'no'} render entry)`;
}

export class CorvantileModule {
  constructor(instance) {
    const { memory, QueryModule, __indirect_function_table: table } = instance.exports;
    if (!(memory instanceof WebAssembly.Memory)) throw new ModuleError('it exports no memory');
    if (typeof QueryModule !== 'function') throw new ModuleError('it does not export QueryModule');
    if (!(table instanceof WebAssembly.Table)) {
      throw new ModuleError('it does not export its function table (__indirect_function_table)');
    }
    this.instance = instance;
    this.memory = memory;
    this.table = table;
    this.queryModule = QueryModule;
    // The host's region starts where the module's own memory ends.
    this.hostBase = memory.buffer.byteLength;
    this.hostBytes = 0;
    // What QueryModule returned (null for none), not driven until admitted.
    this.record = this.readRecord(QueryModule() >>> 0);
    this.prepareEntry = null;
    this.renderEntry = null;
  }

  // The address of the record, 0 for none: what the record rule is asked about.
  get recordAddress() {
    return this.record === null ? 0 : this.record.address;
  }

  // Takes the record rule's verdict on the record (the pass's checkRecord): throws a ModuleError
  // in one line unless a host can drive it, and finds its entries.
  admit(fault) {
    const problem = recordProblem(fault, this.record);
    if (problem) throw new ModuleError(problem);
    this.prepareEntry = this.entry(this.record.prepare, 'prepare');
    this.renderEntry = this.entry(this.record.render, 'render');
  }

  readRecord(address) {
    if (address === 0) return null;
    if (address + RECORD_BYTES > this.memory.buffer.byteLength) {
      throw new ModuleError(`QueryModule returned ${address}, outside the module's memory`);
    }
    const view = new DataView(this.memory.buffer, address, RECORD_BYTES);
    const word = (offset) => view.getUint32(offset, true);
    return {
      address,
      version: word(0),
      name: this.readText(word(4)),
      requestMask: word(8),
      prepare: word(12),
      render: word(16),
      aux: [word(20), word(24), word(28)],
      reserved: [word(32), word(36)],
    };
  }

  readText(address, limit = 256) {
    if (address === 0) return '';
    const bytes = new Uint8Array(this.memory.buffer);
    let end = address;
    while (end < bytes.length && end - address < limit && bytes[end] !== 0) end += 1;
    return String.fromCharCode(...bytes.subarray(address, end));
  }

  entry(index, what) {
    const fn = index > 0 && index < this.table.length ? this.table.get(index) : null;
    if (typeof fn !== 'function') {
      throw new ModuleError(`the record's ${what} entry (${index}) is not a function of its table`);
    }
    return fn;
  }

  // PrepareModule: builds both colour ramps. It declares no result; the module returns the last
  // colour it computed, which a host may ignore.
  prepare() {
    if (this.prepareEntry === null) throw new ModuleError('the module was not admitted by the record rule');
    return this.prepareEntry() >>> 0;
  }

  // RenderFrame(pixels, width, height, pitch, block): addresses in the module's memory, the pitch
  // in pixels. ORs both traces into the frame and returns 1.
  render(pixels, width, height, pitch, block) {
    if (this.renderEntry === null) throw new ModuleError('the module was not admitted by the record rule');
    return this.renderEntry(pixels, width, height, pitch, block);
  }

  // Makes the host's region (from hostBase) at least `bytes` long, growing the memory by whole
  // pages; returns its address. Throws a ModuleError when the module's maximum is too small.
  reserve(bytes) {
    const end = this.hostBase + bytes;
    const have = this.memory.buffer.byteLength;
    if (end > have) {
      const pages = Math.ceil((end - have) / WASM_PAGE);
      try {
        this.memory.grow(pages);
      } catch (e) {
        throw new ModuleError(`its memory cannot grow by ${pages} pages to hold ${bytes} bytes (${e.message})`);
      }
    }
    this.hostBytes = Math.max(this.hostBytes, bytes);
    return this.hostBase;
  }
}

// A frame and a sample block in the module's memory, as the page and the tests draw them: the
// block first, then width x height pixels with the pitch equal to the width, then, for a 2D
// canvas, the frame's image as R, G, B, A bytes. Views are made afresh after memory.grow (which
// detaches the old buffer).
export class FrameHost {
  constructor(module) {
    this.module = module;
    this.width = 0;
    this.height = 0;
    this.blockAddress = 0;
    this.pixelsAddress = 0;
    this.imageAddress = 0;
    this.views = null;
  }

  // Sets the frame size, with room for its image when `image`; the new frame starts black.
  // Throws a ModuleError if it cannot fit.
  setSize(width, height, { image = false } = {}) {
    const frameBytes = width * height * 4;
    const pixelsAt = alignUp(BLOCK_BYTES, ALIGN);
    const imageAt = pixelsAt + alignUp(frameBytes, ALIGN);
    const base = this.module.reserve(image ? imageAt + frameBytes : pixelsAt + frameBytes);
    this.blockAddress = base;
    this.pixelsAddress = base + pixelsAt;
    this.imageAddress = image ? base + imageAt : 0;
    this.width = width;
    this.height = height;
    this.views = null;
    this.pixels.fill(0);
    this.block.fill(0);
  }

  refresh() {
    const buffer = this.module.memory.buffer;
    if (this.views === null || this.views.buffer !== buffer) {
      this.views = {
        buffer,
        block: new Uint8Array(buffer, this.blockAddress, BLOCK_BYTES),
        pixels: new Uint32Array(buffer, this.pixelsAddress, this.width * this.height),
        bytes: new Uint8Array(buffer, this.pixelsAddress, this.width * this.height * 4),
        image: this.imageAddress === 0 ? null
          : new Uint8ClampedArray(buffer, this.imageAddress, this.width * this.height * 4),
      };
    }
    return this.views;
  }

  // The SampleBlock's 1028 bytes, the frame's pixels (0x00RRGGBB words) and the same as bytes.
  get block() { return this.refresh().block; }
  get pixels() { return this.refresh().pixels; }
  get pixelBytes() { return this.refresh().bytes; }
  // The image's bytes (R, G, B, A), when the frame has one.
  get imageBytes() { return this.refresh().image; }

  render() {
    return this.module.render(this.pixelsAddress, this.width, this.height, this.width,
                              this.blockAddress);
  }
}
