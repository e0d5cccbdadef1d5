// Start-up and window tests of the desktop shell, run against the test build
// of the application (kinetrix_testshell) on a private X server.
//
//   node window_test.mjs PATH_TO_kinetrix_testshell
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { DesktopHarness } from './desktop_harness.mjs';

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

try {
  await startupFailures();
  await windowTests();
  console.log('2 passed, 0 failed');
  process.exit(0);
} catch (error) {
  console.error(error);
  process.exit(1);
}
