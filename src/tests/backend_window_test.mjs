// The application's own back-end in the real window, on a private X server:
// the page asks the shell where the back-end is, signs up, reads and writes
// documents with fetch, listens over a WebSocket, opens the back-end's web
// pages as outside links, and closing the window ends the application with
// code 0 and the back-end with it.
//
//   node backend_window_test.mjs PATH_TO_kinetrix_testshell
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DesktopHarness, PAGE_INVOKE, PAGE_POST } from './desktop_harness.mjs';

const app = process.argv[2];
if (!app) throw new Error('usage: backend_window_test.mjs PATH_TO_APP');

const harness = new DesktopHarness('kinetrix-backend-window-');
const { work, children } = harness;

const pageScript = `
(async () => {
${PAGE_INVOKE}
  const report = {};
  try {
    const location = await invoke('plugin:backend|location');
    report.location = location;
    const api = location.apiOrigin;
${PAGE_POST}
    const up = await post('/identity/sign-up', { email: 'window@example.org', password: 'window-password' });
    report.signUp = up.status;
    const token = up.body.idToken;
    const uid = up.body.user.uid;

    const socket = new WebSocket(api.replace('http', 'ws') + '/db/listen');
    const frames = [];
    let wake = null;
    socket.onmessage = (e) => { frames.push(JSON.parse(e.data)); if (wake) wake(); };
    const waitFrames = async (n) => { while (frames.length < n) await new Promise((r) => { wake = r; setTimeout(r, 5000); }); };
    await new Promise((r, j) => { socket.onopen = r; socket.onerror = () => j(new Error('the socket failed')); });
    socket.send(JSON.stringify({ type: 'auth', token }));
    socket.send(JSON.stringify({ type: 'subscribe', id: 'me', doc: 'user-data/' + uid }));
    await waitFrames(2);
    report.commit = (await post('/db/commit', { writes: [{ op: 'update', path: 'user-data/' + uid,
      fields: { 'x_settings.screenStyle': 2 } }] }, token)).status;
    await waitFrames(3);
    report.frames = frames.map((f) => f.type);
    report.listened = frames[2] && frames[2].doc.data;
    socket.close();

    report.site = (await fetch(location.webOrigin + '/main')).status;
    report.account = await invoke('open_external_url', { url: location.webOrigin + '/account' });
    report.otherPort = await invoke('open_external_url', { url: 'http://127.0.0.1:1/account' }).then(
      () => 'opened', (e) => e.message);
  } catch (e) {
    report.error = String(e && e.stack || e);
  }
  console.log('KINETRIX-BACKEND REPORT ' + JSON.stringify(report));
  await invoke('plugin:window|close');
})();
`;

try {
  const display = await harness.startX();
  const script = join(work, 'page.js');
  writeFileSync(script, pageScript);
  const launches = join(work, 'launched.txt');
  writeFileSync(launches, '');
  const env = harness.env({ DISPLAY: display, KINETRIX_TEST_SCRIPT: script, KINETRIX_TEST_LAUNCH_LOG: launches,
    GSETTINGS_BACKEND: 'memory' });
  const child = spawn(app, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  let output = '';
  let report = null;
  const onData = (d) => {
    output += d;
    for (const line of String(d).split('\n')) {
      const at = line.indexOf('KINETRIX-BACKEND REPORT ');
      if (at >= 0) report = JSON.parse(line.slice(at + 24));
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
  assert.equal(code, 0, 'closing the window exits 0');

  assert.equal(report.location.kind, 'local');
  assert.match(report.location.apiOrigin, /^http:\/\/127\.0\.0\.1:\d+$/);
  assert.equal(report.location.webOrigin, report.location.apiOrigin);
  assert.equal(report.signUp, 200);
  assert.equal(report.commit, 200);
  assert.deepEqual(report.frames, ['authenticated', 'snapshot', 'snapshot']);
  assert.equal(report.listened.x_settings.screenStyle, 2);
  assert.equal(report.site, 200);
  console.log('ok - the page finds the back-end through the shell, signs up, commits and listens');

  assert.equal(report.account, null);
  assert.equal(readFileSync(launches, 'utf8'), `${report.location.webOrigin}/account\n`);
  assert.equal(report.otherPort, 'Refused to open http://127.0.0.1:1/account \u2014 not an allowed link.');
  console.log("ok - the back-end's web origin is an allowed link, another port is not");

  const folder = join(work, 'data', 'kinetrix', 'backend');
  assert.equal(statSync(folder).mode & 0o777, 0o700);
  assert.equal(statSync(join(folder, 'signing.key')).mode & 0o777, 0o600);
  assert.equal(readFileSync(join(folder, 'backend.lock'), 'utf8'), '', 'the back-end ended with the application');
  assert.doesNotMatch(output, /window-password/);
  console.log('ok - its data lives in $XDG_DATA_HOME/kinetrix/backend, private, and it stops with the window');
} finally {
  for (const c of children) if (c.exitCode === null) c.kill('SIGKILL');
}
