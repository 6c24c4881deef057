// The page as an app, in Debian's Chromium, headless: its folder holds the page and nothing
// else, it installs, it loads and plays with the server gone, a page of a new version replaces
// the cache of the old one; and it says what it cannot do when opened as a file or served over
// plain http from another machine.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { ROOT, PAGE, serve, launchChromium, tempDir, wavBytes } from './support.mjs';

const OTHER_HOST = 'page.corvantile.test'; // a name for this machine that is not localhost

let chromium;
let files;

before(async () => {
  chromium = await launchChromium([`--host-resolver-rules=MAP ${OTHER_HOST} 127.0.0.1`, '--no-proxy-server']);
  files = tempDir('corvantile-offline-');
});

after(async () => {
  await chromium?.close();
  if (files) fs.rmSync(files, { recursive: true, force: true });
});

// Every file under `dir`, as paths relative to it with '/'.
function filesUnder(dir, prefix = '') {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => (entry.isDirectory()
    ? filesUnder(path.join(dir, entry.name), `${prefix}${entry.name}/`)
    : [`${prefix}${entry.name}`])).sort();
}

// The service worker's list of the page's files and the name of its cache.
function workerList(dir) {
  const source = fs.readFileSync(path.join(dir, 'service-worker.js'), 'utf8');
  const list = /const FILES = \[([^\]]*)\];/.exec(source)[1];
  const version = /const VERSION = '([^']+)';/.exec(source)[1];
  const digest = /const DIGEST = '([0-9a-f]+)';/.exec(source)[1];
  return { files: [...list.matchAll(/'([^']+)'/g)].map((m) => m[1]).sort(), cache: `corvantile-page-${version}-${digest}` };
}

// The page's folder as the build makes it, for `version`, in `dir`: the build's files, and the
// service worker written by the build's own step.
function buildPageAt(dir, version) {
  fs.cpSync(PAGE, dir, { recursive: true });
  const { files: list } = workerList(PAGE);
  execFileSync('cmake', [`-DPAGE_DIR=${dir}`, `-DPAGE_FILES=${list.join('|')}`, `-DVERSION=${version}`,
    `-DTEMPLATE=${path.join(ROOT, 'web/service-worker.js.in')}`, '-DOUTPUT=service-worker.js',
    '-P', path.join(ROOT, 'cmake/page-files.cmake')]);
}

async function open(url, context) {
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`exception: ${e.message}`));
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
  await page.goto(url, { waitUntil: 'load' });
  return { page, problems };
}

const cachesNow = (page) => page.evaluate(async () => {
  const out = {};
  for (const key of await caches.keys()) {
    out[key] = (await (await caches.open(key)).keys()).map((r) => new URL(r.url).pathname.slice(1)).sort();
  }
  return out;
});

const text = (page, selector) => page.$eval(selector, (e) => (e.hidden ? '' : e.textContent));

const framesAtLeast = (page, n) => page.waitForFunction(
  (count) => Number(document.body.dataset.frames || 0) >= count, { timeout: 20000 }, n);

test('the page\'s folder holds its own files, each on the service worker\'s list', () => {
  const present = filesUnder(PAGE);
  const { files: listed } = workerList(PAGE);
  assert.deepEqual(present, [...listed, 'service-worker.js'].sort());
  for (const file of ['index.html', 'Corvantile.wasm', 'manifest.webmanifest']) assert.ok(listed.includes(file), file);
  // What else lands in the folder (a build's own files, a page file since dropped) goes.
  const stray = path.join(files, 'stray');
  fs.mkdirSync(path.join(stray, 'js'), { recursive: true });
  fs.writeFileSync(path.join(stray, 'CMakeCache.txt'), '');
  fs.writeFileSync(path.join(stray, 'js/dropped.js'), '');
  buildPageAt(stray, '1.0.0');
  assert.deepEqual(filesUnder(stray), present);
});

test('after one visit the page installs, and with the server gone it loads, plays the demo and a file', async () => {
  const site = path.join(files, 'site');
  buildPageAt(site, '1.0.0');
  const { files: listed, cache } = workerList(site);
  const server = await serve(site);
  // Not a private context of its own: browsers install no app from those.
  const context = chromium.browser.defaultBrowserContext();
  let page;
  try {
    let problems;
    ({ page, problems } = await open(`${server.url}?demo`, context));
    await page.waitForFunction(() => document.body.dataset.offline === 'ready', { timeout: 20000 });
    assert.deepEqual(await cachesNow(page), { [cache]: listed });
    const cdp = await page.createCDPSession();
    assert.deepEqual((await cdp.send('Page.getInstallabilityErrors')).installabilityErrors, []);
    assert.deepEqual((await cdp.send('Page.getAppManifest')).errors, []);
    assert.deepEqual(problems, []);

    await server.close();
    problems.length = 0;
    await page.reload({ waitUntil: 'load' });
    await framesAtLeast(page, 10);
    assert.equal(await text(page, '#error'), '');
    const silence = path.join(files, 'silence.wav');
    fs.writeFileSync(silence, wavBytes({ length: 44100 }));
    const before = Number(await page.evaluate(() => document.body.dataset.frames));
    await (await page.$('#file')).uploadFile(silence);
    await page.waitForFunction(() => document.getElementById('source').textContent === 'silence.wav', { timeout: 10000 });
    await framesAtLeast(page, before + 5);
    assert.deepEqual(problems, [], 'offline, everything came from the cache');
  } finally {
    await page?.close();
    await server.close();
  }
});

test('a page of a new version replaces the cache of the old one', async () => {
  const site = path.join(files, 'versions');
  buildPageAt(site, '1.0.0');
  const old = workerList(site);
  let server = await serve(site);
  const context = await chromium.browser.createBrowserContext();
  try {
    const { page } = await open(server.url, context);
    await page.waitForFunction(() => document.body.dataset.offline === 'ready', { timeout: 20000 });
    assert.deepEqual(Object.keys(await cachesNow(page)), [old.cache]);

    // The same address serves the next version.
    await server.close();
    buildPageAt(site, '1.0.1');
    // Newer by the clock too, as a release is: the server's Last-Modified counts whole seconds,
    // and a service worker rewritten within the second it was first served is "not modified".
    const later = new Date(Date.now() + 5000);
    fs.utimesSync(path.join(site, 'service-worker.js'), later, later);
    const next = workerList(site);
    assert.notEqual(next.cache, old.cache);
    server = await serve(site, { port: server.port });
    await page.reload({ waitUntil: 'load' });
    await page.waitForFunction((name) => caches.keys().then((keys) => keys.length === 1 && keys[0] === name),
      { timeout: 20000 }, next.cache)
      .catch(async () => assert.fail(`caches: ${JSON.stringify(Object.keys(await cachesNow(page)))}`));
    assert.deepEqual(await cachesNow(page), { [next.cache]: next.files });
    await page.waitForFunction(() => /new version of the page is installed/.test(
      document.getElementById('context-note').textContent), { timeout: 10000 });
  } finally {
    await context.close();
    await server.close();
  }
});

test('opened as a file, or over plain http from another machine, the page says what it cannot do', async () => {
  const context = await chromium.browser.createBrowserContext();
  const server = await serve(PAGE);
  try {
    const { page: fromFile } = await open(`file://${PAGE}/index.html`, context);
    assert.match(await text(fromFile, '#error'), /^Opened as a file, the page cannot run: .*python3 -m http\.server/);
    assert.equal(await fromFile.$eval('#demo', (b) => b.disabled), true);

    const { page: remote, problems } = await open(`http://${OTHER_HOST}:${server.port}/?demo`, context);
    await framesAtLeast(remote, 5);
    assert.match(await text(remote, '#context-note'),
      /^Served over plain http from page\.corvantile\.test:\d+, the page cannot install as an app, work offline, or use the microphone or a tab's sound: .*https or from localhost/);
    assert.equal(await remote.evaluate(() => navigator.serviceWorker?.controller ?? null), null);
    assert.equal(await text(remote, '#error'), '');
    await fromFile.close();
    for (const [button, line] of [['#mic', /^The microphone needs https or localhost/], ['#tab', /^Sharing a tab's sound needs https or localhost/]]) {
      await remote.click(button);
      await remote.waitForFunction(() => !document.getElementById('error').hidden, { timeout: 5000 });
      assert.match(await text(remote, '#error'), new RegExp(`${line.source}.*The demo signal \\(it loops\\) plays on\\.$`));
    }
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await server.close();
  }
});
