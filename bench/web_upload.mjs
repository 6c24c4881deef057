// What a frame's upload to WebGL2 costs alone, in headless Chromium: texSubImage2D of a whole
// frame from a WebAssembly memory into a texture of each format the frame's words fit, then in
// bands of rows, then through a pixel buffer object; each with the gl.finish() after it.
//   npm ci --prefix tests/web && node bench/web_upload.mjs
// Prints medians over 50 uploads, in milliseconds (what bounds bench/web_page.mjs's WebGL2 path).
import { launchChromium } from '../tests/web/support.mjs';

const chromium = await launchChromium();
try {
  const page = await chromium.browser.newPage();
  const lines = await page.evaluate(() => {
    const out = [];
    const median = (a) => a.sort((x, y) => x - y)[a.length >> 1].toFixed(2);
    const gl = document.createElement('canvas').getContext('webgl2', { antialias: false, depth: false });
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    out.push(info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER));
    const memory = new WebAssembly.Memory({ initial: 2048 });
    const time = (upload) => {
      const sent = [];
      const done = [];
      for (let k = 0; k < 60; k += 1) {
        const t0 = performance.now();
        upload();
        const t1 = performance.now();
        gl.finish();
        if (k >= 10) { sent.push(t1 - t0); done.push(performance.now() - t1); }
      }
      return `${median(sent)} ms, then gl.finish() ${median(done)} ms`;
    };
    for (const [w, h] of [[1920, 1080], [3840, 2160]]) {
      const words = new Uint32Array(memory.buffer, 65536, w * h);
      const bytes = new Uint8Array(memory.buffer, 65536, w * h * 4);
      for (const [format, pixels, type, view] of [['R32UI', gl.RED_INTEGER, gl.UNSIGNED_INT, words],
        ['RGBA8UI', gl.RGBA_INTEGER, gl.UNSIGNED_BYTE, bytes], ['RGBA8', gl.RGBA, gl.UNSIGNED_BYTE, bytes]]) {
        const texture = gl.createTexture();
        gl.bindTexture(gl.TEXTURE_2D, texture);
        gl.texStorage2D(gl.TEXTURE_2D, 1, gl[format], w, h);
        out.push(`${w}x${h} ${format}: ${time(() => gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, w, h, pixels, type, view))}`);
        if (format === 'R32UI') {
          for (const band of [540, 135]) {
            out.push(`${w}x${h} R32UI in bands of ${band} rows: ${time(() => {
              for (let y = 0; y < h; y += band) gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, y, w, Math.min(band, h - y), pixels, type, words, y * w);
            })}`);
          }
          const buffer = gl.createBuffer();
          gl.bindBuffer(gl.PIXEL_UNPACK_BUFFER, buffer);
          gl.bufferData(gl.PIXEL_UNPACK_BUFFER, w * h * 4, gl.STREAM_DRAW);
          out.push(`${w}x${h} R32UI through a pixel buffer: ${time(() => {
            gl.bufferSubData(gl.PIXEL_UNPACK_BUFFER, 0, words);
            gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, w, h, pixels, type, 0);
          })}`);
          gl.bindBuffer(gl.PIXEL_UNPACK_BUFFER, null);
          gl.deleteBuffer(buffer);
        }
        gl.deleteTexture(texture);
      }
    }
    return out;
  });
  console.log(lines.join('\n'));
} finally {
  await chromium.close();
}
