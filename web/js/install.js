// Installing the page and keeping it for use offline: registers the service worker
// (service-worker.js, beside index.html), and says in one line what a page that is not in a
// secure context goes without. Browsers give a service worker, installing as an app, the
// microphone and a tab's sound only to pages from https or from this machine (localhost).

const note = document.getElementById('context-note');

function say(text) {
  note.textContent = text;
  note.hidden = !text;
}

// What this page cannot offer here, and why, or '' when nothing is missing.
function contextProblem() {
  if (window.isSecureContext) return '';
  const host = window.location.host || 'this address';
  return `Served over plain http from ${host}, the page cannot install as an app, work offline, `
    + 'or use the microphone or a tab\'s sound: browsers allow those only over https or from '
    + 'localhost. Playing a file and the demo work.';
}

async function register() {
  const problem = contextProblem();
  document.body.dataset.secure = problem ? 'no' : 'yes';
  if (problem) {
    say(problem);
    return;
  }
  if (!('serviceWorker' in navigator)) {
    document.body.dataset.offline = 'unavailable';
    return;
  }
  const hadController = navigator.serviceWorker.controller !== null;
  navigator.serviceWorker.addEventListener('controllerchange', () => {
    // A newer page took over this one's files: what runs here is the older page until reload.
    if (hadController) say('A new version of the page is installed: reload to use it.');
  });
  try {
    // At each visit the browser asks for the service worker again: a newer page installs.
    await navigator.serviceWorker.register('service-worker.js');
    await navigator.serviceWorker.ready;
    document.body.dataset.offline = 'ready';
  } catch (e) {
    document.body.dataset.offline = 'failed';
    say(`The page cannot be kept for use offline: ${e.message}.`);
  }
}

if (note) register();
