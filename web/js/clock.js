// Keeping the picture in time with the sound: which moment of the source is being heard.
//
// A source plays through an AudioBufferSourceNode started at context time `when` from source
// position `offset`; the sample heard at context time T is then the one at offset + (T - when).
// What the listener hears now is not what the context renders now (currentTime runs ahead by
// the output latency), so T is taken from getOutputTimestamp(): the context time of the sample
// leaving the speakers at a given performance.now(), carried forward to the moment the frame
// will be on screen. Where a browser gives no timestamp yet, currentTime less outputLatency and
// baseLatency stands in. When no sound may play, the page's own clock (performance.now) paces
// the same arithmetic.

// Seconds on the context's clock of the sound reaching the listener at performance time nowMs.
export function heardTime(context, nowMs) {
  const stamp = typeof context.getOutputTimestamp === 'function' ? context.getOutputTimestamp() : null;
  if (stamp && stamp.contextTime > 0 && stamp.performanceTime > 0) {
    return stamp.contextTime + (nowMs - stamp.performanceTime) / 1000;
  }
  const latency = (context.outputLatency || 0) + (context.baseLatency || 0);
  return context.currentTime - latency;
}

// Play, pause and seek over a source of `duration` seconds, on any clock in seconds: the
// position at clock time t is the position at the last anchor plus the clock time since. A
// looping source (the demo) wraps; any other stops at its end.
export class Transport {
  constructor(duration, { loop = false } = {}) {
    this.duration = duration;
    this.loop = loop;
    this.playing = false;
    this.anchorPosition = 0;
    this.anchorClock = 0;
  }

  wrap(position) {
    if (this.loop && this.duration > 0) {
      const p = position % this.duration;
      return p < 0 ? p + this.duration : p;
    }
    return Math.min(Math.max(position, 0), this.duration);
  }

  // Before the first sound of a start reaches the listener the clock reads earlier than the
  // anchor; the position holds there rather than running backwards.
  position(clock) {
    const run = this.playing ? Math.max(0, clock - this.anchorClock) : 0;
    return this.wrap(this.anchorPosition + run);
  }

  atEnd(clock) {
    return !this.loop && this.position(clock) >= this.duration;
  }

  // Plays from `position`, which is heard at clock time `clock`.
  start(position, clock) {
    this.anchorPosition = this.wrap(position);
    this.anchorClock = clock;
    this.playing = true;
  }

  // Plays on from where it is; at the end it starts again.
  play(clock) {
    if (this.playing) return;
    this.start(this.atEnd(clock) ? 0 : this.anchorPosition, clock);
  }

  pause(clock) {
    if (!this.playing) return;
    this.anchorPosition = this.position(clock);
    this.playing = false;
  }

  seek(position, clock) {
    this.anchorPosition = this.wrap(position);
    this.anchorClock = clock;
  }

  // The same position, from now on read on another clock (the page's clock, then the sound's).
  moveTo(clockBefore, clockAfter) {
    this.anchorPosition = this.position(clockBefore);
    this.anchorClock = clockAfter;
  }
}

// Minutes, seconds and tenths: 1:05.3.
export function formatTime(seconds) {
  const tenths = Math.max(0, Math.floor(seconds * 10 + 1e-6));
  const minutes = Math.floor(tenths / 600);
  const rest = (tenths % 600) / 10;
  return `${minutes}:${rest < 10 ? '0' : ''}${rest.toFixed(1)}`;
}

// The longest time accepted, as corvantile-host's options take it: about three years.
export const MAX_SECONDS = 1e8;

// A time as corvantile-host's options take it (`--start`, `--at`): plain seconds ("12.5", ".5",
// "3."), M:SS or H:MM:SS, where minutes and seconds after a colon stay below 60 ("1:75" is
// refused) and the seconds may have a fraction. No sign, exponent, spaces or other spelling.
// Returns the seconds, or null when the text is not such a time.
export function parseTime(text) {
  const parts = String(text ?? '').split(':');
  if (parts.length > 3) return null;
  let total = 0;
  for (let i = 0; i + 1 < parts.length; i += 1) {
    if (!/^\d{1,9}$/.test(parts[i])) return null;
    const n = Number(parts[i]);
    if (i > 0 && n >= 60) return null; // the minutes of H:MM:SS
    total = total * 60 + n;
  }
  const last = parts[parts.length - 1];
  const decimal = /^(\d*)(?:\.(\d*))?$/.exec(last);
  if (!decimal || (decimal[1] === '' && !decimal[2]) || decimal[1].length > 12) return null;
  const seconds = Number(last);
  if (parts.length > 1 && seconds >= 60) return null;
  total = parts.length > 1 ? total * 60 + seconds : seconds;
  return total > MAX_SECONDS ? null : total;
}
