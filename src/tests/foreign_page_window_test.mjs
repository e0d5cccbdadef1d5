// A page served by some other local process on http://kinetrix.localhost
// (which WebKit resolves to loopback) never gets into the window, so it never
// reaches the bridge, and it is not handed to the system browser either.
//
// The test runs itself in a private network namespace, so that its server can
// take port 80 of a loopback that belongs to nobody else.
//
//   node foreign_page_window_test.mjs PATH_TO_kinetrix_testshell
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DesktopHarness, PAGE_AWAIT_SIGN_IN, sleep } from './desktop_harness.mjs';

const app = process.argv[2];
if (!app) throw new Error('usage: foreign_page_window_test.mjs PATH_TO_APP');

if (process.env.KINETRIX_PRIVATE_NET !== '1') {
  // A plain network namespace (root), else one inside a user namespace.
  const ways = [['--net'], ['--map-root-user', '--net']];
  const way = ways.find((w) => spawnSync('unshare', [...w, 'ip', 'link', 'set', 'lo', 'up']).status === 0);
  if (!way) {
    console.error('could not create a private network namespace (unshare --net, as root or in a user namespace)');
    process.exit(1);
  }
  const run = spawnSync('unshare', [...way, '--', 'sh', '-c', 'ip link set lo up && exec "$0" "$@"',
    process.execPath, fileURLToPath(import.meta.url), app], {
    env: { ...process.env, KINETRIX_PRIVATE_NET: '1' },
    stdio: 'inherit',
  });
  if (run.error || run.status === null) {
    console.error(`the test in its private network namespace did not end: ${run.error ?? run.signal}`);
    process.exit(1);
  }
  process.exit(run.status);
}

const harness = new DesktopHarness('kinetrix-foreign-');
const FOREIGN = 'http://kinetrix.localhost';

// Every request that reaches the local server.
const requests = [];
const server = createServer((req, res) => {
  requests.push(`${req.method} ${req.headers.host}${req.url}`);
  res.writeHead(200, { 'Content-Type': 'text/html' });
  res.end('<!doctype html><title>elsewhere</title><p>not the application</p>');
});
await new Promise((resolve, reject) => {
  server.once('error', reject);
  server.listen(80, '127.0.0.1', resolve);
});

// Runs in every top-level page the window shows: on the own page it tries every
// way of sending the window to the foreign page; on any other page it tries
// the bridge and says what it got.
const pageScript = `
(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let next = 1;
  const pending = new Map();
  document.addEventListener('kinetrix:reply', (e) => {
    const r = JSON.parse(e.detail);
    pending.get(r.id)?.(r);
    pending.delete(r.id);
  });
  // A foreign page must get no answer: there the call gives up after a while.
  const invoke = (name, args = {}, giveUpMs = 0) => new Promise((resolve) => {
    const id = next++;
    pending.set(id, resolve);
    document.dispatchEvent(new CustomEvent('kinetrix:invoke', { detail: JSON.stringify({ id, name, args }) }));
    if (giveUpMs) setTimeout(() => resolve({ id, ok: false, error: 'no answer' }), giveUpMs);
  });
  if (location.protocol !== 'kinetrix:') {
    const got = {
      page: location.href,
      version: await invoke('plugin:app|version', {}, 2000),
      open: await invoke('open_external_url', { url: 'https://kinetrix.app/' }, 2000),
    };
    console.log('KINETRIX-FOREIGN ' + JSON.stringify(got));
    await invoke('plugin:process|exit', { code: 42 }, 2000);
    return;
  }
${PAGE_AWAIT_SIGN_IN}
  const home = location.href;
  const moved = [];
  const check = async (what) => {
    await sleep(400);
    if (location.href !== home) moved.push(what + ' -> ' + location.href);
  };
  const click = (href, target) => {
    const a = document.createElement('a');
    a.href = href;
    if (target) a.target = target;
    document.body.appendChild(a);
    a.click();
    a.remove();
  };
  location.href = '${FOREIGN}/assign'; await check('location');
  location.replace('${FOREIGN}:80/replace'); await check('location with the default port');
  click('${FOREIGN}/link'); await check('link');
  click('${FOREIGN}/blank', '_blank'); await check('link to a new window');
  const frame = document.createElement('iframe');
  frame.src = '${FOREIGN}/frame';
  document.body.appendChild(frame);
  await check('frame');
  const form = document.createElement('form');
  form.method = 'post';
  form.action = '${FOREIGN}/form';
  document.body.appendChild(form);
  form.submit();
  await check('form');
  const own = await invoke('plugin:app|version');
  console.log('KINETRIX-OWN ' + JSON.stringify({ home, moved, own }));
})();
`;

try {
  const display = await harness.startX();
  const script = join(harness.work, 'page.js');
  const log = join(harness.work, 'launches.txt');
  writeFileSync(script, pageScript);
  let own = null;
  const foreign = [];
  let closing = null;
  const result = await harness.run(app, [], harness.env({ DISPLAY: display, KINETRIX_TEST_SCRIPT: script,
    KINETRIX_TEST_LAUNCH_LOG: log }), {
    timeoutMs: 60_000,
    onLine: (line) => {
      const at = line.indexOf('KINETRIX-');
      if (at < 0) return;
      const [tag, ...rest] = line.slice(at).split(' ');
      if (tag === 'KINETRIX-FOREIGN') foreign.push(JSON.parse(rest.join(' ')));
      if (tag === 'KINETRIX-OWN' && !closing) {
        own = JSON.parse(rest.join(' '));
        // Give a late navigation a moment to show itself before closing.
        closing = sleep(1000).then(() => harness.closeWindow(display));
      }
    },
  });
  await closing;
  const output = `stdout:\n${result.stdout}\nstderr:\n${result.stderr}`;
  assert.deepEqual(foreign, [], 'no foreign page ran in the window');
  assert.deepEqual(requests, [], 'the window never asked the local server for a page');
  assert.ok(own, `the own page reported back\n${output}`);
  assert.match(own.home, /^kinetrix:\/\/localhost\//);
  assert.deepEqual(own.moved, [], 'the own page stayed');
  assert.equal(own.own.value, '3.1.4', 'the own page still has the bridge');
  assert.equal(result.code, 0, `closing the window exits 0\n${output}`);
  const launched = existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
  assert.deepEqual(launched, [], 'nothing went to the system browser');
  console.log('ok - a page on http://kinetrix.localhost served from loopback is neither shown nor handed the bridge');
  console.log('1 passed, 0 failed');
  server.close();
  process.exit(0);
} catch (error) {
  console.error(error);
  server.close();
  process.exit(1);
}
