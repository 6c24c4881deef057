// The drawing: each animation frame, the block heard when it reaches the screen drawn into the
// frame by the module, shown on the canvas and treated for the next; the frame's size, its
// treatment, saving it, fullscreen.

import { fillSampleBlock } from './sample-blocks.js';
import { fadeTreatment, CLEAR, PERSIST } from './frame-treatment.js';
import { fitSize } from './sizes.js';
import { createShow } from './show.js';
import { formatTime } from './clock.js';
import { page, ui, showError, isLive } from './state.js';
import { pause, clockAt } from './sound.js';

// Sizes the frame (a new frame starts black): [width, height], or 'fit' for the canvas's
// device pixels, capped at the largest size offered.
export function setSize(size) {
  page.fit = size === 'fit';
  const [width, height] = page.fit ? fitSize(...page.canvasPixels) : size;
  page.frame.setSize(width, height, { image: page.show.kind === '2d' });
  page.show.setFrameSize(width, height);
  ui.size.value = page.fit ? 'fit' : `${width}x${height}`;
  document.body.dataset.size = `${width}x${height}`;
  page.pendingDraw = true;
}

// The canvas's box changed: the canvas takes its device pixels (WebGL2), a fitted frame its new
// size, and the frame shown is shown again.
function onCanvasBox(entries) {
  const entry = entries[entries.length - 1];
  const ratio = window.devicePixelRatio || 1;
  // The exact device pixels where the browser gives them. Headless Chromium with an emulated
  // device scale gives CSS pixels there instead; the box times the ratio is then nearer.
  const box = entry.devicePixelContentBoxSize && entry.devicePixelContentBoxSize[0];
  const near = (exact, css) => (Math.abs(exact - css * ratio) <= 1 ? exact : Math.round(css * ratio));
  const width = box ? near(box.inlineSize, entry.contentRect.width) : Math.round(entry.contentRect.width * ratio);
  const height = box ? near(box.blockSize, entry.contentRect.height) : Math.round(entry.contentRect.height * ratio);
  if (width === 0 || height === 0) return;
  page.canvasPixels = [width, height];
  page.show.fitCanvas(width, height);
  if (page.fit && page.frame) {
    const [w, h] = fitSize(width, height);
    if (w !== page.frame.width || h !== page.frame.height) setSize('fit');
  }
  page.show.redraw();
}

// Chooses how the canvas shows frames ('webgl2' unless the page is asked for '2d') and follows
// the canvas's box.
export function startShowing(prefer) {
  page.show = createShow(ui.canvas, prefer);
  ui.canvas = page.show.canvas;
  document.body.dataset.show = page.show.kind;
  const rect = ui.canvas.getBoundingClientRect();
  const ratio = window.devicePixelRatio || 1;
  page.canvasPixels = [Math.max(1, Math.round(rect.width * ratio)), Math.max(1, Math.round(rect.height * ratio))];
  page.show.fitCanvas(...page.canvasPixels);
  const observer = new ResizeObserver(onCanvasBox);
  try {
    observer.observe(ui.canvas, { box: 'device-pixel-content-box' });
  } catch {
    observer.observe(ui.canvas);
  }
}

// Draws the block into the frame, shows the frame on the canvas and treats it for the next
// (fade, clear or persist), as render treats a frame before drawing the next. With ?bench the
// page's own work is timed, in ms, step by step: the render, then the show's steps (WebGL2: the
// upload and draw call, the pass, the wait for gl.finish(); 2D: the pass writing the image and
// treating, putImageData, nothing).
export function drawFrame() {
  const marks = page.timings ? [performance.now()] : null;
  page.frame.render();
  if (marks) marks.push(performance.now());
  page.show.present(page.frame, page.pass, page.treatment.keep, marks);
  if (marks) {
    page.show.finish();
    marks.push(performance.now());
    page.timings.push(marks.slice(1).map((t, i) => t - marks[i]));
  }
  page.frames += 1;
  document.body.dataset.frames = String(page.frames);
}

function showTime(position) {
  if (!page.seeking) ui.seek.value = String(position);
  ui.time.textContent = `${formatTime(position)} / ${formatTime(page.source.duration)}`;
}

export function onAnimationFrame(timestamp) {
  window.requestAnimationFrame(onAnimationFrame);
  if (page.lastTimestamp > 0) {
    const step = (timestamp - page.lastTimestamp) / 1000;
    if (step > 0 && step < 0.1) page.frameInterval += 0.1 * (step - page.frameInterval);
  }
  page.lastTimestamp = timestamp;
  const source = page.source;
  if (!source || !page.frame) return;
  if (isLive(source)) {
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

export function saveFrame() {
  if (!page.source) return;
  const at = isLive(page.source) ? 'live'
    : formatTime(page.transport.position(clockAt(performance.now()))).replace(/[:.]/g, '-');
  const stem = page.source.kind === 'file' ? page.source.name.replace(/\.[^.]*$/, '') : page.source.kind;
  const image = page.show.frameImage();
  const still = document.createElement('canvas');
  still.width = image.width;
  still.height = image.height;
  still.getContext('2d').putImageData(image, 0, 0);
  still.toBlob((blob) => {
    if (!blob) return;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = `corvantile-${stem}-${at}.png`;
    link.click();
    window.setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }, 'image/png');
}

export function toggleFullscreen() {
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
  } else if (ui.stage.requestFullscreen) {
    ui.stage.requestFullscreen().catch((e) => showError(`Fullscreen is not available: ${e.message}.`));
  }
}

export function toggleHelp() {
  ui.help.hidden = !ui.help.hidden;
  ui.helpToggle.setAttribute('aria-expanded', String(!ui.help.hidden));
}

export function setTreatment(kind, share) {
  page.treatment = kind === 'clear' ? CLEAR : kind === 'persist' ? PERSIST : fadeTreatment(share);
  ui.treatment.value = kind;
  ui.fade.disabled = kind !== 'fade';
  ui.fade.value = String(share);
  ui.fadeValue.textContent = kind === 'fade' ? (page.treatment.keep / 256).toFixed(3).replace(/0+$/, '').replace(/\.$/, '') : '–';
}
