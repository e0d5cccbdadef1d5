// Navigation guard, outside links and the browser sign-in in the real window,
// against the test build of the application (kinetrix_testshell) on a private
// X server. The test build records every address it would open in the system
// browser in a file (KINETRIX_TEST_LAUNCH_LOG); this test plays the browser.
//
//   node links_window_test.mjs PATH_TO_kinetrix_testshell
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import { DesktopHarness, PAGE_AWAIT_SIGN_IN, sleep } from './desktop_harness.mjs';

const app = process.argv[2];
if (!app) throw new Error('usage: links_window_test.mjs PATH_TO_APP');

const harness = new DesktopHarness('kinetrix-links-');
const { work } = harness;
const run = (...a) => harness.run(...a);
const appEnv = (display, extra) => harness.env({ ...extra, DISPLAY: display });
const startX = () => harness.startX();
const closeWindow = (display) => harness.closeWindow(display);

async function clickWindow(display) {
  const env = { ...process.env, DISPLAY: display };
  const found = await run('xdotool', ['search', '--sync', '--onlyvisible', '--name', 'Kinetrix'], env);
  const id = found.stdout.trim().split('\n')[0];
  await run('xdotool', ['windowactivate', '--sync', id], env);
  await run('xdotool', ['mousemove', '--window', id, '400', '300', 'click', '1'], env);
}

function launched(log) {
  return existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter((l) => l.length > 0) : [];
}

// Runs the application with a page script; `onReport` gets each console line
// that starts with `tag` and may return a promise; the window is closed after
// the line for which it returns 'done'.
async function runApp(display, script, log, tag, onReport) {
  const file = join(work, `${tag}.js`);
  writeFileSync(file, script);
  let finished = null;
  const reports = [];
  const result = await run(app, [], appEnv(display, { KINETRIX_TEST_SCRIPT: file, KINETRIX_TEST_LAUNCH_LOG: log }), {
    timeoutMs: 60_000,
    onLine: (line) => {
      const at = line.indexOf(tag + ' ');
      if (at < 0 || finished) return;
      const report = JSON.parse(line.slice(at + tag.length + 1));
      reports.push(report);
      const next = Promise.resolve(onReport(report));
      finished = next.then(async (verdict) => {
        if (verdict === 'done') await closeWindow(display);
        else finished = null;
      });
    },
  });
  await finished;
  assert.equal(result.code, 0, `closing the window exits 0\nstdout:\n${result.stdout}\nstderr:\n${result.stderr}`);
  return reports;
}

// --- Navigations --------------------------------------------------------------

const allowed = (n) => `https://kinetrix.app/nav-${n}?via=test`;
const refused = (n) => `https://example.com/nav-${n}`;

const navigationScript = `
(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const KEY = 'kinetrix-nav-report';
  const allowed = ${allowed.toString()};
  const refused = ${refused.toString()};
  const saved = sessionStorage.getItem(KEY);
  if (saved !== null) {
    // Second load: the own-origin navigation of the first one arrived.
    const report = JSON.parse(saved);
    report.ownNavigation = location.href;
    console.log('KINETRIX-NAV ' + JSON.stringify(report));
    return;
  }
${PAGE_AWAIT_SIGN_IN}
  const home = location.href;
  const report = { home, moved: [] };
  const check = async (what) => {
    await sleep(250);
    if (location.href !== home) report.moved.push(what + ' -> ' + location.href);
  };
  const click = (href, target) => {
    const a = document.createElement('a');
    a.href = href;
    if (target) a.target = target;
    document.body.appendChild(a);
    a.click();
    a.remove();
  };
  click(allowed('link')); await check('link');
  click(refused('link')); await check('refused link');
  click('mailto:someone@kinetrix.app'); await check('mailto');
  location.href = allowed('location'); await check('location');
  location.assign(refused('location')); await check('refused location');
  location.replace('${'https://app.kinetrix.app'}/account'); await check('web app location');
  location.href = 'data:text/html,<p>x</p>'; await check('data location');

  const frame = (src) => {
    const f = document.createElement('iframe');
    f.src = src;
    document.body.appendChild(f);
    return f;
  };
  frame(allowed('iframe')); await check('iframe');
  frame(refused('iframe')); await check('refused iframe');
  const blank = frame('about:blank'); await check('blank iframe');
  try { report.blankFrame = blank.contentWindow.location.href; } catch (e) { report.blankFrame = 'error: ' + e; }
  const own = frame('/robots.txt');
  await new Promise((resolve) => { own.onload = resolve; });
  try { report.ownFrame = own.contentWindow.location.href; } catch (e) { report.ownFrame = 'error: ' + e; }

  const post = (action) => {
    const form = document.createElement('form');
    form.method = 'post';
    form.action = action;
    const field = document.createElement('input');
    field.name = 'x';
    field.value = '1';
    form.appendChild(field);
    document.body.appendChild(form);
    form.submit();
  };
  post(allowed('form')); await check('form');
  post(refused('form')); await check('refused form');

  // window.open needs a user gesture: the test clicks this cover.
  const cover = document.createElement('button');
  cover.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;z-index:2147483647;opacity:0.01';
  const opened = new Promise((resolve) => {
    cover.addEventListener('click', () => {
      report.openResults = [window.open(allowed('open')), window.open(refused('open'))].map((w) => w === null);
      click(allowed('link-blank'), '_blank');
      click(refused('link-blank'), '_blank');
      resolve();
    }, { once: true });
  });
  document.body.appendChild(cover);
  console.log('KINETRIX-NAV ' + JSON.stringify({ ready: true }));
  await opened;
  cover.remove();
  await check('window.open');

  // Last, a form posted to the own origin loads there.
  sessionStorage.setItem(KEY, JSON.stringify(report));
  post('/index.html?second=1');
})();
`;

async function navigationTests(display) {
  const log = join(work, 'nav-launches.txt');
  const reports = await runApp(display, navigationScript, log, 'KINETRIX-NAV', async (report) => {
    if (report.ready) {
      await clickWindow(display);
      return 'wait';
    }
    return 'done';
  });
  const report = reports.at(-1);
  assert.ok(report && !report.ready, `the page reported back: ${JSON.stringify(reports)}`);
  assert.match(report.home, /^kinetrix:\/\/localhost\//);
  assert.deepEqual(report.moved, [], 'the page never left its origin');
  assert.equal(report.blankFrame, 'about:blank', 'about: pages load');
  assert.equal(report.ownFrame, 'kinetrix://localhost/robots.txt', 'own-origin frames load');
  assert.equal(report.ownNavigation, 'kinetrix://localhost/index.html?second=1', 'an own-origin form post loads');
  const expected = [
    allowed('link'),
    allowed('link-blank'),
    allowed('location'),
    'https://app.kinetrix.app/account',
    allowed('iframe'),
    allowed('form'),
    allowed('open'),
  ];
  // The launcher runs on threads of its own: wait until as many addresses as expected have arrived.
  for (let i = 0; i < 400 && launched(log).length < expected.length; i++) await sleep(50);
  assert.deepEqual(launched(log).sort(), expected.sort(), 'each allowed address reached the browser exactly once');
  console.log('ok - navigations: own origin and about: stay, allowed links go to the browser once, the rest is dropped');
}

// --- Sign-in and outside links through the bridge ------------------------------

const signInScript = `
(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const waiting = new Map();
  let nextId = 1000;
  document.addEventListener('kinetrix:reply', (e) => {
    const r = JSON.parse(e.detail);
    waiting.get(r.id)?.(r);
    waiting.delete(r.id);
  });
  const events = [];
  document.addEventListener('kinetrix:message', (e) => {
    const m = JSON.parse(e.detail);
    if (m.kind === 'event') events.push([m.event, m.payload]);
  });
  const invoke = (name, args) => new Promise((resolve) => {
    const id = nextId++;
    waiting.set(id, resolve);
    document.dispatchEvent(new CustomEvent('kinetrix:invoke', { detail: JSON.stringify({ id, name, args }) }));
  });
  const KEY = 'kinetrix-signin-report';
  const saved = sessionStorage.getItem(KEY);
  if (saved !== null) {
    // After the reload: the sign-in the old page started must be gone.
    const report = JSON.parse(saved);
    await sleep(300);
    const after = invoke('login_via_browser', { webUrl: 'https://app.kinetrix.app', state: 's5' });
    await sleep(300);
    await invoke('cancel_login', {});
    report.afterReload = await after;
    console.log('KINETRIX-SIGNIN ' + JSON.stringify(report));
    return;
  }
  const report = {};
  report.listen = await invoke('plugin:event|listen', { event: 'desktop-login-url', handler: 7 });
  report.login = await invoke('login_via_browser', { webUrl: 'https://app.kinetrix.app/login?x=1', state: 'st \u00fc/1' });
  report.loginEvents = events.splice(0);

  const pending = invoke('login_via_browser', { webUrl: 'https://app.kinetrix.app', state: 's2' });
  await sleep(300);
  report.second = await invoke('login_via_browser', { webUrl: 'https://app.kinetrix.app', state: 's3' });
  report.cancel = await invoke('cancel_login', {});
  report.cancelled = await pending;
  report.refusedOrigin = await invoke('login_via_browser', { webUrl: 'https://evil.example', state: 's' });

  report.open = await invoke('open_external_url', { url: 'https://kinetrix.app/privacy' });
  report.openRefused = await invoke('open_external_url', { url: 'https://example.com/' });

  // A sign-in left waiting by a page that reloads.
  sessionStorage.setItem(KEY, JSON.stringify(report));
  invoke('login_via_browser', { webUrl: 'https://app.kinetrix.app', state: 's4' });
  await sleep(300);
  location.reload();
})();
`;

// The stub browser: waits for the launch URL and comes back to the loopback
// listener with a code, as the web application would.
async function comeBack(log, code) {
  for (let i = 0; i < 900; i++) {
    const url = launched(log).find((l) => l.includes('/auth/desktop?port='));
    if (url) {
      const u = new URL(url);
      const port = Number(u.searchParams.get('port'));
      const state = u.searchParams.get('state');
      const target = `/?code=${encodeURIComponent(code)}&state=${encodeURIComponent(state)}`;
      return await new Promise((resolve, reject) => {
        const req = request({ host: '127.0.0.1', port, path: target }, (res) => {
          res.resume();
          res.on('end', () => resolve({ url, status: res.statusCode, location: res.headers.location }));
        });
        req.on('error', reject);
        req.end();
      });
    }
    await sleep(50);
  }
  throw new Error('the shell never opened the sign-in page');
}

async function main() {
  const display = await startX();
  await navigationTests(display);
  await signInWindowTests(display);
}

async function signInWindowTests(display) {
  const log = join(work, 'signin-launches.txt');
  // The browser comes back while the page waits for its sign-in.
  const browser = comeBack(log, 'c/1 ok');
  const reports = await runApp(display, signInScript, log, 'KINETRIX-SIGNIN', () => 'done');
  const visit = await browser;
  const report = reports[0];
  assert.ok(report, 'the page reported back');
  assert.match(visit.url, /^https:\/\/app\.kinetrix\.app\/auth\/desktop\?port=\d+&state=st%20%C3%BC%2F1$/);
  assert.equal(visit.status, 303);
  assert.equal(visit.location, 'https://app.kinetrix.app/auth/desktop?status=success');
  assert.deepEqual(report.login, { id: report.login.id, ok: true, value: { code: 'c/1 ok', state: 'st ü/1' } });
  assert.deepEqual(report.loginEvents, [['desktop-login-url', visit.url]]);
  assert.equal(report.second.error, 'A sign-in attempt is already in progress.');
  assert.equal(report.cancel.ok, true);
  assert.equal(report.cancel.value, null);
  assert.equal(report.cancelled.error, 'Login was cancelled.');
  assert.equal(report.refusedOrigin.error, 'Refused to sign in through https://evil.example \u2014 not an allowed web address.');
  assert.equal(report.open.ok, true);
  assert.equal(report.openRefused.error, 'Refused to open https://example.com/ \u2014 not an allowed link.');
  assert.equal(report.afterReload.error, 'Login was cancelled.', 'the reload freed the waiting sign-in');
  const urls = launched(log);
  assert.equal(urls.filter((u) => u === 'https://kinetrix.app/privacy').length, 1);
  assert.equal(urls.filter((u) => u.includes('/auth/desktop?port=')).length, 4, 'four sign-ins opened the browser');
  console.log('ok - a page signs in through the bridge against a stub browser, cancels, reloads away a waiting sign-in, and opens outside links');
}

try {
  await main();
  console.log('2 passed, 0 failed');
  process.exit(0);
} catch (error) {
  console.error(error);
  process.exit(1);
}
