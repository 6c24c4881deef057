// The built-in demo signal of corvantile-host (host/media/demo_signal.cpp), step for step: the same
// operations on doubles in the same order, each sample rounded to single precision at the end,
// so the page draws the frames render draws.
//
// Four chords at 120 beats a minute with a kick on every beat and a hi-hat between, a sine sweep
// on the right channel, soft-limited to about 0.46 of full scale.

export const DEMO_RATE = 44100;
export const DEMO_SECONDS = 8.0;

const PI = 3.14159265358979323846;
const BEAT = 0.5; // seconds: 120 beats a minute
const CHORD_LENGTH = 2.0; // seconds: four beats a chord
const LIMIT = 0.46;
const LOOP_OFFSET = 7.3; // the piece starts this far into its 8-second loop of chords
const FADE_IN = 0.02; // seconds: no click at the start

// A minor, F major, C major, G major; the right channel an octave up.
const CHORDS = [[45, 48, 52], [41, 45, 48], [48, 52, 55], [43, 47, 50]];

function noteHz(midi) {
  return 440.0 * Math.pow(2.0, (midi - 69) / 12.0);
}

function chord(notes, octaveShift, t, sinceChord) {
  const envelope = (1.0 - Math.exp(-sinceChord / 0.03)) * (0.6 + 0.4 * Math.exp(-sinceChord / 0.8));
  let sum = 0.0;
  for (const note of notes) {
    const w = 2.0 * PI * noteHz(note + 12 * octaveShift) * t;
    sum += Math.sin(w) + 0.25 * Math.sin(2.0 * w);
  }
  return 0.16 * envelope * sum;
}

function kick(sinceBeat) {
  const decay = 0.05;
  const phase = 2.0 * PI * (45.0 * sinceBeat + 105.0 * decay * (1.0 - Math.exp(-sinceBeat / decay)));
  return 0.25 * Math.exp(-sinceBeat / 0.18) * Math.sin(phase);
}

function sweep(t) {
  const k = Math.log(880.0 / 55.0) / DEMO_SECONDS;
  const phase = 2.0 * PI * 55.0 * (Math.exp(k * t) - 1.0) / k;
  return 0.15 * Math.sin(phase);
}

function limit(x) {
  return LIMIT * Math.tanh(x / LIMIT);
}

// { rate, channels: [left, right] }: two Float32Arrays of DEMO_SECONDS x DEMO_RATE samples.
export function synthesizeDemo() {
  const frames = Math.trunc(DEMO_SECONDS * DEMO_RATE);
  const left = new Float32Array(frames);
  const right = new Float32Array(frames);
  let noise = 0x2545f491; // the hi-hat's linear congruential generator, 32 bits
  for (let i = 0; i < frames; i += 1) {
    const t = i / DEMO_RATE;
    const song = t + LOOP_OFFSET;
    const index = Math.trunc(song / CHORD_LENGTH) % 4;
    const sinceChord = song % CHORD_LENGTH; // % on doubles is fmod, exactly
    const sinceBeat = song % BEAT;
    const sinceOffbeat = (song + BEAT / 2.0) % BEAT;
    const fadeIn = t < FADE_IN ? t / FADE_IN : 1.0;
    const kicked = kick(sinceBeat);
    noise = (Math.imul(noise, 1664525) + 1013904223) >>> 0;
    const hat = 0.025 * Math.exp(-sinceOffbeat / 0.02) * ((noise >>> 8) / 8388608.0 - 1.0);
    const l = chord(CHORDS[index], 0, song, sinceChord) + kicked + 0.6 * hat;
    const r = chord(CHORDS[index], 1, song, sinceChord) + sweep(t) + 0.8 * kicked + hat;
    left[i] = fadeIn * limit(l);
    right[i] = fadeIn * limit(r);
  }
  return { rate: DEMO_RATE, channels: [left, right] };
}
