// The sources: the demo signal, a decoded file and the microphone, each made the page's source.

import { Transport } from './clock.js';
import { synthesizeDemo } from './demo-signal.js';
import { page, ui, showError, clearError, showNotice, setState } from './state.js';
import { ensureAudio, stopSound, play, clockAt } from './sound.js';

export function closeSource() {
  stopSound();
  const old = page.source;
  if (old && old.kind === 'mic') {
    for (const track of old.stream.getTracks()) track.stop();
    old.input.disconnect();
  }
  page.source = null;
  page.micLive = false;
}

export function useBufferSource(source, { at = 0, paused = false } = {}) {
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

export async function startDemo(options) {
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

export async function startFile(file) {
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

export async function startMicrophone() {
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
