// The drawing: each animation frame, the block heard when it reaches the screen drawn into the
// frame by the module, shown on the canvas and treated for the next; the frame's size, its
// treatment, saving it, fullscreen.

import { fillSampleBlock } from './sample-blocks.js';
import { fadeTreatment, showAndTreat, CLEAR, PERSIST } from './frame-treatment.js';
import { formatTime } from './clock.js';
import { page, ui, showError, isLive } from './state.js';
import { pause, clockAt } from './sound.js';

export function setSize([width, height]) {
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
export function drawFrame() {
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
  ui.canvas.toBlob((blob) => {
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
