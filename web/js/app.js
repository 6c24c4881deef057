// The page: a host for Corvantile.wasm that plays a song, the demo signal or the microphone and
// draws each animation frame from the 512 samples being heard, as corvantile-host render draws
// its frames: the same sample rule, the same frame treatment and default, the same demo signal.
//
// URL options: ?demo starts the demo at once; t=SECONDS (or M:SS) starts there; paused holds the
// first frame; fade=F, clear or persist choose the frame treatment; size=WxH one of the sizes
// offered.

import { instantiateModule, FrameHost, ModuleError } from './module-host.js';
import { fillSampleBlock } from './sample-blocks.js';
import { DEFAULT_FADE, fadeTreatment, showAndTreat, CLEAR, PERSIST } from './frame-treatment.js';
import { synthesizeDemo } from './demo-signal.js';
import { heardTime, Transport, formatTime } from './clock.js';
import { FRAME_SIZES, DEFAULT_SIZE, parseSize } from './sizes.js';

const MODULE_URL = 'Corvantile.wasm';
const SEEK_STEP = 5; // seconds, for the arrow keys

const $ = (id) => document.getElementById(id);
const ui = {
  stage: $('stage'),
  canvas: $('frame'),
  dropHint: $('drop-hint'),
  error: $('error'),
  notice: $('notice'),
  play: $('play'),
  seek: $('seek'),
  time: $('time'),
  file: $('file'),
  demo: $('demo'),
  mic: $('mic'),
  source: $('source'),
  treatment: $('treatment'),
  fade: $('fade'),
  fadeValue: $('fade-value'),
  size: $('size'),
  mute: $('mute'),
  fullscreen: $('fullscreen'),
  save: $('save'),
  helpToggle: $('help-toggle'),
  help: $('help'),
};

const page = {
  module: null,
  frame: null, // FrameHost: the frame and the sample block in the module's memory
  image: null, // ImageData the frame is copied into, and its pixels as words
  imageWords: null,
  context2d: ui.canvas.getContext('2d', { alpha: false }),
  treatment: fadeTreatment(DEFAULT_FADE),
  source: null, // { kind: 'demo'|'file', name, rate, channels, buffer, duration } or a microphone
  transport: null,
  audio: null, // the AudioContext, made on first need
  gain: null,
  node: null, // the AudioBufferSourceNode playing now
  clock: 'page', // which clock paces the transport: 'audio' (heard time) or 'page'
  muted: false,
  micLive: false,
  frames: 0,
  pendingDraw: false, // draw one frame even though nothing plays (after a seek, a new source)
  frameInterval: 1 / 60, // seconds between animation frames, measured
  lastTimestamp: 0,
  seeking: false,
  demoData: null,
};

// ---- messages -------------------------------------------------------------------------------

function showError(text) {
  ui.error.textContent = text;
  ui.error.hidden = false;
}

function clearError() {
  ui.error.hidden = true;
  ui.error.textContent = '';
}

function showNotice(text) {
  ui.notice.textContent = text;
  ui.notice.hidden = !text;
}

function setState() {
  const playing = page.source && (page.source.kind === 'mic' ? page.micLive : page.transport.playing);
  document.body.dataset.state = playing ? 'playing' : 'paused';
  document.body.dataset.clock = page.clock;
  ui.play.textContent = playing ? 'Pause' : 'Play';
}

// ---- sound ----------------------------------------------------------------------------------

function ensureAudio() {
  if (page.audio) return page.audio;
  try {
    page.audio = new AudioContext({ latencyHint: 'interactive' });
  } catch (e) {
    showNotice(`No sound here (${e.message}): the picture runs on the page's own clock.`);
    return null;
  }
  page.gain = page.audio.createGain();
  page.gain.gain.value = page.muted ? 0 : 1;
  page.gain.connect(page.audio.destination);
  page.audio.addEventListener('statechange', onAudioState);
  return page.audio;
}

function audioRunning() {
  return page.audio !== null && page.audio.state === 'running';
}

// Browsers let a page start sound only after a click or a key; until then the picture runs on
// the page's clock, and the next click or key asks again.
function askForSound() {
  const ctx = ensureAudio();
  if (ctx === null || ctx.state === 'running') return;
  ctx.resume().catch(() => {});
  window.setTimeout(() => {
    if (!audioRunning() && page.source && page.source.kind !== 'mic' && page.transport.playing) {
      showNotice('This browser lets no sound play yet: the picture runs on the page\'s own clock, '
        + 'without sound. Click anywhere or press a key to hear it.');
    }
  }, 300);
}

function onAudioState() {
  if (!audioRunning()) return;
  if (page.source && page.source.kind !== 'mic' && page.transport.playing && page.clock === 'page') {
    // Sound may play now: go on from where the page's clock is, on the sound's clock.
    const position = page.transport.position(pageClock());
    startSound(position);
  }
  if (ui.notice.textContent.startsWith('This browser lets no sound')) showNotice('');
  setState();
}

function pageClock(ms = performance.now()) {
  return ms / 1000;
}

// The transport's clock at performance time ms: the heard time of the sound while sound plays,
// the page's clock otherwise.
function clockAt(ms) {
  return page.clock === 'audio' ? heardTime(page.audio, ms) : pageClock(ms);
}

function stopSound() {
  if (page.node) {
    page.node.onended = null;
    try {
      page.node.stop();
    } catch {
      // already stopped
    }
    page.node.disconnect();
    page.node = null;
  }
}

// Plays the source from `position`, on the sound's clock when sound may play, else on the page's.
function startSound(position) {
  stopSound();
  const source = page.source;
  if (audioRunning()) {
    const node = page.audio.createBufferSource();
    node.buffer = source.buffer;
    node.loop = source.kind === 'demo';
    node.connect(page.gain);
    const when = page.audio.currentTime;
    node.start(when, page.transport.wrap(position));
    page.node = node;
    page.clock = 'audio';
    page.transport.start(position, when);
  } else {
    page.clock = 'page';
    page.transport.start(position, pageClock());
  }
  setState();
}

function play() {
  const source = page.source;
  if (!source) return;
  if (source.kind === 'mic') {
    page.micLive = true;
  } else if (!page.transport.playing) {
    askForSound();
    const clock = clockAt(performance.now());
    startSound(page.transport.atEnd(clock) ? 0 : page.transport.anchorPosition);
  }
  setState();
}

function pause() {
  const source = page.source;
  if (!source) return;
  if (source.kind === 'mic') {
    page.micLive = false;
  } else if (page.transport.playing) {
    page.transport.pause(clockAt(performance.now()));
    stopSound();
  }
  setState();
}

function togglePlay() {
  const playing = page.source && (page.source.kind === 'mic' ? page.micLive : page.transport.playing);
  if (playing) pause();
  else play();
}

function seekTo(position) {
  if (!page.source || page.source.kind === 'mic') return;
  if (page.transport.playing) {
    startSound(position);
  } else {
    page.transport.seek(position, clockAt(performance.now()));
  }
  page.pendingDraw = true;
}

function seekBy(seconds) {
  if (!page.source || page.source.kind === 'mic') return;
  seekTo(page.transport.position(clockAt(performance.now())) + seconds);
}

function toggleMute() {
  page.muted = !page.muted;
  if (page.gain) page.gain.gain.value = page.muted ? 0 : 1;
  ui.mute.setAttribute('aria-pressed', String(page.muted));
  ui.mute.textContent = page.muted ? 'Unmute' : 'Mute';
}

// ---- sources --------------------------------------------------------------------------------

function closeSource() {
  stopSound();
  const old = page.source;
  if (old && old.kind === 'mic') {
    for (const track of old.stream.getTracks()) track.stop();
    old.input.disconnect();
  }
  page.source = null;
  page.micLive = false;
}

function useBufferSource(source, { at = 0, paused = false } = {}) {
  closeSource();
  page.source = source;
  page.transport = new Transport(source.duration, { loop: source.kind === 'demo' });
  page.transport.seek(at, clockAt(performance.now()));
  page.frame.pixels.fill(0);
  page.pendingDraw = true;
  ui.seek.max = String(source.duration);
  ui.seek.disabled = false;
  ui.play.disabled = false;
  ui.source.textContent = source.name;
  if (!paused) play();
  setState();
}

async function startDemo(options) {
  clearError();
  if (!page.demoData) {
    showNotice('Making the demo signal…');
    await new Promise((resolve) => window.setTimeout(resolve, 0)); // let the notice show
    page.demoData = synthesizeDemo();
    showNotice('');
  }
  const { rate, channels } = page.demoData;
  const buffer = new AudioBuffer({ length: channels[0].length, numberOfChannels: 2, sampleRate: rate });
  buffer.copyToChannel(channels[0], 0);
  buffer.copyToChannel(channels[1], 1);
  useBufferSource({
    kind: 'demo', name: 'The demo signal (it loops)', rate, channels, buffer, duration: buffer.duration,
  }, options);
}

async function startFile(file) {
  clearError();
  showNotice(`Decoding ${file.name}…`);
  // decodeAudioData resamples to the context's rate; without sound an offline context decodes.
  const ctx = ensureAudio() || new OfflineAudioContext(2, 1, 44100);
  let buffer;
  try {
    buffer = await ctx.decodeAudioData(await file.arrayBuffer());
  } catch (e) {
    showNotice('');
    const why = e && e.message ? e.message : 'this browser reads no audio in it';
    showError(`${file.name} could not be decoded: ${why}.`);
    return;
  }
  showNotice('');
  const channels = [];
  for (let c = 0; c < Math.min(2, buffer.numberOfChannels); c += 1) channels.push(buffer.getChannelData(c));
  useBufferSource({
    kind: 'file', name: file.name, rate: buffer.sampleRate, channels, buffer, duration: buffer.duration,
  });
}

async function startMicrophone() {
  clearError();
  const ctx = ensureAudio();
  if (ctx === null) {
    showError('The microphone needs sound, and this browser gives the page none.');
    return;
  }
  ctx.resume().catch(() => {});
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
    });
  } catch (e) {
    showError(`The microphone is not available: ${e.message}.`);
    return;
  }
  closeSource();
  const input = ctx.createMediaStreamSource(stream);
  const track = stream.getAudioTracks()[0];
  const count = Math.min(2, (track && track.getSettings().channelCount) || input.channelCount || 1);
  // The latest 512 samples of each channel (a mono microphone feeds both traces).
  const splitter = ctx.createChannelSplitter(count);
  input.connect(splitter);
  const analysers = [];
  for (let c = 0; c < count; c += 1) {
    const analyser = ctx.createAnalyser();
    analyser.fftSize = 512;
    splitter.connect(analyser, c);
    analysers.push(analyser);
  }
  page.source = {
    kind: 'mic', name: 'The microphone', stream, input, analysers,
    data: analysers.map(() => new Float32Array(512)),
  };
  page.clock = 'audio';
  page.micLive = true;
  ui.seek.disabled = true;
  ui.play.disabled = false;
  ui.source.textContent = 'The microphone (live)';
  ui.time.textContent = 'live';
  page.frame.pixels.fill(0);
  setState();
}

// ---- drawing --------------------------------------------------------------------------------

function setSize([width, height]) {
  page.frame.setSize(width, height);
  ui.canvas.width = width;
  ui.canvas.height = height;
  page.image = page.context2d.createImageData(width, height);
  page.imageWords = new Uint32Array(page.image.data.buffer);
  ui.size.value = `${width}x${height}`;
  page.pendingDraw = true;
}

// Draws the block into the frame, shows the frame on the canvas and treats it for the next
// (fade, clear or persist), as render treats a frame before drawing the next.
function drawFrame() {
  page.frame.render();
  showAndTreat(page.treatment, page.frame.pixels, page.imageWords);
  page.context2d.putImageData(page.image, 0, 0);
  page.frames += 1;
  document.body.dataset.frames = String(page.frames);
}

function showTime(position) {
  if (!page.seeking) ui.seek.value = String(position);
  ui.time.textContent = `${formatTime(position)} / ${formatTime(page.source.duration)}`;
}

function onAnimationFrame(timestamp) {
  window.requestAnimationFrame(onAnimationFrame);
  if (page.lastTimestamp > 0) {
    const step = (timestamp - page.lastTimestamp) / 1000;
    if (step > 0 && step < 0.1) page.frameInterval += 0.1 * (step - page.frameInterval);
  }
  page.lastTimestamp = timestamp;
  const source = page.source;
  if (!source || !page.frame) return;
  if (source.kind === 'mic') {
    if (!page.micLive && !page.pendingDraw) return;
    page.pendingDraw = false;
    source.analysers.forEach((analyser, c) => analyser.getFloatTimeDomainData(source.data[c]));
    fillSampleBlock(page.frame.block, source.data, 0);
    drawFrame();
    return;
  }
  if (!page.transport.playing && !page.pendingDraw) return;
  page.pendingDraw = false;
  // The samples heard when this frame reaches the screen, one frame from now.
  const clock = clockAt(timestamp + page.frameInterval * 1000);
  const position = page.transport.position(clock);
  if (page.transport.playing && page.transport.atEnd(clock)) pause();
  fillSampleBlock(page.frame.block, source.channels, Math.floor(position * source.rate));
  drawFrame();
  showTime(position);
}

function saveFrame() {
  if (!page.source) return;
  const at = page.source.kind === 'mic' ? 'live'
    : formatTime(page.transport.position(clockAt(performance.now()))).replace(/[:.]/g, '-');
  const stem = page.source.kind === 'file' ? page.source.name.replace(/\.[^.]*$/, '') : page.source.kind;
  ui.canvas.toBlob((blob) => {
    if (!blob) return;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = `corvantile-${stem}-${at}.png`;
    link.click();
    window.setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }, 'image/png');
}

function toggleFullscreen() {
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
  } else if (ui.stage.requestFullscreen) {
    ui.stage.requestFullscreen().catch((e) => showError(`Fullscreen is not available: ${e.message}.`));
  }
}

function toggleHelp() {
  ui.help.hidden = !ui.help.hidden;
  ui.helpToggle.setAttribute('aria-expanded', String(!ui.help.hidden));
}

function setTreatment(kind, share) {
  page.treatment = kind === 'clear' ? CLEAR : kind === 'persist' ? PERSIST : fadeTreatment(share);
  ui.treatment.value = kind;
  ui.fade.disabled = kind !== 'fade';
  ui.fade.value = String(share);
  ui.fadeValue.textContent = kind === 'fade' ? (page.treatment.keep / 256).toFixed(3).replace(/0+$/, '').replace(/\.$/, '') : '–';
}

// ---- controls -------------------------------------------------------------------------------

function wireControls() {
  ui.play.addEventListener('click', togglePlay);
  ui.demo.addEventListener('click', () => startDemo());
  ui.mic.addEventListener('click', () => startMicrophone());
  ui.file.addEventListener('change', () => {
    const [file] = ui.file.files;
    if (file) startFile(file);
    ui.file.value = '';
  });
  ui.seek.addEventListener('pointerdown', () => { page.seeking = true; });
  window.addEventListener('pointerup', () => { page.seeking = false; });
  ui.seek.addEventListener('input', () => seekTo(Number(ui.seek.value)));
  ui.treatment.addEventListener('change', () => setTreatment(ui.treatment.value, Number(ui.fade.value)));
  ui.fade.addEventListener('input', () => setTreatment('fade', Number(ui.fade.value)));
  for (const [w, h] of FRAME_SIZES) ui.size.add(new Option(`${w}x${h}`, `${w}x${h}`));
  ui.size.addEventListener('change', () => {
    try {
      setSize(parseSize(ui.size.value));
    } catch (e) {
      showError(`A ${ui.size.value} frame does not fit: ${e.message}.`);
    }
  });
  ui.mute.addEventListener('click', toggleMute);
  ui.fullscreen.addEventListener('click', toggleFullscreen);
  ui.save.addEventListener('click', saveFrame);
  ui.helpToggle.addEventListener('click', toggleHelp);

  // Any click or key is a chance to let sound play.
  document.addEventListener('pointerdown', () => { if (page.audio && !audioRunning()) page.audio.resume().catch(() => {}); }, true);

  // The keys of corvantile-host play, where a browser allows them.
  document.addEventListener('keydown', (event) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    if (event.target instanceof HTMLSelectElement) return;
    if (page.audio && !audioRunning()) page.audio.resume().catch(() => {});
    switch (event.key) {
      case ' ': togglePlay(); break;
      case 'ArrowLeft': seekBy(-SEEK_STEP); break;
      case 'ArrowRight': seekBy(SEEK_STEP); break;
      case 'Home': seekTo(0); break;
      case 'm': case 'M': toggleMute(); break;
      case 's': case 'S': saveFrame(); break;
      case 'f': case 'F': toggleFullscreen(); break;
      case 'h': case 'H': toggleHelp(); break;
      default: return;
    }
    event.preventDefault();
  });

  // A file dropped anywhere on the page.
  let depth = 0;
  document.addEventListener('dragenter', (event) => {
    if (!event.dataTransfer || ![...event.dataTransfer.types].includes('Files')) return;
    depth += 1;
    ui.dropHint.hidden = false;
  });
  document.addEventListener('dragleave', () => {
    depth = Math.max(0, depth - 1);
    if (depth === 0) ui.dropHint.hidden = true;
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => {
    event.preventDefault();
    depth = 0;
    ui.dropHint.hidden = true;
    const file = event.dataTransfer && event.dataTransfer.files[0];
    if (file) startFile(file);
  });
}

function setControlsEnabled(enabled) {
  for (const control of [ui.play, ui.seek, ui.file, ui.demo, ui.mic, ui.treatment, ui.fade, ui.size, ui.save]) {
    control.disabled = !enabled;
  }
}

// "12.5" or "1:23" (minutes and seconds); null when neither.
function parseTime(text) {
  const match = /^(?:(\d+):)?(\d+(?:\.\d+)?)$/.exec(text || '');
  if (!match) return null;
  return Number(match[1] || 0) * 60 + Number(match[2]);
}

async function main() {
  const params = new URLSearchParams(window.location.search);
  wireControls();
  setControlsEnabled(false);
  setState();

  try {
    let response;
    try {
      response = await fetch(MODULE_URL);
    } catch (e) {
      throw new ModuleError(window.location.protocol === 'file:'
        ? 'pages opened from a file cannot load it; serve the folder, e.g. python3 -m http.server -d build/web'
        : e.message);
    }
    page.module = await instantiateModule(response);
    page.module.prepare();
    page.frame = new FrameHost(page.module);
    setSize(DEFAULT_SIZE);
  } catch (e) {
    showError(`The module ${MODULE_URL} could not be loaded: ${e.message}.`);
    document.body.dataset.module = 'failed';
    return;
  }
  document.body.dataset.module = 'ready';
  setControlsEnabled(true);
  ui.play.disabled = true;
  ui.seek.disabled = true;

  const kind = params.has('clear') ? 'clear' : params.has('persist') ? 'persist' : 'fade';
  const share = params.has('fade') ? Number(params.get('fade')) : DEFAULT_FADE;
  setTreatment(kind, Number.isFinite(share) ? Math.min(1, Math.max(0, share)) : DEFAULT_FADE);
  if (params.has('size')) {
    const size = parseSize(params.get('size'));
    if (size) setSize(size);
    else showError(`size=${params.get('size')} is not one of the sizes offered; the frame is ${DEFAULT_SIZE.join('x')}.`);
  }
  window.requestAnimationFrame(onAnimationFrame);
  if (params.has('demo')) {
    const at = params.has('t') ? parseTime(params.get('t')) : 0;
    await startDemo({ at: at === null ? 0 : at, paused: params.has('paused') });
  }
}

main();
