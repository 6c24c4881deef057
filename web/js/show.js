// Showing the frame on the canvas, by WebGL2 where the browser has it, else by a 2D canvas's
// putImageData. Each show also runs the page's pass, which treats the frame for the next.
//
// WebGL2: the frame's words go up as they are, an unsigned-integer texture (R32UI) read with
// texelFetch, so no filtering or colour conversion can touch a bit; the shader takes the bytes
// R, G and B out of each 0x00RRGGBB word. The canvas has the device pixels of its box, and the
// frame is drawn at a whole number of device pixels per frame pixel (or every n-th pixel when
// the frame is larger than the canvas), centred, black around it.
//
// 2D: the pass writes the frame's image as R, G, B, A bytes, putImageData shows it, and CSS
// scales the canvas to its box (aspect kept, pixels square).

const VERTEX_SHADER = `#version 300 es
void main() {
  // One triangle covering the canvas.
  vec2 corner = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
  gl_Position = vec4(corner, 0.0, 1.0);
}`;

const FRAGMENT_SHADER = `#version 300 es
precision highp float;
precision highp int;
precision highp usampler2D;
uniform usampler2D frame;
uniform int canvasHeight;
uniform ivec2 origin;  // the frame's top-left corner on the canvas, in device pixels
uniform ivec2 shown;   // its size there
uniform int up;        // device pixels per frame pixel, or
uniform int down;      // frame pixels per device pixel (one of the two is 1)
out vec4 color;
void main() {
  ivec2 at = ivec2(int(gl_FragCoord.x), canvasHeight - 1 - int(gl_FragCoord.y)) - origin;
  if (any(lessThan(at, ivec2(0))) || any(greaterThanEqual(at, shown))) {
    color = vec4(0.0, 0.0, 0.0, 1.0);
    return;
  }
  uint word = texelFetch(frame, at * down / up, 0).r;
  color = vec4(uvec3(word >> 16, word >> 8, word) & 255u, 255u) / 255.0;
}`;

// Where a frame of fw x fh goes on a canvas of cw x ch device pixels: whole steps only.
export function frameLayout(fw, fh, cw, ch) {
  let up = 1;
  let down = 1;
  if (fw <= cw && fh <= ch) up = Math.max(1, Math.min(Math.floor(cw / fw), Math.floor(ch / fh)));
  else down = Math.max(Math.ceil(fw / cw), Math.ceil(fh / ch));
  const shown = [Math.ceil(fw / down) * up, Math.ceil(fh / down) * up];
  const origin = [Math.floor((cw - shown[0]) / 2), Math.floor((ch - shown[1]) / 2)];
  return { up, down, shown, origin };
}

function compile(gl, type, source) {
  const shader = gl.createShader(type);
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    throw new Error(`shader: ${gl.getShaderInfoLog(shader)}`);
  }
  return shader;
}

class GlShow {
  constructor(canvas, gl) {
    this.kind = 'webgl2';
    this.canvas = canvas;
    this.gl = gl;
    this.width = 0;
    this.height = 0;
    this.layout = null;
    this.renderer = GlShow.rendererOf(gl);
    this.texture = null;
    this.setUp();
    // A lost context (a GPU reset, too many contexts) comes back empty: the program and the
    // texture are made again, and the next frame fills it.
    canvas.addEventListener('webglcontextlost', (event) => event.preventDefault());
    canvas.addEventListener('webglcontextrestored', () => {
      this.texture = null;
      this.setUp();
      if (this.width !== 0) this.setFrameSize(this.width, this.height);
    });
  }

  setUp() {
    const { gl } = this;
    const program = gl.createProgram();
    gl.attachShader(program, compile(gl, gl.VERTEX_SHADER, VERTEX_SHADER));
    gl.attachShader(program, compile(gl, gl.FRAGMENT_SHADER, FRAGMENT_SHADER));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) {
      throw new Error(`shader program: ${gl.getProgramInfoLog(program)}`);
    }
    this.program = program;
    this.uniforms = Object.fromEntries(['frame', 'canvasHeight', 'origin', 'shown', 'up', 'down']
      .map((name) => [name, gl.getUniformLocation(program, name)]));
    gl.useProgram(program);
    gl.uniform1i(this.uniforms.frame, 0);
    gl.bindVertexArray(gl.createVertexArray());
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
  }

  static rendererOf(gl) {
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    return info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
  }

  // The canvas takes the device pixels of its box.
  fitCanvas(deviceWidth, deviceHeight) {
    if (this.canvas.width !== deviceWidth || this.canvas.height !== deviceHeight) {
      this.canvas.width = deviceWidth;
      this.canvas.height = deviceHeight;
    }
    this.place();
  }

  setFrameSize(width, height) {
    const { gl } = this;
    if (this.texture) gl.deleteTexture(this.texture);
    this.texture = gl.createTexture();
    gl.activeTexture(gl.TEXTURE0);
    gl.bindTexture(gl.TEXTURE_2D, this.texture);
    gl.texStorage2D(gl.TEXTURE_2D, 1, gl.R32UI, width, height);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    this.width = width;
    this.height = height;
    this.place();
  }

  place() {
    if (this.width === 0) return;
    const { gl, canvas, uniforms } = this;
    this.layout = frameLayout(this.width, this.height, canvas.width, canvas.height);
    gl.viewport(0, 0, canvas.width, canvas.height);
    gl.uniform1i(uniforms.canvasHeight, canvas.height);
    gl.uniform2i(uniforms.origin, ...this.layout.origin);
    gl.uniform2i(uniforms.shown, ...this.layout.shown);
    gl.uniform1i(uniforms.up, this.layout.up);
    gl.uniform1i(uniforms.down, this.layout.down);
  }

  // Shows the frame, then treats it (the texture has its copy of the words by then). `marks`,
  // when given, gets the time after the upload and after the pass.
  present(frame, pass, keep, marks = null) {
    const { gl } = this;
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, frame.width, frame.height, gl.RED_INTEGER,
      gl.UNSIGNED_INT, frame.pixels);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    if (marks) marks.push(performance.now());
    pass.treat(frame, keep);
    if (marks) marks.push(performance.now());
  }

  // Shows again the frame last shown (the texture keeps it), after the canvas changed size.
  redraw() {
    if (this.width !== 0) this.gl.drawArrays(this.gl.TRIANGLES, 0, 3);
  }

  // Waits until the picture is drawn (for timing it).
  finish() {
    this.gl.finish();
  }

  // The frame last shown, at its own size, as ImageData (read back from the texture).
  frameImage() {
    const { gl, width, height } = this;
    const framebuffer = gl.createFramebuffer();
    gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
    gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, this.texture, 0);
    const texels = new Uint32Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA_INTEGER, gl.UNSIGNED_INT, texels);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.deleteFramebuffer(framebuffer);
    const image = new ImageData(width, height);
    for (let i = 0; i < width * height; i += 1) {
      const w = texels[4 * i];
      image.data.set([(w >>> 16) & 255, (w >>> 8) & 255, w & 255, 255], 4 * i);
    }
    return image;
  }

  // What the canvas shows, top row first, as 0x00RRGGBB words (the frame shown again first,
  // in the same task, so the drawing buffer still holds it).
  canvasPixels() {
    const { gl, canvas } = this;
    this.redraw();
    const { width, height } = canvas;
    const bytes = new Uint8Array(width * height * 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, bytes);
    const words = new Uint32Array(width * height);
    for (let y = 0; y < height; y += 1) {
      const from = (height - 1 - y) * width * 4;
      for (let x = 0; x < width; x += 1) {
        const i = from + 4 * x;
        words[y * width + x] = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
      }
    }
    return { width, height, words, layout: this.layout };
  }
}

class CanvasShow {
  constructor(canvas, context) {
    this.kind = '2d';
    this.canvas = canvas;
    this.context = context;
    this.renderer = 'canvas 2d';
    this.image = null;
    this.layout = null;
  }

  fitCanvas() {}

  setFrameSize(width, height) {
    this.canvas.width = width;
    this.canvas.height = height;
    this.image = null;
  }

  // `marks`, when given, gets the time after the pass and after the canvas took the image.
  present(frame, pass, keep, marks = null) {
    pass.showAndTreat(frame, keep);
    if (marks) marks.push(performance.now());
    const bytes = frame.imageBytes;
    if (this.image === null || this.image.data !== bytes) {
      this.image = new ImageData(bytes, frame.width, frame.height);
    }
    this.context.putImageData(this.image, 0, 0);
    if (marks) marks.push(performance.now());
  }

  redraw() {}

  finish() {}

  frameImage() {
    return this.context.getImageData(0, 0, this.canvas.width, this.canvas.height);
  }

  canvasPixels() {
    const { width, height } = this.canvas;
    const { data } = this.context.getImageData(0, 0, width, height);
    const words = new Uint32Array(width * height);
    for (let i = 0; i < words.length; i += 1) {
      words[i] = (data[4 * i] << 16) | (data[4 * i + 1] << 8) | data[4 * i + 2];
    }
    return { width, height, words, layout: null };
  }
}

// A show for the canvas: WebGL2 unless `prefer` is '2d' or the browser has none (said on the
// console only).
export function createShow(canvas, prefer = 'webgl2') {
  if (prefer !== '2d') {
    const gl = canvas.getContext('webgl2', {
      alpha: false, antialias: false, depth: false, stencil: false, premultipliedAlpha: false,
      preserveDrawingBuffer: false, powerPreference: 'high-performance',
    });
    if (gl) {
      try {
        return new GlShow(canvas, gl);
      } catch (e) {
        console.info(`Corvantile: WebGL2 cannot show the frame (${e.message}); using a 2D canvas.`);
        return replaceCanvas(canvas);
      }
    }
    console.info('Corvantile: no WebGL2 here; the frame is shown through a 2D canvas.');
  }
  return new CanvasShow(canvas, canvas.getContext('2d', { alpha: false }));
}

// A canvas that has given out a WebGL2 context gives no 2D one: a fresh canvas takes its place.
function replaceCanvas(canvas) {
  const fresh = canvas.cloneNode(false);
  canvas.replaceWith(fresh);
  return new CanvasShow(fresh, fresh.getContext('2d', { alpha: false }));
}
