// The bridge in the real window on a private X server with a window manager:
// the page minimises, maximises and restores the window and reads its state,
// sets the cursor, listens to an event, gets the bridge's refusals as
// sentences, opens, reads and saves files through the native dialogs, and
// closes the window, which ends the application with code 0.
//
//   node bridge_window_test.mjs PATH_TO_kinetrix_testshell
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { DesktopHarness, answerDialog, sleep } from './desktop_harness.mjs';

const app = process.argv[2];
if (!app) throw new Error('usage: bridge_window_test.mjs PATH_TO_APP');

const harness = new DesktopHarness('kinetrix-bridge-');
const { work, children } = harness;
const startX = () => harness.startX();

// The page's side, as the page module does it: requests and answers travel as
// JSON text in "kinetrix:invoke" / "kinetrix:reply" events.
const bikeFile = join(work, 'bike.json');
writeFileSync(bikeFile, '{"brand": "Kinetrix"}');
const savedFile = join(work, 'saved.tarvo');

// `gate`: the port of the test's server that answers once it has seen the
// window manager hide the minimised window.
const pageScript = (gate) => `
(async () => {
  let next = 1;
  const pending = new Map();
  const events = [];
  document.addEventListener('kinetrix:reply', (e) => {
    const r = JSON.parse(e.detail);
    const p = pending.get(r.id);
    if (!p) return;
    pending.delete(r.id);
    r.ok ? p.resolve(r.value) : p.reject(new Error(r.error));
  });
  document.addEventListener('kinetrix:message', (e) => events.push(JSON.parse(e.detail)));
  const invoke = (name, args = {}) => new Promise((resolve, reject) => {
    const id = next++;
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('kinetrix:invoke', { detail: JSON.stringify({ id, name, args }) }));
  });
  const refusal = (name, args) => invoke(name, args).then((v) => 'answered ' + JSON.stringify(v), (e) => e.message);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const waitMaximized = async (want) => {
    for (let i = 0; i < 100; i++) {
      if ((await invoke('plugin:window|is_maximized')) === want) return true;
      await sleep(50);
    }
    return false;
  };
  const say = (tag, value) => console.log('KINETRIX-BRIDGE ' + tag + ' ' + JSON.stringify(value));
  const report = {};
  try {
    report.shell = !!window.__KINETRIX_SHELL__;
    report.version = await invoke('plugin:app|version');
    report.initiallyMaximized = await invoke('plugin:window|is_maximized');
    await invoke('plugin:window|toggle_maximize');
    report.maximized = await waitMaximized(true);
    await invoke('plugin:window|toggle_maximize');
    report.restored = await waitMaximized(false);
    report.cursor = [await invoke('plugin:window|set_cursor_icon', { value: 'wait' }),
                     await invoke('plugin:window|set_cursor_icon', { value: 'default' })];
    report.badCursor = await refusal('plugin:window|set_cursor_icon', { value: 'sparkles' });
    report.setTitle = await refusal('plugin:window|set_title', { value: 'x' });
    report.unknown = await refusal('Open_external_url', { url: 'https://kinetrix.app' });
    report.missing = await refusal('open_external_url', {});
    report.outOfScope = await refusal('plugin:fs|read_text_file', { path: '/etc/passwd' });
    report.listen = await invoke('plugin:event|listen', { event: 'kinetrix-test', handler: 5 });
    await invoke('plugin:event|emit', { event: 'kinetrix-test', payload: { n: 1 } });
    for (let i = 0; i < 50 && events.length === 0; i++) await sleep(20);
    report.events = events;
    // Native dialogs, answered by the harness through the keyboard.
    say('ASK', true);
    report.ask = await invoke('plugin:dialog|message', {
      message: 'Kinetrix 3.2.0 is available.', title: 'Update available', buttons: { ok: 'Install', cancel: 'Later' } });
    say('OPEN', true);
    report.opened = await invoke('plugin:dialog|open', { filters: [{ name: 'files', extensions: ['tarvo', 'json'] }] });
    report.read = await invoke('plugin:fs|read_text_file', { path: report.opened });
    report.wroteOpened = await refusal('plugin:fs|write_text_file', { path: report.opened, data: 'x' });
    say('SAVE', true);
    report.saved = await invoke('plugin:dialog|save', { defaultPath: ${JSON.stringify(savedFile)} });
    report.wrote = await invoke('plugin:fs|write_text_file', { path: report.saved, data: '{\\n\\t"saved": true\\n}' });
    await invoke('plugin:window|minimize');
    await fetch('http://127.0.0.1:${gate}/minimized');
  } catch (e) {
    report.error = String(e && e.message || e);
  }
  say('REPORT', report);
  await invoke('plugin:window|close');
})();
`;

// The window manager's state of every window named Kinetrix.
function relaunchScript(port) {
  return `
(async () => {
  const invoke = (name, args = {}) => document.dispatchEvent(new CustomEvent('kinetrix:invoke', {
    detail: JSON.stringify({ id: 1, name, args }) }));
  const start = await (await fetch('http://127.0.0.1:${port}/start')).text();
  if (start === '1') invoke('plugin:process|restart');
  else invoke('plugin:process|exit', { code: 7 });
})();
`;
}

function windowState(display) {
  const env = { ...process.env, DISPLAY: display };
  try {
    const ids = execFileSync('xdotool', ['search', '--name', '^Kinetrix$'], { env, stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim().split('\n');
    return ids.map((id) => {
      try {
        return execFileSync('xprop', ['-id', id, '_NET_WM_STATE', 'WM_STATE'], { env, stdio: ['ignore', 'pipe', 'ignore'] }).toString();
      } catch {
        return '';
      }
    }).join('\n');
  } catch (e) {
    return `unknown: ${e}`;
  }
}


try {
  const display = await startX();
  // The window manager hides a minimised window in its own time: the page
  // waits for this answer, which comes once the test has seen it hidden.
  let minimizedState = null;
  const gate = createServer((req, res) => {
    void (async () => {
      for (let i = 0; i < 300 && !/_NET_WM_STATE_HIDDEN/.test(minimizedState ?? ''); i++) {
        if (i > 0) await sleep(100);
        minimizedState = windowState(display);
      }
      res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
      res.end('seen');
    })();
  });
  await new Promise((r) => gate.listen(0, '127.0.0.1', r));
  const script = join(work, 'page.js');
  writeFileSync(script, pageScript(gate.address().port));
  const env = { ...process.env, DISPLAY: display, KINETRIX_TEST_SCRIPT: script, GDK_BACKEND: 'x11',
    GSETTINGS_BACKEND: 'memory', XDG_DATA_HOME: join(work, 'data'), XDG_CACHE_HOME: join(work, 'cache'), XDG_CONFIG_HOME: join(work, 'config') };
  delete env.WAYLAND_DISPLAY;
  const child = spawn(app, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  let output = '';
  let report = null;
  const onData = (d) => {
    output += d;
    for (const line of String(d).split('\n')) {
      const at = line.indexOf('KINETRIX-BRIDGE ');
      if (at < 0) continue;
      const [tag, ...rest] = line.slice(at + 16).split(' ');
      if (tag === 'ASK') answerDialog(display, 'Update available', ['key', 'Return']);
      if (tag === 'OPEN') answerDialog(display, 'Open File', ['key', 'ctrl+l'], ['key', 'ctrl+a'], ['type', '--delay', '30', bikeFile], ['key', 'Return']);
      if (tag === 'SAVE') answerDialog(display, 'Save File', ['key', 'Return']);
      if (tag === 'REPORT') report = JSON.parse(rest.join(' '));
    }
  };
  child.stdout.on('data', onData);
  child.stderr.on('data', onData);
  const code = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the application did not end\n${output}`)), 60_000);
    child.on('exit', (c, signal) => { clearTimeout(timer); resolve(c ?? signal); });
  });
  assert.ok(report, `the page reported back (exit ${code})\n${output}`);
  assert.equal(report.error, undefined, report.error);
  assert.equal(code, 0, 'closing the window from the page exits 0');
  assert.equal(report.shell, true);
  assert.equal(report.version, '3.1.4');
  assert.equal(report.initiallyMaximized, false);
  assert.equal(report.maximized, true, 'toggle maximise maximises');
  assert.equal(report.restored, true, 'toggle maximise again restores');
  assert.match(minimizedState ?? '', /_NET_WM_STATE_HIDDEN/, 'minimise hides the window');
  console.log('ok - minimise, toggle maximise, is-maximised and close (exit 0) from the page');

  assert.deepEqual(report.cursor, [null, null]);
  assert.equal(report.badCursor, 'The cursor icon sparkles is not known.');
  assert.equal(report.setTitle, "The operation plugin:window|set_title is not permitted for the application's pages.");
  assert.equal(report.unknown, 'The command Open_external_url was not found.');
  assert.equal(report.missing, 'The command open_external_url is missing its argument url.');
  assert.equal(report.outOfScope,
    'The file /etc/passwd was not chosen in a dialog during this run, so the application may not use it.');
  assert.equal(report.listen, 5);
  assert.deepEqual(report.events, [{ kind: 'event', event: 'kinetrix-test', id: 5, payload: { n: 1 } }]);
  console.log('ok - refusals reach the page as sentences; events reach their listener');

  assert.equal(report.ask, 'Install', 'the question answers the pressed button\'s label');
  assert.equal(report.opened, bikeFile);
  assert.equal(report.read, '{"brand": "Kinetrix"}');
  assert.equal(report.wroteOpened,
    `The file ${bikeFile} was chosen to be opened, not saved, so the application may not write it.`);
  assert.equal(readFileSync(bikeFile, 'utf8'), '{"brand": "Kinetrix"}');
  assert.equal(report.saved, savedFile);
  assert.equal(report.wrote, null);
  assert.equal(readFileSync(savedFile, 'utf8'), '{\n\t"saved": true\n}');
  console.log('ok - native question, open and save dialogs; an opened file is read, a saved one written');

  // Relaunch and exit: the first start asks for a restart, the second exits with code 7.
  let starts = 0;
  const server = createServer((req, res) => {
    starts++;
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
    res.end(String(starts));
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  writeFileSync(script, relaunchScript(server.address().port));
  const again = spawn(app, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(again);
  let relaunchOutput = '';
  again.stdout.on('data', (d) => { relaunchOutput += d; });
  again.stderr.on('data', (d) => { relaunchOutput += d; });
  const exitCode = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the relaunched application did not end\n${relaunchOutput}`)), 60_000);
    again.on('exit', (c) => { clearTimeout(timer); resolve(c); });
  });
  server.close();
  gate.close();
  assert.equal(starts, 2, `the page started twice\n${relaunchOutput}`);
  assert.equal(exitCode, 7, `exit with the page's code\n${relaunchOutput}`);
  console.log('ok - relaunch starts the application again; exit ends it with the given code');
  console.log('4 passed, 0 failed');
  process.exit(0);
} catch (error) {
  console.error(error);
  process.exit(1);
}
