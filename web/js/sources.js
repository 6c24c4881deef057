// The sources: the demo signal, a decoded file, the microphone and the sound of a shared tab or
// screen, each made the page's source. A source that cannot start leaves the one before playing.

import { Transport } from './clock.js';
import { synthesizeDemo } from './demo-signal.js';
import { page, ui, showError, clearError, showNotice, setState, isLive, isPlaying } from './state.js';
import { ensureAudio, stopSound, play, clockAt } from './sound.js';

export function closeSource() {
  stopSound();
  const old = page.source;
  if (old && isLive(old)) {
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

// Processing meant for voices (echo cancelling, noise suppression, gain riding) would change the
// sound drawn: off, where the browser lets it be.
const UNPROCESSED = { echoCancellation: false, noiseSuppression: false, autoGainControl: false };

// Makes a live stream the source: each frame draws the latest 512 samples of each channel, as
// the browser's analysers hold them (a mono stream feeds both traces). Ended from outside the
// page (the browser's own "stop sharing", a microphone unplugged), the picture holds and the
// page says so.
function useLiveSource(ctx, stream, { kind, label }) {
  closeSource();
  const input = ctx.createMediaStreamSource(stream);
  const track = stream.getAudioTracks()[0];
  const count = Math.min(2, (track && track.getSettings().channelCount) || input.channelCount || 1);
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
    kind, name: label, stream, input, analysers, data: analysers.map(() => new Float32Array(512)),
  };
  page.clock = 'audio';
  page.micLive = true;
  ui.seek.disabled = true;
  ui.play.disabled = false;
  ui.source.textContent = `${label} (live)`;
  ui.time.textContent = 'live';
  page.frame.pixels.fill(0);
  setState();
  track?.addEventListener('ended', () => {
    if (page.source === null || page.source.stream !== stream) return;
    page.micLive = false;
    ui.play.disabled = true;
    ui.source.textContent = `${label} (ended)`;
    showNotice(`${label} has ended. Choose a source to go on.`);
    setState();
  });
}

// What stays when a new source could not start, as the end of its one line.
function stillPlaying() {
  if (!page.source) return '';
  return ` ${ui.source.textContent} ${isPlaying() ? 'plays on' : 'stays'}.`;
}

// The sound context a live source plays into, once the browser offers the page `method` of
// navigator.mediaDevices; else null, said in one line (`what` names the source, `none` says that
// the browser has no such thing).
function liveContext(what, method, none) {
  clearError();
  const ctx = ensureAudio();
  if (ctx === null) {
    showError(`${what} needs sound, and this browser gives the page none.`);
    return null;
  }
  ctx.resume().catch(() => {});
  if (!navigator.mediaDevices || !navigator.mediaDevices[method]) {
    showError(window.isSecureContext
      ? `${none}.${stillPlaying()}`
      : `${what} needs https or localhost, and this page is served over plain http.${stillPlaying()}`);
    return null;
  }
  return ctx;
}

export async function startMicrophone() {
  const ctx = liveContext('The microphone', 'getUserMedia', 'This browser gives a page no microphone');
  if (ctx === null) return;
  let stream;
  try {
    stream = await navigator.mediaDevices.getUserMedia({ audio: UNPROCESSED });
  } catch (e) {
    showError(`The microphone is not available: ${e.message}.${stillPlaying()}`);
    return;
  }
  useLiveSource(ctx, stream, { kind: 'mic', label: 'The microphone' });
}

// The sound of a tab, a window or the screen, as the browser shares it. Browsers share sound
// only along with a picture, so the picture is asked for and stopped at once.
export async function startTabSound() {
  const ctx = liveContext('Sharing a tab\'s sound', 'getDisplayMedia', 'This browser shares no tab or screen with a page');
  if (ctx === null) return;
  let stream;
  try {
    stream = await navigator.mediaDevices.getDisplayMedia({ audio: UNPROCESSED, video: true });
  } catch (e) {
    const refused = e && (e.name === 'NotAllowedError' || e.name === 'AbortError');
    showError(refused
      ? `Nothing was shared (${e.message}).${stillPlaying()}`
      : `A tab or screen cannot be shared here: ${e.message}.${stillPlaying()}`);
    return;
  }
  for (const track of stream.getVideoTracks()) track.stop();
  const [track] = stream.getAudioTracks();
  if (!track) {
    showError('What was shared comes with no sound: share a tab with its audio, or on Windows '
      + `and ChromeOS the entire screen with the system's audio.${stillPlaying()}`);
    return;
  }
  useLiveSource(ctx, stream, { kind: 'tab', label: 'The shared sound' });
}
