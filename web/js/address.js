// The page's address options, read and checked: index.html?demo starts the demo at once;
// t=SECONDS (or M:SS, H:MM:SS) starts it there and paused holds its first frame; fade=F, clear or
// persist choose the frame treatment; size=WxH is one of the sizes offered, or fit; show=2d shows
// through a 2D canvas; bench times each frame. A setting the page cannot take as written is
// corrected, with one line saying what was asked and what is done.

import { parseTime, formatTime } from './clock.js';
import { DEMO_SECONDS } from './demo-signal.js';
import { DEFAULT_FADE } from './frame-treatment.js';
import { FRAME_SIZES, DEFAULT_SIZE, parseSize } from './sizes.js';

const OPTIONS = ['demo', 't', 'paused', 'fade', 'clear', 'persist', 'size', 'show', 'bench'];

// { options: { demo, at, paused, kind, share, size, show, bench }, notes: [one line per
// correction] }.
export function readAddress(search) {
  const params = new URLSearchParams(search);
  const notes = [];
  const options = {
    demo: params.has('demo'),
    at: 0,
    paused: params.has('demo') && params.has('paused'),
    kind: params.has('clear') ? 'clear' : params.has('persist') ? 'persist' : 'fade',
    share: DEFAULT_FADE,
    size: DEFAULT_SIZE,
    show: params.get('show') === '2d' ? '2d' : 'webgl2',
    bench: params.has('bench'),
  };
  const shown = (key) => (params.get(key) === '' ? key : `${key}=${params.get(key)}`);

  for (const key of new Set(params.keys())) {
    if (!OPTIONS.includes(key)) notes.push(`${key} is not an option of the page (${OPTIONS.join(', ')}); it is left out.`);
  }
  if (params.has('clear') && params.has('persist')) {
    notes.push('clear and persist ask for two treatments; the frame is cleared.');
  }

  if (params.has('fade')) {
    const text = params.get('fade');
    const share = /^\s*$/.test(text) ? NaN : Number(text);
    if (options.kind !== 'fade') {
      notes.push(`${shown('fade')} does nothing with ${options.kind}; the frame is ${options.kind === 'clear' ? 'cleared' : 'kept'}.`);
    } else if (!Number.isFinite(share)) {
      notes.push(`${shown('fade')} is not a number from 0 to 1; the frame keeps ${DEFAULT_FADE}.`);
    } else if (share < 0 || share > 1) {
      options.share = Math.min(1, Math.max(0, share));
      notes.push(`${shown('fade')} is outside 0 to 1; the frame keeps ${options.share}.`);
    } else {
      options.share = share;
    }
  }

  if (params.has('size')) {
    const size = parseSize(params.get('size'));
    if (size) {
      options.size = size;
    } else {
      notes.push(`${shown('size')} is neither fit nor one of the sizes offered (${FRAME_SIZES.map((s) => s.join('x')).join(', ')}); `
        + `the frame is ${DEFAULT_SIZE.join('x')}.`);
    }
  }

  if (params.has('show') && !['2d', 'webgl2'].includes(params.get('show'))) {
    notes.push(`${shown('show')} is neither 2d nor webgl2; the frame is shown through WebGL2 where the browser has it.`);
  }

  for (const key of ['t', 'paused']) {
    if (params.has(key) && !options.demo) notes.push(`${shown(key)} applies to the demo alone (add demo); it is left out.`);
  }
  if (params.has('t') && options.demo) {
    const at = parseTime(params.get('t'));
    if (at === null) {
      notes.push(`${shown('t')} is not a time (seconds, M:SS or H:MM:SS); the demo starts at 0:00.0.`);
    } else if (at >= DEMO_SECONDS) {
      notes.push(`${shown('t')} is past the end of the demo (${formatTime(DEMO_SECONDS)}); it starts at 0:00.0.`);
    } else {
      options.at = at;
    }
  }
  return { options, notes };
}
