// The whole application in the real desktop shell, as a person uses it: the
// test build (kinetrix_testshell) under a private X server with a window
// manager, its embedded back-end on fresh data folders, and its URL launcher
// handing every address to this journey, which plays the system browser in
// Chromium. The journey clicks and types with the real mouse and keyboard
// (xdotool) and answers the native file dialogs; an agent in the page
// (page-agent.js) tells it where things are and what they show.
//
// Steps: start; sign up and sign in through the browser; create a bike from a
// template; drag a point, see the charts change, undo; save the bike to the
// private library and to a file; close and start again, and find the bike
// open in a window of the size it was left at; process a generated recording
// on the data-logger page with the bike's travel map, select a range and
// export the CSV; add a ride with GPS and find its route drawn on the map
// (tiny tile archives in the back-end's data folder); approve
// kinetrix-assistant and let it change the bike; put the unsaved bike on a
// new flip chip "Low", find that Close asks first, close the window and find
// the bike back on "Low" with its unsaved changes; sign out.
//
// Every step leaves a screenshot of the screen in OUTPUT_FOLDER; a few are
// compared with the kept pictures in tests/smoke/kept/ (a small share of
// pixels may differ). To take new kept pictures on purpose, after a change
// of the page's look, run the journey with KINETRIX_UPDATE_KEPT=1 and commit
// the pictures it wrote (it also takes docs/screenshot.png, the README's
// picture). A failing step prints its name, the last screenshot,
// the page's console and the back-end's log.
//
// It also prints start-up and memory figures (make bench shows them): process
// start to the first usable page, and the resident and proportional memory of
// the shell (with the back-end it runs inside), its web process and its network
// process after the journey.
//
//   node tests/smoke/desktop-journey.mjs NATIVE_BUILD_DIR OUTPUT_FOLDER
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { answerDialog, DesktopHarness, listenAsUrlLauncher, queue, sleep } from '../../src/tests/desktop_harness.mjs';
import { encodePng, screenshotDisplay } from '../../src/tests/screenshot.mjs';
import { writeMapFixtures } from '../support/map-archives.mjs';
import { comparePictures, readPng, windowAtHalfSize } from './pictures.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [nativeDir, outputArg] = process.argv.slice(2);
if (!nativeDir || !outputArg) throw new Error('usage: desktop-journey.mjs NATIVE_BUILD_DIR OUTPUT_FOLDER');
const native = resolve(nativeDir);
const output = resolve(outputArg);
const app = join(native, 'src/kinetrix_testshell');
const sondrel = join(native, 'sondrel/sondrel');
const assistantBin = join(native, 'backend/relay/kinetrix-assistant');
for (const program of [app, sondrel, assistantBin]) if (!existsSync(program)) throw new Error(`${program} is not built: run make native`);
mkdirSync(output, { recursive: true });
for (const old of readdirSync(output)) if (old.endsWith('.png')) rmSync(join(output, old));

const KEPT = join(here, 'kept');
// The README's picture of the application, taken by the journey.
const README_PICTURE = join(here, '../../docs/screenshot.png');
const UPDATE_KEPT = process.env.KINETRIX_UPDATE_KEPT === '1';
// The data folders are fresh on every run, so a fixed account is the run's own.
const EMAIL = 'smoke.rider@example.org';
const PASSWORD = 'a good password';
const BIKE = { brand: 'Smoke', modelName: 'Ridge' };

const harness = new DesktopHarness('kinetrix-smoke-');
const { work } = harness;
const bikeFile = join(work, 'smoke-ridge.tarvo');
const recording = join(work, 'ride.csv');
const csvFile = join(work, 'ride-processed.csv');
const RECORDING_ROWS = 5000;
execFileSync(sondrel, ['generate', 'v5', recording, '--rows', String(RECORDING_ROWS), '--rate', '500', '--seed', '7', '--first-sample', '30000']);
// The generated recording's GPS track is a metre long far out at sea: the map
// step opens a ride round a hill instead, with tiny tile archives of that
// place in the embedded back-end's data folder (made as the back-end makes it).
const backendData = join(work, 'data', 'kinetrix', 'backend');
const rides = join(work, 'rides');
mkdirSync(backendData, { recursive: true, mode: 0o700 });
writeMapFixtures(backendData, rides);
const gpsRide = join(rides, 'ride.csv');

// --- The page's agent: hello on every load, then commands and answers --------

const loads = queue('the page to load', 90_000);
let currentLoad = null;
let poller = null;
const commands = [];
const waitingAnswers = new Map();
let nextId = 1;

const agentServer = createServer((request, response) => {
  let body = '';
  request.on('data', (d) => (body += d));
  request.on('end', () => {
    const answer = (value) => {
      if (response.writableEnded) return;
      response.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
      response.end(JSON.stringify(value ?? {}));
    };
    if (request.method === 'OPTIONS') return answer({});
    let message;
    try {
      message = JSON.parse(body || '{}');
    } catch {
      return answer({});
    }
    if (request.url === '/hello') {
      currentLoad = message.load;
      if (poller) poller.answer({}), (poller = null);
      loads.push({ ...message, seenAt: Date.now() });
      return answer({});
    }
    if (request.url === '/answer') {
      waitingAnswers.get(message.id)?.(message);
      return answer({});
    }
    if (request.url === '/next') {
      if (message.load !== currentLoad) return answer({});
      if (commands.length) return answer(commands.shift());
      const entry = { answer };
      poller = entry;
      // A long poll ends quietly now and then, so no connection goes stale.
      setTimeout(() => poller === entry && (answer({}), (poller = null)), 20_000);
      response.on('close', () => poller === entry && (poller = null));
      return undefined;
    }
    return answer({});
  });
});
await new Promise((ready) => agentServer.listen(0, '127.0.0.1', ready));
const agentFile = join(work, 'page-agent.js');
writeFileSync(agentFile, readFileSync(join(here, 'page-agent.js'), 'utf8').replaceAll('__JOURNEY__', `http://127.0.0.1:${agentServer.address().port}/`));

/** Asks the page's agent; answers its value or throws its error. */
function ask(op, args = {}, timeoutMs = 40_000) {
  const id = nextId++;
  // Names may be patterns: they travel as their source and flags.
  const command = { id, op, args: JSON.parse(JSON.stringify(args, (_, v) => (v instanceof RegExp ? { source: v.source, flags: v.flags } : v))) };
  return new Promise((resolveAnswer, reject) => {
    const timer = setTimeout(() => {
      waitingAnswers.delete(id);
      reject(new Error(`the page did not answer ${op} ${JSON.stringify(args)} within ${timeoutMs} ms`));
    }, timeoutMs);
    waitingAnswers.set(id, (message) => {
      clearTimeout(timer);
      waitingAnswers.delete(id);
      if (message.ok) resolveAnswer(message.value);
      else reject(new Error(`${op} ${JSON.stringify(args)}: ${message.error}`));
    });
    if (poller) {
      const p = poller;
      poller = null;
      p.answer(command);
    } else commands.push(command);
  });
}

// --- The screen, the real mouse and keyboard -----------------------------------

const display = await harness.startX();
const xenv = { ...process.env, DISPLAY: display };
const xdotool = (...args) => execFileSync('xdotool', args.map(String), { env: xenv, stdio: ['ignore', 'pipe', 'pipe'] }).toString();
let offset = null;
let shotCount = 0;
let lastShot = '(none yet)';

async function shot(name) {
  // The pointer leaves the window, so no hover state or tooltip is in the picture.
  xdotool('mousemove', '--sync', 2, 2);
  await sleep(400);
  shotCount++;
  lastShot = join(output, `${String(shotCount).padStart(2, '0')}-${name}.png`);
  screenshotDisplay(display, lastShot);
  return lastShot;
}

/**
 * Takes a screenshot and compares it with its kept picture (or keeps it, on
 * purpose). A page still settling (a dialog fading out, a chart drawing) gets
 * two more looks a second apart before the difference counts.
 */
async function shotComparedWithKept(name) {
  const kept = join(KEPT, `${name}.png`);
  await ask('gone', { spec: { css: '.modal-mask' } });
  await shot(name);
  if (UPDATE_KEPT) {
    mkdirSync(KEPT, { recursive: true });
    copyFileSync(lastShot, kept);
    console.log(`kept picture updated: ${kept}`);
    return;
  }
  assert.ok(existsSync(kept), `there is no kept picture ${kept}: KINETRIX_UPDATE_KEPT=1 takes it`);
  let result = comparePictures(kept, lastShot);
  for (let look = 0; look < 2 && !result.same; look++) {
    await sleep(1000);
    screenshotDisplay(display, lastShot);
    result = comparePictures(kept, lastShot);
  }
  assert.ok(result.same, `${lastShot} differs from the kept picture ${kept}: ${result.reason} ` +
    '(KINETRIX_UPDATE_KEPT=1 takes new kept pictures when the change is meant)');
}

/** The window of the last screenshot at half size, for the README; kept on purpose only, as the kept pictures are. */
function pictureForReadme() {
  const picture = windowAtHalfSize(readPng(lastShot));
  const file = UPDATE_KEPT ? README_PICTURE : join(output, 'readme-picture.png');
  writeFileSync(file, encodePng(picture.width, picture.height, picture.rgb));
}

const windowId = () => xdotool('search', '--onlyvisible', '--name', '^Kinetrix$').trim().split('\n')[0];
/** The application window's {x, y, width, height} on the screen. */
function windowGeometry() {
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', windowId()).trim().split('\n').map((l) => l.split('=')));
  return { x: Number(g.X), y: Number(g.Y), width: Number(g.WIDTH), height: Number(g.HEIGHT) };
}

/**
 * Where client pixels of the page are on the screen: the page forgets the last
 * pointer position it saw, the pointer is moved into the window, and the page
 * reports that move. (A position seen before, say before the window was
 * resized, would give an offset that is off by the resize.)
 */
async function calibrate() {
  const geometry = windowGeometry();
  const at = { x: geometry.x + Math.round(geometry.width / 2), y: geometry.y + Math.round(geometry.height / 2) };
  for (let i = 0; i < 20; i++) {
    const x = at.x + (i % 2);
    await ask('forgetMouse');
    xdotool('mousemove', '--sync', x, at.y);
    const end = Date.now() + 2_000;
    while (Date.now() < end) {
      const { mouse } = await ask('state');
      if (mouse) {
        offset = { x: x - mouse.clientX, y: at.y - mouse.clientY };
        return;
      }
      await sleep(50);
    }
  }
  throw new Error('the page never saw the pointer move into the window');
}

const screen = (p) => ({ x: Math.round(p.x + offset.x), y: Math.round(p.y + offset.y) });
/** The screen rectangle of an element the agent placed (its centre and size). */
const screenBox = (b) => {
  const c = screen(b);
  return { left: Math.round(c.x - b.width / 2), top: Math.round(c.y - b.height / 2), width: Math.round(b.width), height: Math.round(b.height) };
};

// The route's selection colour on the map.
const ROUTE_SELECTION = [0x72, 0x07, 0x93];

/** Pixels of a picture's rectangle within `tolerance` (summed over the channels) of a colour. */
function pixelsNear({ width, height, rgb }, { left, top, width: w, height: h }, [r, g, b], tolerance = 40) {
  let n = 0;
  for (let y = Math.max(0, top); y < Math.min(height, top + h); y++) {
    for (let x = Math.max(0, left); x < Math.min(width, left + w); x++) {
      const o = (y * width + x) * 3;
      if (Math.abs(rgb[o] - r) + Math.abs(rgb[o + 1] - g) + Math.abs(rgb[o + 2] - b) <= tolerance) n++;
    }
  }
  return n;
}

// The last click: what it aimed at, in the page's pixels (for the failure report).
let lastClick = null;

async function click(spec, timeoutMs) {
  // Dialogs and menus animate in: the element is pressed once it stands still.
  let before = await ask('where', { spec, timeoutMs });
  for (let i = 0; i < 30; i++) {
    await sleep(120);
    const now = await ask('where', { spec, timeoutMs });
    const still = now.x === before.x && now.y === before.y && now.width === before.width;
    before = now;
    if (still) break;
  }
  const at = screen(before);
  lastClick = { spec, x: before.x, y: before.y, screen: at };
  xdotool('mousemove', '--sync', at.x, at.y);
  await sleep(60);
  xdotool('click', '1');
  await sleep(150);
}

async function drag(from, to, steps = 10) {
  const a = screen(from);
  const b = screen(to);
  xdotool('mousemove', '--sync', a.x, a.y);
  await sleep(100);
  xdotool('mousedown', '1');
  for (let i = 1; i <= steps; i++) {
    xdotool('mousemove', '--sync', Math.round(a.x + ((b.x - a.x) * i) / steps), Math.round(a.y + ((b.y - a.y) * i) / steps));
    await sleep(30);
  }
  xdotool('mouseup', '1');
  await sleep(200);
}

/**
 * Picks an option of a select button: the button is clicked, the option is
 * pressed from the page, since the list scrolls to its chosen row while it opens.
 */
async function choose(select, option) {
  await click(select);
  await ask('press', { spec: { css: '[role="option"]', name: option } });
  await until(`${option} chosen`, () => ask('read', { spec: select }), (t) => t.includes(option));
}

async function typeInto(spec, text) {
  await click(spec);
  xdotool('key', 'ctrl+a');
  xdotool('type', '--delay', '15', text);
  // The keys reach the page after xdotool returns: wait for them before moving on.
  await until(`${JSON.stringify(text)} typed`, () => ask('read', { spec }), (v) => v === text);
}

const key = (combo) => xdotool('key', combo);
const button = (name, within) => ({ css: 'button, [role="button"]', name, ...(within ? { within } : {}) });
const dialog = (name) => ({ css: '[role="dialog"]', name });
const menuItem = (name) => ({ css: '[role="menuitem"]', name });
// The "*" of a bike tab whose bike has unsaved changes.
const unsavedMark = { css: '.bike-tab .bike-tab__unsaved' };
// The Geometry tab's reach field, and the reach the assistant set.
const reach = { css: '.tab-geometry [data-row="reach"] input' };
let assistantReach = null;
const field = (name, within) => ({ css: 'input, textarea', name, ...(within ? { within } : {}) });

/** Polls the page until `read` answers something `accept` takes. */
async function until(what, read, accept, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  let last;
  for (;;) {
    last = await read();
    if (accept(last)) return last;
    if (Date.now() > end) throw new Error(`waited ${timeoutMs} ms for ${what}; last seen ${JSON.stringify(last)}`);
    await sleep(150);
  }
}

// --- The application ----------------------------------------------------------

const { launched, server: launcher } = await listenAsUrlLauncher(join(work, 'launcher.sock'));
const appLines = [];
const figures = [];
let running = null;

async function startApp(label) {
  const env = harness.env({
    DISPLAY: display,
    KINETRIX_TEST_SCRIPT: agentFile,
    KINETRIX_TEST_LAUNCHER_SOCKET: join(work, 'launcher.sock'),
    GSETTINGS_BACKEND: 'memory',
  });
  const started = Date.now();
  const ended = harness.run(app, [], env, { timeoutMs: 600_000, onLine: (line) => appLines.push(line) });
  const child = harness.children.at(-1);
  const hello = await loads.next();
  figures.push(`${label}: process start to first usable page ("${hello.path}"): ${hello.seenAt - started} ms`);
  running = { ended, child, label };
  await calibrate();
  return hello;
}

async function closeApp() {
  await harness.closeWindow(display);
  const result = await running.ended;
  assert.equal(result.code, 0, `${running.label}: closing the window ends the application with code 0`);
  running = null;
}

/** Resident and proportional memory of the application's processes, in MiB. */
function memoryFigures(pid) {
  const read = (p) => {
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      const kb = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(rollup)?.[1] ?? NaN);
      return { rss: kb('Rss') / 1024, pss: kb('Pss') / 1024 };
    } catch {
      return null;
    }
  };
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      parents.set(Number(entry), { ppid: Number(stat.slice(close + 2).split(' ')[1]), name: stat.slice(stat.indexOf('(') + 1, close) });
    } catch {
      // the process ended meanwhile
    }
  }
  const descends = (p) => {
    for (let q = p, i = 0; q > 1 && i < 20; q = parents.get(q)?.ppid ?? 0, i++) if (q === pid) return true;
    return false;
  };
  const lines = [];
  const self = read(pid);
  if (self) lines.push(`memory of the shell with its back-end (pid ${pid}): RSS ${self.rss.toFixed(1)} MiB, PSS ${self.pss.toFixed(1)} MiB`);
  for (const [p, { name }] of parents) {
    if (p === pid || !descends(p) || !/WebKit/i.test(name)) continue;
    const m = read(p);
    if (m) lines.push(`memory of ${name} (pid ${p}): RSS ${m.rss.toFixed(1)} MiB, PSS ${m.pss.toFixed(1)} MiB`);
  }
  return lines;
}

// --- Failure output -------------------------------------------------------------

let currentStep = '';
async function step(name, body) {
  currentStep = name;
  console.log(`step: ${name}`);
  await body();
}

async function report(error) {
  const backend = appLines.filter((l) => l.startsWith('Kinetrix back-end: '));
  const consoleLines = appLines.filter((l) => /^CONSOLE /.test(l) || l.includes('CONSOLE'));
  const other = appLines.filter((l) => !backend.includes(l) && !consoleLines.includes(l));
  let failedShot = '';
  try {
    failedShot = join(output, `failed-${currentStep.replace(/\W+/g, '-')}.png`);
    screenshotDisplay(display, failedShot);
  } catch {
    failedShot = '(could not be taken)';
  }
  console.error(`\nFAILED at step: ${currentStep}\n${error?.stack ?? error}\n`);
  if (lastClick) {
    // What lay under the last click, and what the page makes of the pointer now.
    const seen = await Promise.all([ask('hit', { x: lastClick.x, y: lastClick.y }, 5_000), ask('state', {}, 5_000)].map((p) => p.catch((e) => String(e))));
    console.error(`the last click aimed at ${JSON.stringify(lastClick)}; the page has there ${JSON.stringify(seen[0])}; its last pointer position ${JSON.stringify(seen[1]?.mouse)}\n`);
  }
  console.error(`last screenshot: ${lastShot}\nscreen at the failure: ${failedShot}\n`);
  console.error(`--- the page's console (last 60 lines)\n${consoleLines.slice(-60).join('\n')}\n`);
  console.error(`--- the back-end's log (last 60 lines)\n${backend.slice(-60).join('\n')}\n`);
  console.error(`--- the shell's other output (last 30 lines)\n${other.slice(-30).join('\n')}\n`);
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'],
});
const browserContext = await browser.newContext({ viewport: { width: 1100, height: 900 } });
let exitCode = 0;

try {
  await step('start', async () => {
    const hello = await startApp('first start (fresh data folders)');
    assert.equal(hello.path, '/login', 'a fresh application starts on "/login"');
    await ask('where', { spec: button('Login') });
    await shotComparedWithKept('login');
  });

  await step('sign up and sign in through the browser', async () => {
    await click(button('Login'));
    const address = await launched.next();
    assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/auth\/desktop\?port=\d+&state=[0-9a-f-]{36}$/);
    const page = await browserContext.newPage();
    const timeout = { timeout: 20_000 };
    await page.goto(address);
    await page.getByRole('button', { name: 'Create an account' }).click(timeout);
    await page.getByLabel('Email').fill(EMAIL, timeout);
    await page.getByLabel('Password').fill(PASSWORD, timeout);
    await page.getByLabel('Name').fill('Smoke Rider', timeout);
    await page.getByRole('button', { name: 'Create Account' }).click(timeout);
    const welcome = page.getByRole('region', { name: 'Outbox' }).getByRole('listitem').filter({ hasText: 'Welcome to Kinetrix' });
    await welcome.waitFor(timeout);
    const code = /\b(\d{6})\b/.exec(await welcome.textContent())?.[1];
    assert.ok(code, 'the outbox shows the welcome mail with its code');
    await page.getByLabel('Verification code').fill(code, timeout);
    await page.getByRole('button', { name: 'Continue' }).click(timeout);
    await page.getByRole('heading', { name: 'Authenticate App' }).waitFor(timeout);
    await page.getByRole('button', { name: 'Continue' }).click(timeout);
    await page.getByRole('heading', { name: 'You are signed in' }).waitFor(timeout);
    await page.screenshot({ path: join(output, 'browser-signed-in.png') });
    await page.close();
    await ask('text', { text: `Signed in as ${EMAIL}` });
    await ask('path', { path: '/main' });
    await shot('signed-in');
  });

  await step('create a bike from a template', async () => {
    await click(button('Load/Create Bike'));
    await click(button('Create New', dialog('Load Bike')));
    const create = dialog('Create New Bike');
    await typeInto(field('Brand:', create), BIKE.brand);
    await typeInto(field('Model Name:', create), BIKE.modelName);
    await choose(button(/^Layout:/, create), 'Six Bar Rocker');
    await click(button('Create', create));
    await ask('gone', { spec: create });
    await until('the bike drawn on the canvas', () => ask('point', { point: 2 }), (p) => p !== null);
    // The sign-in toast is gone before the picture is compared.
    await ask('gone', { spec: { css: '.app-toast' } });
    await ask('gone', { spec: { css: '.app-toast' } });
    await shotComparedWithKept('bike-created');
  });

  await step('drag a point, see the charts change, undo', async () => {
    const chart = { css: '.editor__charts canvas[role="img"]' };
    let settled = await ask('canvas', { spec: chart });
    await until('the charts to settle', async () => {
      const now = await ask('canvas', { spec: chart });
      const same = now === settled;
      settled = now;
      return same;
    }, Boolean);
    const start = await ask('point', { point: 2 });
    await drag(start, { x: start.x + 30, y: start.y - 20 });
    await until('the charts to change', () => ask('canvas', { spec: chart }), (h) => h !== settled);
    const moved = await ask('point', { point: 2 });
    assert.ok(moved.x > start.x + 10, `the point follows the drag: ${JSON.stringify({ start, moved })}`);
    await until('the bike marked unsaved', () => ask('count', { spec: unsavedMark }), (n) => n === 1);
    await shot('point-dragged');
    key('ctrl+z');
    await until('the point back in place', () => ask('point', { point: 2 }), (p) => p.x === start.x && p.y === start.y);
    await until('the charts as they were', () => ask('canvas', { spec: chart }), (h) => h === settled);
    await shot('drag-undone');
    pictureForReadme();
  });

  await step('save to the private library and to a file', async () => {
    key('ctrl+s');
    const prompt = dialog('Save bike');
    await ask('where', { spec: prompt });
    await click(button('Save New', prompt));
    await ask('text', { text: 'Bike saved.' });
    await until('the saved bike unmarked', () => ask('count', { spec: unsavedMark }), (n) => n === 0);
    await click({ css: '[role="tab"]', name: 'Layout' });
    if ((await ask('count', { spec: button('Download Bike File') })) === 0) await click(button('Access Controls and Export'));
    answerDialog(display, 'Save File', ['key', 'ctrl+a'], ['type', '--delay', '15', bikeFile], ['key', 'Return']);
    await click(button('Download Bike File'));
    await until('the bike file written', async () => existsSync(bikeFile), Boolean, 30_000);
    await sleep(300);
    const saved = JSON.parse(readFileSync(bikeFile, 'utf8'));
    assert.equal(saved.brand, BIKE.brand);
    assert.equal(saved.modelName, BIKE.modelName);
    await shot('bike-saved');
  });

  await step('close and start again: the bike reopens, the window at the size it was left at', async () => {
    // The user makes the window a little smaller before closing it; the
    // shell keeps the size inside the window's own title bar and borders.
    const stateFile = join(work, 'config', 'kinetrix', 'window.ini');
    const keptWidth = () => Number(/^width=(\d+)$/m.exec(existsSync(stateFile) ? readFileSync(stateFile, 'utf8') : '')?.[1]);
    const before = windowGeometry();
    const widthBefore = keptWidth();
    const smaller = { width: before.width - 80, height: before.height - 60 };
    xdotool('windowsize', windowId(), smaller.width, smaller.height);
    await until('the smaller window kept', async () => keptWidth(), (width) => width === widthBefore - 80);
    await closeApp();
    const hello = await startApp('second start (signed in, one bike open)');
    assert.equal(hello.path, '/main', 'after a restart the application is still signed in');
    const reopened = windowGeometry();
    assert.deepEqual({ width: reopened.width, height: reopened.height }, smaller, 'the window opens at the size it was left at');
    // Back to the journey's size for the steps after this one.
    xdotool('windowsize', windowId(), before.width, before.height);
    await until('the window at its earlier size', async () => windowGeometry(), (g) => g.width === before.width && g.height === before.height);
    await calibrate();
    await until('the bike tab', () => ask('count', { spec: { css: '.bike-tab' } }), (n) => n === 1);
    const tab = await ask('read', { spec: { css: '.bike-tab' } });
    assert.match(tab, new RegExp(BIKE.modelName));
    assert.equal(await ask('count', { spec: unsavedMark }), 0, 'the reopened bike is saved');
    await shot('restarted');
  });

  await step('process a recording with the bike\'s travel map, select a range, export the CSV', async () => {
    await click(button('Open app menu'));
    await click(menuItem('DAQ'));
    await ask('path', { path: '/daq' });
    answerDialog(display, 'Select|Open|Upload', ['key', 'ctrl+l'], ['type', '--delay', '15', recording], ['key', 'Return']);
    await click(button('Add recordings'));
    const overview = { css: 'canvas[role="img"]', name: /^Recording overview\. / };
    await ask('where', { spec: overview, timeoutMs: 30_000 });

    await click({ css: '[role="tab"]', name: 'Config' });
    await click(button('Load leverage from a bike or file'));
    await choose(button(/^Database:/), 'Private');
    await typeInto({ css: 'input', name: 'Search bikes' }, BIKE.modelName);
    await click(button(new RegExp(`${BIKE.brand}.*${BIKE.modelName}`)));
    await until('the bike as the travel map', () => ask('read', { spec: { css: '[data-testid="leverage-source"]' } }), (t) => t.includes(BIKE.modelName));
    await ask('where', { spec: { css: '[role="img"]', name: 'Shock leverage against rear wheel travel' } });

    await click({ css: '[role="listbox"][aria-label="Dashboard picker"] [role="option"]', name: 'Suspension Analysis' });
    const strokes = { css: '.summary-body section[aria-label="Front"] .row dd' };
    const whole = await until('the front strokes', () => ask('read', { spec: strokes }), (t) => /^\d+/.test(t));
    const box = await ask('where', { spec: overview });
    const y = box.y;
    await drag({ x: box.x - box.width * 0.2, y }, { x: box.x - box.width * 0.05, y }, 5);
    await until('the strokes of the range', () => ask('read', { spec: strokes }), (t) => t !== whole);
    await shot('recording-range');

    await click(button('Recording menu'));
    answerDialog(display, 'Save File', ['key', 'ctrl+a'], ['type', '--delay', '15', csvFile], ['key', 'Return']);
    await click(menuItem('Download CSV'));
    await until('the CSV written', async () => existsSync(csvFile) && readFileSync(csvFile, 'utf8').endsWith('\r\n'), Boolean, 30_000);
    const lines = readFileSync(csvFile, 'utf8').split('\r\n');
    assert.match(lines[0], /^Time \(s\),/);
    assert.equal(lines.length, RECORDING_ROWS + 2, 'a header, a row for each sample and the final line end');
  });

  await step('add a ride with GPS: its route is drawn on the map', async () => {
    await click(button('Recording menu'));
    answerDialog(display, 'Select|Open|Upload', ['key', 'ctrl+l'], ['type', '--delay', '15', gpsRide], ['key', 'Return']);
    await click(menuItem('Add recordings'));
    const map = { css: '[role="region"]', name: 'Map of the recorded GPS route' };
    const webgl = 'This browser cannot show maps (WebGL is unavailable)';
    // The route is drawn in the selection colour while the whole ride is selected.
    const routePixels = async () => {
      const box = await ask('where', { spec: map });
      screenshotDisplay(display, probe);
      return pixelsNear(readPng(probe), screenBox(box), ROUTE_SELECTION);
    };
    const probe = join(work, 'map-probe.png');
    xdotool('mousemove', '--sync', 2, 2);
    const seen = await until('the ride\'s route on the map (or the WebGL message)', async () => {
      if ((await ask('count', { spec: { css: '.map-pane [role="status"]', name: webgl } })) > 0) return 'webgl';
      return (await ask('count', { spec: map })) > 0 && (await routePixels()) > 200;
    }, Boolean, 40_000);
    await shot('route-map');
    assert.notEqual(seen, 'webgl', `the map pane says "${webgl}" in the shell (${lastShot})`);
    const drawn = pixelsNear(readPng(lastShot), screenBox(await ask('where', { spec: map })), ROUTE_SELECTION);
    assert.ok(drawn > 200, `the route is drawn inside the map (${drawn} pixels in ${lastShot})`);
    assert.equal(await ask('count', { spec: { css: '.map-pane [role="status"]' } }), 0, 'the map pane shows no message over the map');
  });

  await step('an approved assistant changes the bike', async () => {
    await click(button('Open app menu'));
    await click(menuItem('Kinetrix'));
    await ask('path', { path: '/main' });
    await click(button('Open app menu'));
    await click(menuItem('Agent Access'));
    const modal = dialog('Agent Access');
    await click({ css: '[role="switch"]', name: 'Agent Access', within: modal });
    await ask('text', { text: 'Connected. AI apps can reach this app while it is open.' });
    key('Escape');

    const grantFile = join(work, 'grant.json');
    const dataDir = join(work, 'data', 'kinetrix', 'backend');
    const assistant = (args) => new Promise((resolveRun) => {
      const child = spawn(assistantBin, ['--data-dir', dataDir, '--grant-file', grantFile, ...args], { env: harness.env() });
      harness.children.push(child);
      let out = '';
      let err = '';
      child.stdout.on('data', (d) => (out += d));
      child.stderr.on('data', (d) => (err += d));
      child.on('close', (code) => resolveRun({ code, out, err }));
    });
    let connectOut = '';
    const connect = new Promise((resolveRun) => {
      const child = spawn(assistantBin, ['--data-dir', dataDir, '--grant-file', grantFile, 'connect', '--no-browser', '--name', 'Smoke assistant'], { env: harness.env() });
      harness.children.push(child);
      let err = '';
      child.stdout.on('data', (d) => (connectOut += d));
      child.stderr.on('data', (d) => (err += d));
      child.on('close', (code) => resolveRun({ code, err }));
    });
    const address = await until('the approval address', async () => /http:\S+\/oauth\/authorize\?\S+/.exec(connectOut)?.[0], Boolean);
    const page = await browserContext.newPage();
    await page.goto(address);
    const approve = page.getByRole('button', { name: 'Approve' });
    await approve.or(page.getByLabel('Email')).first().waitFor({ timeout: 20_000 });
    if (!(await approve.isVisible())) {
      await page.getByLabel('Email').fill(EMAIL);
      await page.getByLabel('Password').fill(PASSWORD);
      await page.getByRole('button', { name: 'Sign In' }).click();
    }
    await approve.click({ timeout: 20_000 });
    const connected = await connect;
    assert.equal(connected.code, 0, `kinetrix-assistant connects once approved: ${connected.err}`);
    await page.screenshot({ path: join(output, 'browser-assistant-approved.png') });
    await page.close();

    const call = async (tool, args) => {
      const run = await assistant(['call', tool, JSON.stringify(args)]);
      assert.notEqual(run.out, '', `${tool} answered nothing: ${run.err}`);
      return JSON.parse(run.out);
    };
    const listed = await call('list_bikes', {});
    assert.equal(listed.ok, true, JSON.stringify(listed));
    const handle = listed.result.bikes[0].handle;
    await click({ css: '[role="tab"]', name: 'Geometry' });
    const target = Number(await ask('read', { spec: reach })) + 15;
    assistantReach = String(target);
    const edited = await call('edit_bike', { bike: handle, ops: [{ op: 'setGeo', field: 'reach', size: 0, value: target }] });
    assert.equal(edited.ok, true, JSON.stringify(edited));
    await until('the new reach on the Geometry tab', () => ask('read', { spec: reach }), (v) => v === String(target));
    await until('the changed bike marked unsaved', () => ask('count', { spec: unsavedMark }), (n) => n === 1);
    await shot('assistant-edit');
  });

  await step('an unsaved bike on flip chip "Low": Close asks first, a restart brings it back as it was', async () => {
    await click({ css: '[role="tab"]', name: 'Modify' });
    await click(button('Create new config'));
    const chosenChip = { css: '[role="listbox"][aria-label="Configurations"] [role="option"][aria-selected="true"]' };
    await until('the new chip chosen', () => ask('read', { spec: chosenChip }), (t) => t !== 'Default');
    await typeInto(field('Chip Name'), 'Low');
    key('Return');
    await until('the chip named "Low"', () => ask('read', { spec: chosenChip }), (t) => t === 'Low');

    // Closing the bike asks first; Cancel keeps it open and unsaved.
    await click(button('Bike options'));
    await click(button('Close bike'));
    const question = { css: '[role="alertdialog"]', name: 'Close bike' };
    await ask('text', { text: 'This bike has unsaved changes. Save them before closing?' });
    await shot('close-asks');
    await click(button('Cancel', question));
    await ask('gone', { spec: question });
    assert.equal(await ask('count', { spec: { css: '.bike-tab' } }), 1, 'Cancel keeps the bike open');
    assert.equal(await ask('count', { spec: unsavedMark }), 1, 'and unsaved');

    // Closing the window keeps the unsaved bike; the next start reopens it and says so.
    await closeApp();
    const hello = await startApp('third start (an unsaved bike open)');
    assert.equal(hello.path, '/main');
    await ask('text', { text: 'A bike with unsaved changes was kept from your last session and is open again.' });
    await until('the kept bike', () => ask('count', { spec: { css: '.bike-tab' } }), (n) => n === 1);
    assert.equal(await ask('count', { spec: unsavedMark }), 1, 'the kept bike is still marked unsaved');
    await click({ css: '[role="tab"]', name: 'Modify' });
    await until('the kept bike on chip "Low"', () => ask('read', { spec: chosenChip }), (t) => t === 'Low');
    await click({ css: '[role="tab"]', name: 'Geometry' });
    assert.equal(await ask('read', { spec: reach }), assistantReach, 'the assistant\'s unsaved edit is kept');
    await shot('unsaved-bike-restarted');
  });

  await step('sign out', async () => {
    figures.push(...memoryFigures(running.child.pid).map((l) => `after the journey, ${l}`));
    await click(button('Open app menu'));
    await click({ css: '[data-action="auth:logout"]' });
    // The assistant's edit is unsaved: signing out asks first and keeps the bike for the next sign-in.
    await click(button('Keep and sign out'));
    // Signing out reloads the page.
    const hello = await loads.next();
    assert.equal(hello.path, '/login', 'signing out returns to "/login"');
    await ask('where', { spec: button('Login') });
    await shot('signed-out');
    await closeApp();
  });

  for (const line of figures) console.log(`figure: ${line}`);
  console.log(`ok - the whole application in the desktop shell; screenshots in ${output}`);
} catch (error) {
  await report(error);
  exitCode = 1;
} finally {
  await browser.close();
  launcher.close();
  agentServer.close();
}
process.exit(exitCode);
