// Two instances of the application on one data folder, on a private X server:
// the second finds the back-end the first runs and uses it; when the first
// window closes, that back-end stays up for the second window, whose open
// socket and new requests keep working; once the second window closes too,
// both processes end with code 0 and the back-end with them.
//
//   node two_windows_test.mjs PATH_TO_kinetrix_testshell
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { DesktopHarness, PAGE_INVOKE, PAGE_POST, queue } from './desktop_harness.mjs';

const app = process.argv[2];
if (!app) throw new Error('usage: two_windows_test.mjs PATH_TO_APP');

const harness = new DesktopHarness('kinetrix-two-windows-');
const { work, children } = harness;
const MARK = 'KINETRIX-TWO ';

// The first window only says where its back-end is.
const firstScript = `
(async () => {
${PAGE_INVOKE}
  let report;
  try {
    report = { location: await invoke('plugin:backend|location') };
  } catch (e) {
    report = { error: String(e) };
  }
  console.log('${MARK}first ' + JSON.stringify(report));
})();
`;

// The second window signs up and listens to its user document; once a change
// arrives (the test makes it after the first window has closed) it commits
// one of its own and closes.
const secondScript = `
(async () => {
${PAGE_INVOKE}
  const say = (what, report) => console.log('${MARK}' + what + ' ' + JSON.stringify(report));
  try {
    const location = await invoke('plugin:backend|location');
    const api = location.apiOrigin;
${PAGE_POST}
    const up = await post('/identity/sign-up', { email: 'second@example.org', password: 'second-password' });
    const token = up.body.idToken;
    const uid = up.body.user.uid;
    const frames = [];
    const waiting = [];
    const frame = (n) => new Promise((r) => { waiting.push([n, r]); wake(); });
    const wake = () => {
      for (const w of [...waiting]) if (frames.length >= w[0]) waiting.splice(waiting.indexOf(w), 1), w[1]();
    };
    const socket = new WebSocket(api.replace('http', 'ws') + '/db/listen');
    socket.onmessage = (e) => { frames.push(JSON.parse(e.data)); wake(); };
    await new Promise((r, j) => { socket.onopen = r; socket.onerror = () => j(new Error('the socket failed')); });
    socket.send(JSON.stringify({ type: 'auth', token }));
    socket.send(JSON.stringify({ type: 'subscribe', id: 'me', doc: 'user-data/' + uid }));
    await frame(2);
    say('ready', { location, signUp: up.status, token, uid });

    await frame(3);
    const heard = frames[2].doc && frames[2].doc.data;
    const commit = await post('/db/commit', { writes: [{ op: 'update', path: 'user-data/' + uid,
      fields: { 'x_settings.screenStyle': 3 } }] }, token);
    await frame(4);
    say('after', { frames: frames.map((f) => f.type), heard, commit: commit.status,
      own: frames[3].doc && frames[3].doc.data });
  } catch (e) {
    say('after', { error: String(e && e.stack || e) });
  }
  await invoke('plugin:window|close');
})();
`;

// An instance of the application whose marked console lines and exit arrive
// in queues.
function launch(name, env) {
  const child = spawn(app, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  const lines = queue(`a report of the ${name} window`, 90_000);
  const state = { output: '', exited: null };
  const exit = new Promise((resolve) => child.on('exit', (c, signal) => {
    state.exited = c ?? signal;
    resolve(state.exited);
  }));
  let pending = '';
  const onData = (d) => {
    state.output += d;
    pending += d;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      const at = line.indexOf(MARK);
      if (at >= 0) {
        const rest = line.slice(at + MARK.length);
        const space = rest.indexOf(' ');
        lines.push({ what: rest.slice(0, space), report: JSON.parse(rest.slice(space + 1)) });
      }
      if (line.includes('keeps running for the application')) lines.push({ what: 'kept', report: {} });
    }
  };
  child.stdout.on('data', onData);
  child.stderr.on('data', onData);
  return { child, lines, state, exit };
}

// Waits for the next marked line, or for the process's end, whichever comes first.
async function next(instance) {
  const got = await Promise.race([instance.lines.next(), instance.exit.then((code) => ({ what: 'exit', code }))]);
  return got;
}

// The X window ids of a process's top-level windows.
async function windowsOf(display, pid) {
  const r = await harness.run('wmctrl', ['-l', '-p'], { ...process.env, DISPLAY: display }, { timeoutMs: 5000 });
  return r.stdout.split('\n').map((l) => l.trim().split(/\s+/)).filter((f) => f[2] === String(pid)).map((f) => f[0]);
}

async function until(what, fn, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`${what} did not happen within ${timeoutMs} ms`);
    await new Promise((r) => setImmediate(r));
  }
}

try {
  const display = await harness.startX();
  const scripts = { first: join(work, 'first.js'), second: join(work, 'second.js') };
  writeFileSync(scripts.first, firstScript);
  writeFileSync(scripts.second, secondScript);
  const env = (script) => harness.env({ DISPLAY: display, KINETRIX_TEST_SCRIPT: script, GSETTINGS_BACKEND: 'memory' });
  const dump = (...all) => all.map((i) => i.state.output).join('\n----\n');

  const first = launch('first', env(scripts.first));
  const a = await next(first);
  assert.equal(a.what, 'first', dump(first));
  assert.equal(a.report.error, undefined, a.report.error);
  assert.equal(a.report.location.kind, 'local');

  const second = launch('second', env(scripts.second));
  const b = await next(second);
  assert.equal(b.what, 'ready', dump(first, second));
  assert.equal(b.report.signUp, 200);
  assert.equal(b.report.location.apiOrigin, a.report.location.apiOrigin, 'the second instance uses the first one\'s back-end');
  console.log("ok - a second instance finds the first one's back-end and signs up there");

  const [id] = await until("the first instance's window", () => windowsOf(display, first.child.pid).then((w) => w.length && w));
  await harness.run('wmctrl', ['-i', '-c', id], { ...process.env, DISPLAY: display }, { timeoutMs: 5000 });
  const kept = await next(first);
  assert.equal(kept.what, 'kept', `the first instance should keep its back-end for the second window, got ${JSON.stringify(kept)}\n${dump(first)}`);
  await until('the first window to go', () => windowsOf(display, first.child.pid).then((w) => w.length === 0));
  assert.equal(first.state.exited, null, 'the first instance lives on without its window');
  console.log('ok - closing the first window leaves its process running, windowless, for the back-end');

  const api = b.report.location.apiOrigin;
  const commit = await fetch(`${api}/db/commit`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${b.report.token}` },
    body: JSON.stringify({ writes: [{ op: 'update', path: `user-data/${b.report.uid}`, fields: { 'x_settings.screenStyle': 2 } }] }),
  });
  assert.equal(commit.status, 200);
  const after = await next(second);
  assert.equal(after.what, 'after', dump(first, second));
  assert.equal(after.report.error, undefined, after.report.error);
  assert.deepEqual(after.report.frames, ['authenticated', 'snapshot', 'snapshot', 'snapshot']);
  assert.equal(after.report.heard.x_settings.screenStyle, 2);
  assert.equal(after.report.commit, 200);
  assert.equal(after.report.own.x_settings.screenStyle, 3);
  console.log('ok - the second window keeps its socket and its requests after the first window closed');

  assert.equal(await second.exit, 0, dump(second));
  assert.equal(await first.exit, 0, dump(first));
  const folder = join(work, 'data', 'kinetrix', 'backend');
  assert.equal(readFileSync(join(folder, 'backend.lock'), 'utf8'), '', 'the back-end ended with the last window');
  console.log('ok - closing the last window ends both instances, and the back-end with them');
} finally {
  for (const c of children) if (c.exitCode === null) c.kill('SIGKILL');
}
