// The sound: the AudioContext and its gain, playing a source from a position, play, pause, seek
// and mute, and the clock that paces the picture (the heard time of the sound while sound plays,
// the page's own clock otherwise).

import { heardTime } from './clock.js';
import { page, ui, showNotice, setState, isPlaying, isLive } from './state.js';

export function ensureAudio() {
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

export function audioRunning() {
  return page.audio !== null && page.audio.state === 'running';
}

// Browsers let a page start sound only after a click or a key; until then the picture runs on
// the page's clock, and the next click or key asks again.
export function askForSound() {
  const ctx = ensureAudio();
  if (ctx === null || ctx.state === 'running') return;
  ctx.resume().catch(() => {});
  window.setTimeout(() => {
    if (!audioRunning() && page.source && !isLive(page.source) && page.transport.playing) {
      showNotice('This browser lets no sound play yet: the picture runs on the page\'s own clock, '
        + 'without sound. Click anywhere or press a key to hear it.');
    }
  }, 300);
}

function onAudioState() {
  if (!audioRunning()) return;
  if (page.source && !isLive(page.source) && page.transport.playing && page.clock === 'page') {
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
export function clockAt(ms) {
  return page.clock === 'audio' ? heardTime(page.audio, ms) : pageClock(ms);
}

export function stopSound() {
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
export function startSound(position) {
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

export function play() {
  const source = page.source;
  if (!source) return;
  if (isLive(source)) {
    page.micLive = true;
  } else if (!page.transport.playing) {
    askForSound();
    const clock = clockAt(performance.now());
    startSound(page.transport.atEnd(clock) ? 0 : page.transport.anchorPosition);
  }
  setState();
}

export function pause() {
  const source = page.source;
  if (!source) return;
  if (isLive(source)) {
    page.micLive = false;
  } else if (page.transport.playing) {
    page.transport.pause(clockAt(performance.now()));
    stopSound();
  }
  setState();
}

export function togglePlay() {
  if (isPlaying()) pause();
  else play();
}

export function seekTo(position) {
  if (!page.source || isLive(page.source)) return;
  if (page.transport.playing) {
    startSound(position);
  } else {
    page.transport.seek(position, clockAt(performance.now()));
  }
  page.pendingDraw = true;
}

export function seekBy(seconds) {
  if (!page.source || isLive(page.source)) return;
  seekTo(page.transport.position(clockAt(performance.now())) + seconds);
}

export function toggleMute() {
  page.muted = !page.muted;
  if (page.gain) page.gain.gain.value = page.muted ? 0 : 1;
  ui.mute.setAttribute('aria-pressed', String(page.muted));
  ui.mute.textContent = page.muted ? 'Unmute' : 'Mute';
}
