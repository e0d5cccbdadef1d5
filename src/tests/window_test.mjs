// Start-up and window tests of the desktop shell, run against the test build
// of the application (kinetrix_testshell) on a private X server.
//
//   node window_test.mjs PATH_TO_kinetrix_testshell
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { DesktopHarness, until } from './desktop_harness.mjs';

const app = process.argv[2];
if (!app) throw new Error('usage: window_test.mjs PATH_TO_APP');

const harness = new DesktopHarness('kinetrix-window-');
const { work } = harness;
const run = (...a) => harness.run(...a);
const baseEnv = (extra) => harness.env(extra);
const startX = () => harness.startX();
const closeWindow = (display) => harness.closeWindow(display);

// The probe runs inside the page, on the application's own origin, and reports
// one line on the console.
function probeScript(mode, port) {
  return `
(async () => {
  const report = {};
  const step = async (name, fn) => { try { report[name] = await fn(); } catch (e) { report[name] = 'error: ' + e; } };
  const idb = () => new Promise((resolve, reject) => {
    const open = indexedDB.open('kinetrix-probe', 1);
    open.onupgradeneeded = () => open.result.createObjectStore('kv');
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  const idbDo = (db, mode, fn) => new Promise((resolve, reject) => {
    const tx = db.transaction('kv', mode);
    const req = fn(tx.objectStore('kv'));
    tx.oncomplete = () => resolve(req.result);
    tx.onerror = () => reject(tx.error);
  });
  // The page mounts in its own time on a busy machine; the run's time-out bounds the wait.
  while (!document.querySelector('#app *')) await new Promise((r) => setTimeout(r, 100));
  report.origin = location.origin;
  report.secure = window.isSecureContext;
  report.title = document.querySelector('#app *') ? document.title : null;
  report.solverWarning = document.body.textContent.includes('could not start');
  report.bluetooth = { api: typeof navigator.bluetooth, chromeAgent: /Chrome|Chromium/.test(navigator.userAgent) };
  await step('dynamicImport', async () => {
    const entry = document.querySelector('script[type=module]').src;
    const m = await import(entry);
    return typeof m === 'object';
  });
  await step('moduleWorker', () => new Promise((resolve, reject) => {
    const dep = URL.createObjectURL(new Blob(['export const six = 6;'], { type: 'text/javascript' }));
    const src = 'import { six } from "' + dep + '"; postMessage(six * 7);';
    const w = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })), { type: 'module' });
    w.onmessage = (e) => resolve(e.data);
    w.onerror = (e) => reject(e.message);
    setTimeout(() => reject('timeout'), 5000);
  }));
  await step('wasm', async () => {
    // The smallest valid module: magic and version.
    const bytes = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0]);
    return (await WebAssembly.instantiate(bytes)).instance instanceof WebAssembly.Instance;
  });
  await step('fetch', async () => (await (await fetch('http://127.0.0.1:${port}/ping')).text()));
  if (${JSON.stringify(mode)} === 'write') {
    await step('storage', async () => {
      localStorage.setItem('kinetrix-probe', 'kept');
      const db = await idb();
      await idbDo(db, 'readwrite', (s) => s.put('kept', 'probe'));
      db.close();
      return 'written';
    });
  } else {
    await step('storage', async () => {
      const db = await idb();
      const v = await idbDo(db, 'readonly', (s) => s.get('probe'));
      db.close();
      return { local: localStorage.getItem('kinetrix-probe'), indexed: v };
    });
  }
  console.log('KINETRIX-PROBE ' + JSON.stringify(report));
})();
`;
}

async function startupFailures() {
  // A failing start-up routine: exit 101, one line on standard error, no window.
  const failed = await run(app, [], baseEnv({ KINETRIX_FAIL_CONTEXT: '1', DISPLAY: ':0' }));
  assert.equal(failed.code, 101, 'failing context exits with 101');
  const lines = failed.stderr.split('\n').filter((l) => l.length > 0);
  assert.deepEqual(lines, ['Kinetrix: creating the generated application context failed']);
  assert.ok(failed.stderr.endsWith('\n'));

  // No display to open: exit 101 with one line.
  const env = baseEnv();
  delete env.DISPLAY;
  const nodisplay = await run(app, [], env);
  assert.equal(nodisplay.code, 101, 'no display exits with 101');
  const errLines = nodisplay.stderr.split('\n').filter((l) => l.length > 0);
  assert.equal(errLines.length, 1, `one line on standard error, got: ${nodisplay.stderr}`);
  assert.match(errLines[0], /error while running the application: cannot open the display/);
  console.log('ok - start-up failures exit 101 with one line');
}

async function windowRun(display, mode, port) {
  const script = join(work, `probe-${mode}.js`);
  writeFileSync(script, probeScript(mode, port));
  let report = null;
  let closing = null;
  const result = await run(app, [], baseEnv({ DISPLAY: display, KINETRIX_TEST_SCRIPT: script }), {
    timeoutMs: 45_000,
    onLine: (line) => {
      const at = line.indexOf('KINETRIX-PROBE ');
      if (at >= 0 && !report) {
        report = JSON.parse(line.slice(at + 'KINETRIX-PROBE '.length));
        closing = closeWindow(display);
      }
    },
  });
  await closing;
  assert.ok(report, `the page reported back\nstdout:\n${result.stdout}\nstderr:\n${result.stderr}`);
  assert.equal(result.code, 0, `closing the window exits 0 (stderr: ${result.stderr})`);
  return report;
}

async function windowTests() {
  const display = await startX();
  const origins = [];
  const server = createServer((req, res) => {
    origins.push(req.headers.origin);
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
    res.end('pong');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const port = server.address().port;

  const first = await windowRun(display, 'write', port);
  assert.equal(first.origin, 'kinetrix://localhost');
  assert.equal(first.secure, true);
  // The data-logger page's Device tab tells a secure page without Web Bluetooth whose agent names no
  // Chrome that only Chromium browsers connect; an agent naming Chrome would get the Linux flag text.
  assert.deepEqual(first.bluetooth, { api: 'undefined', chromeAgent: false });
  assert.equal(first.title, 'Kinetrix', 'the page from the catalogue rendered');
  assert.equal(first.solverWarning, false, 'the solver module started');
  assert.equal(first.dynamicImport, true);
  assert.equal(first.moduleWorker, 42);
  assert.equal(first.wasm, true);
  assert.equal(first.fetch, 'pong');
  assert.equal(first.storage, 'written');
  assert.ok(origins.includes('kinetrix://localhost'), `server saw origin ${origins}`);
  console.log('ok - window opens the page, engines and platform facilities work, close exits 0');

  const second = await windowRun(display, 'read', port);
  assert.deepEqual(second.storage, { local: 'kept', indexed: 'kept' });
  console.log('ok - local storage and IndexedDB survive a restart');
  server.close();
}

// The window's size, position and maximised state across starts, and a state
// file that is nonsense or places the window off the screen.
async function keptWindowState() {
  const display = await startX();
  const stateFile = join(work, 'config', 'kinetrix', 'window.ini');
  const stored = () => (existsSync(stateFile) ? readFileSync(stateFile, 'utf8') : '');
  const start = async () => {
    const ended = run(app, [], baseEnv({ DISPLAY: display }), { timeoutMs: 60_000 });
    const id = await harness.appWindow(display);
    return {
      id,
      async close() {
        await closeWindow(display);
        const result = await ended;
        assert.equal(result.code, 0, `closing the window exits 0 (stderr: ${result.stderr})`);
      },
    };
  };
  const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 2, `${what}: ${a}, expected ${b}`);
  const wm = (...args) => harness.xtool(display, 'wmctrl', ...args);

  // First start at the default size (1200 x 900 inside the window's own title
  // bar and borders); the user makes it smaller and moves it.
  let w = await start();
  const first = harness.geometry(display, w.id);
  assert.ok(first.width >= 1200 && first.width < 1240, `first width ${first.width}`);
  harness.xtool(display, 'xdotool', 'windowsize', w.id, '900', '700');
  harness.xtool(display, 'xdotool', 'windowmove', w.id, '150', '120');
  const moved = await until(() => {
    const g = harness.geometry(display, w.id);
    return g.width === 900 && g.x === 150 ? g : null;
  }, 'the window took its new size and place');
  // The file holds the frame inside the window's own title bar and borders.
  const keptFrame = () => Object.fromEntries([...stored().matchAll(/^(width|height|x|y)=(-?\d+)$/gm)].map((m) => [m[1], Number(m[2])]));
  await until(() => {
    const k = keptFrame();
    return k.width <= 900 && k.width > 850 && Math.abs(k.x - 150) <= 20;
  }, 'the new frame is kept').catch((e) => {
    throw new Error(`${e.message}; the file holds ${JSON.stringify(stored())}`);
  });
  await w.close();

  w = await start();
  let again = await until(() => {
    const g = harness.geometry(display, w.id);
    return g.width === moved.width && g.height === moved.height ? g : null;
  }, 'the window opened at the size it was left at');
  near(again.x, moved.x, 'x after a restart');
  near(again.y, moved.y, 'y after a restart');

  // Maximised: it opens maximised, and un-maximising gives back the frame before.
  wm('-i', '-r', w.id, '-b', 'add,maximized_vert,maximized_horz');
  await until(() => /maximized=true/.test(stored()), 'the maximised state is kept');
  await w.close();
  w = await start();
  await until(() => /_NET_WM_STATE_MAXIMIZED_HORZ/.test(harness.xtool(display, 'xprop', '-id', w.id, '_NET_WM_STATE') ?? ''),
    'the window opened maximised');
  wm('-i', '-r', w.id, '-b', 'remove,maximized_vert,maximized_horz');
  again = await until(() => {
    const g = harness.geometry(display, w.id);
    return g.width === moved.width && g.height === moved.height ? g : null;
  }, 'un-maximised, the window has its earlier size');
  await w.close();
  console.log('ok - the window opens at the size, place and maximised state it was left in');

  // Nonsense in the file, or a frame off today's screen (1600 x 1200): the window opens on the screen.
  const cases = [
    ['nonsense', '\u0000\u00ff[window\nwidth=lots\n', (g) => assert.deepEqual([g.width, g.height], [first.width, first.height])],
    ['a frame off the screen', '[window]\nwidth=5000\nheight=4000\nx=4000\ny=-3000\nmaximized=false\n',
      (g) => assert.ok(g.x >= 0 && g.y >= 0 && g.x + g.width <= 1600 && g.y + g.height <= 1200, JSON.stringify(g))],
  ];
  for (const [what, text, check] of cases) {
    mkdirSync(join(work, 'config', 'kinetrix'), { recursive: true });
    writeFileSync(stateFile, text);
    w = await start();
    check(harness.geometry(display, w.id));
    await w.close();
    console.log(`ok - a state file with ${what} opens the window on the screen`);
  }
}

try {
  await startupFailures();
  await windowTests();
  await keptWindowState();
  console.log('5 passed, 0 failed');
  process.exit(0);
} catch (error) {
  console.error(error);
  process.exit(1);
}
