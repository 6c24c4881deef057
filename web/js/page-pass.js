// The page's pass over its frame: corvantile-host.wasm, the host core's afterglow built for the
// page (web/host/page_pass.cpp). It imports the module's own memory and works on the frame
// where the module drew it, so no frame is copied on its way between the two; it keeps nothing
// of its own in that memory. Works in a browser and in node alike: no DOM here.

import { ModuleError } from './module-host.js';

export class PagePass {
  constructor(instance) {
    const { TreatFrame, ShowAndTreat } = instance.exports;
    if (typeof TreatFrame !== 'function' || typeof ShowAndTreat !== 'function') {
      throw new ModuleError('the page\'s pass exports no TreatFrame or ShowAndTreat');
    }
    this.treatFrame = TreatFrame;
    this.showAndTreatFrame = ShowAndTreat;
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
