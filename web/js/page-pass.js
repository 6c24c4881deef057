// The page's pass over its frame: corvantile-host.wasm, the host core's afterglow built for the
// page (web/host/page_pass.cpp). It imports the module's own memory and works on the frame
// where the module drew it, so no frame is copied on its way between the two; it keeps nothing
// of its own in that memory. It also gives the interface header's record rule its verdict on
// the module's record. Works in a browser and in node alike: no DOM here.

import { ModuleError, instantiateModule } from './module-host.js';

export class PagePass {
  constructor(instance) {
    const { TreatFrame, ShowAndTreat, CheckRecord } = instance.exports;
    if ([TreatFrame, ShowAndTreat, CheckRecord].some((f) => typeof f !== 'function')) {
      throw new ModuleError('the page\'s pass exports no TreatFrame, ShowAndTreat or CheckRecord');
    }
    this.treatFrame = TreatFrame;
    this.showAndTreatFrame = ShowAndTreat;
    this.checkRecordAt = CheckRecord;
  }

  // The record rule's verdict (CorvantileRecordFault) on the module's record, for its admit().
  checkRecord(module) {
    return this.checkRecordAt(module.recordAddress) >>> 0;
  }

  // Treats the frame's pixels in place for the next frame, keeping `keep` 256ths of each byte
  // (0 clears, 256 persists).
  treat(frame, keep) {
    this.treatFrame(frame.pixelsAddress, frame.width * frame.height, keep);
  }

  // Writes the frame into its image as R, G, B, A bytes for a 2D canvas, then treats it.
  showAndTreat(frame, keep) {
    this.showAndTreatFrame(frame.pixelsAddress, frame.width * frame.height, keep, frame.imageAddress);
  }
}

// `source`: the pass's bytes (ArrayBuffer or typed array) or a fetch Response; `module`: the
// CorvantileModule whose memory it works in.
export async function instantiatePass(source, module) {
  const imports = { env: { memory: module.memory } };
  let result;
  try {
    if (typeof Response !== 'undefined' && source instanceof Response) {
      if (!source.ok) throw new ModuleError(`HTTP ${source.status} ${source.statusText}`.trim());
      result = await WebAssembly.instantiate(await source.arrayBuffer(), imports);
    } else {
      result = await WebAssembly.instantiate(source, imports);
    }
  } catch (e) {
    if (e instanceof ModuleError) throw e;
    throw new ModuleError(e instanceof WebAssembly.LinkError
      ? `it does not fit the module's memory (${e.message})`
      : `not a WebAssembly module (${e.message})`);
  }
  return new PagePass(result.instance);
}

// The module and the page's pass over it, the module admitted by the record rule and ready to
// prepare: what the tools and the tests load. Throws a ModuleError in one line.
export async function instantiateModuleAndPass(moduleSource, passSource) {
  const module = await instantiateModule(moduleSource);
  const pass = await instantiatePass(passSource, module);
  module.admit(pass.checkRecord(module));
  return { module, pass };
}
