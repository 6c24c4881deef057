// The controls: buttons, the seek bar, the treatment and size pickers, the keys of
// corvantile-host play, and a file dropped on the page.

import { FRAME_SIZES, parseSize } from './sizes.js';
import { page, ui, showError } from './state.js';
import { audioRunning, togglePlay, seekTo, seekBy, toggleMute } from './sound.js';
import { startDemo, startFile, startMicrophone, startTabSound } from './sources.js';
import { setSize, saveFrame, toggleFullscreen, toggleHelp, setTreatment } from './drawing.js';

const SEEK_STEP = 5; // seconds, for the arrow keys

export function wireControls() {
  ui.play.addEventListener('click', togglePlay);
  ui.demo.addEventListener('click', () => startDemo());
  ui.mic.addEventListener('click', () => startMicrophone());
  ui.tab.addEventListener('click', () => startTabSound());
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
  ui.size.add(new Option('fit to screen', 'fit'));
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

export function setControlsEnabled(enabled) {
  for (const control of [ui.play, ui.seek, ui.file, ui.demo, ui.mic, ui.tab, ui.treatment, ui.fade, ui.size, ui.save]) {
    control.disabled = !enabled;
  }
}
