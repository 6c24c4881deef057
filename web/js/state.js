// What the page's parts share: its elements, its state, and the lines it shows the listener.
//
// Who writes what in `page`: sound.js the sound and its clock (audio, gain, node, clock, muted);
// sources.js the source and its transport (source, transport, micLive, demoData); app.js and
// drawing.js the frame and its showing (module, pass, frame, show, canvasPixels, fit, timings,
// treatment, frames, pendingDraw, frameInterval, lastTimestamp); controls.js the seek bar's drag
// (seeking). Others only read, except that a new source or a seek asks for one drawing
// (pendingDraw).

import { DEFAULT_FADE, fadeTreatment } from './frame-treatment.js';

const $ = (id) => document.getElementById(id);
export const ui = {
  stage: $('stage'),
  canvas: $('frame'),
  dropHint: $('drop-hint'),
  error: $('error'),
  notice: $('notice'),
  addressNotes: $('address-notes'),
  play: $('play'),
  seek: $('seek'),
  time: $('time'),
  file: $('file'),
  demo: $('demo'),
  mic: $('mic'),
  tab: $('tab'),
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

export const page = {
  module: null,
  pass: null, // PagePass: the afterglow, run on the frame in the module's memory
  frame: null, // FrameHost: the frame and the sample block in the module's memory
  show: null, // how the canvas shows the frame: WebGL2 or a 2D canvas (show.js)
  canvasPixels: [1, 1], // the canvas's box in device pixels
  fit: false, // the frame follows the canvas's box
  timings: null, // with ?bench: milliseconds of the page's work per frame
  treatment: fadeTreatment(DEFAULT_FADE),
  source: null, // { kind: 'demo'|'file', name, rate, channels, buffer, duration } or a live
  // stream, { kind: 'mic'|'tab', name, stream, input, analysers, data }
  transport: null,
  audio: null, // the AudioContext, made on first need
  gain: null,
  node: null, // the AudioBufferSourceNode playing now
  clock: 'page', // which clock paces the transport: 'audio' (heard time) or 'page'
  muted: false,
  micLive: false, // a live source (microphone, tab) is being drawn
  frames: 0,
  pendingDraw: false, // draw one frame even though nothing plays (after a seek, a new source)
  frameInterval: 1 / 60, // seconds between animation frames, measured
  lastTimestamp: 0,
  seeking: false,
  demoData: null,
};

export function showError(text) {
  ui.error.textContent = text;
  ui.error.hidden = false;
}

export function clearError() {
  ui.error.hidden = true;
  ui.error.textContent = '';
}

export function showNotice(text) {
  ui.notice.textContent = text;
  ui.notice.hidden = !text;
}

// A live stream (the microphone, a tab's or the screen's sound): no timeline, the latest samples.
export function isLive(source) {
  return source.kind === 'mic' || source.kind === 'tab';
}

export function isPlaying() {
  return Boolean(page.source && (isLive(page.source) ? page.micLive : page.transport.playing));
}

export function setState() {
  const playing = isPlaying();
  document.body.dataset.state = playing ? 'playing' : 'paused';
  document.body.dataset.clock = page.clock;
  ui.play.textContent = playing ? 'Pause' : 'Play';
}
