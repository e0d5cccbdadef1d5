// The whole desktop sign-in through the real window, on a private X server:
// the test build of the application (kinetrix_testshell) starts with fresh
// data folders and its embedded back-end; its URL launcher hands every
// address to this test, which plays the user's browser in Debian's Chromium.
// A new user signs up there, reads the code in the outbox, verifies and
// approves; the application, minimised meanwhile, comes back to the front and
// lands on "/main" signed in; after a restart it is still signed in and its
// back-end answers at the same origin (the browser's sign-in there holds),
// and "Logout" brings it back to "/login". Screenshots of
// each step are kept in the output folder; the time from "Continue" in the
// browser to the application's "Signed in as" is printed.
//
//   node signin_window_test.mjs PATH_TO_kinetrix_testshell OUTPUT_FOLDER
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { DesktopHarness, listenAsUrlLauncher, queue, until } from './desktop_harness.mjs';
import { screenshotDisplay } from './screenshot.mjs';

const [app, output] = process.argv.slice(2);
if (!app || !output) throw new Error('usage: signin_window_test.mjs PATH_TO_APP OUTPUT_FOLDER');
mkdirSync(output, { recursive: true });
for (const old of readdirSync(output)) if (old.endsWith('.png')) rmSync(join(output, old));

const harness = new DesktopHarness('kinetrix-signin-window-');
const { work } = harness;

// --- The launcher's other end: every address the application opens ----------

const launcherPath = join(work, 'launcher.sock');
const { launched, server: launcher } = await listenAsUrlLauncher(launcherPath);

// --- The probe's other end: the page reports each step and waits for the go -

const reports = queue('report from the page');
const answers = [];
const probeServer = createHttpServer((request, response) => {
  let body = '';
  request.on('data', (d) => (body += d));
  request.on('end', () => {
    const answer = (value) => {
      response.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
      response.end(JSON.stringify(value ?? {}));
    };
    if (request.method === 'OPTIONS') return answer({});
    const report = JSON.parse(body || '{}');
    answers.push(report);
    reports.push({ ...report, answer });
  });
});
await new Promise((ready) => probeServer.listen(0, '127.0.0.1', ready));
const probePort = probeServer.address().port;

// Runs in the application's page on every load: reports where the page is,
// and does what the test answers (press "Login", sign out).
const probe = `
(async () => {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const send = (report) => fetch('http://127.0.0.1:${probePort}/', { method: 'POST', body: JSON.stringify(report) })
    .then((r) => r.json());
  const button = (label) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
  const until = async (condition) => {
    for (let i = 0; i < 1200; i++) { const v = condition(); if (v) return v; await sleep(50); }
    return null;
  };
  // The greeting's time is taken the moment it is added to the page.
  let greeting = null;
  new MutationObserver(() => {
    if (greeting) return;
    const at = document.body.innerText.indexOf('Signed in as ');
    if (at >= 0) greeting = { at: Date.now(), text: document.body.innerText.slice(at).split('\\n')[0] };
  }).observe(document.body, { subtree: true, childList: true, characterData: true });

  const settled = await until(() =>
    (location.pathname === '/login' && button('Login')) || (location.pathname === '/main' && document.querySelector('[data-page="main"]')));
  let next = await send({ step: 'shown', path: location.pathname, text: document.body.innerText.slice(0, 400), settled: !!settled });
  if (next.press) {
    button(next.press).click();
    await until(() => greeting && location.pathname === '/main');
    next = await send({ step: 'signed-in', path: location.pathname, greeting });
  }
  if (next.logout) {
    document.querySelector('.app-menu-button').click();
    const item = await until(() => document.querySelector('[data-action="auth:logout"]'));
    item.click();
  }
})();
`;
const probeFile = join(work, 'probe.js');
writeFileSync(probeFile, probe);

// --- The application ---------------------------------------------------------

const display = await harness.startX();
const shot = async (name) => {
  await new Promise((r) => setTimeout(r, 1000));
  screenshotDisplay(display, join(output, name));
};

// Where the embedded back-end of the running application answers.
const backendUrl = () => JSON.parse(readFileSync(join(work, 'data', 'kinetrix', 'backend', 'backend.lock'), 'utf8')).url;
const x = (...args) => harness.xtool(display, 'xdotool', ...args);

function startApp(label) {
  const lines = [];
  const env = harness.env({ DISPLAY: display, KINETRIX_TEST_SCRIPT: probeFile, KINETRIX_TEST_LAUNCHER_SOCKET: launcherPath });
  const ended = harness.run(app, [], env, { timeoutMs: 240_000, onLine: (line) => lines.push(line) });
  return {
    async close() {
      await harness.closeWindow(display);
      const result = await ended;
      assert.equal(result.code, 0, `${label}: closing the window exits 0\n${lines.slice(-40).join('\n')}`);
    },
    lines,
  };
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-sync'],
});

try {
  const email = `rider-${Date.now().toString(36)}@example.org`;

  // First start: signed out on "/login"; "Login" opens the browser.
  let run = startApp('first start');
  let report = await reports.next();
  assert.equal(report.path, '/login', `a fresh application starts on "/login": ${JSON.stringify(report)}`);
  await shot('1-app-login.png');
  report.answer({ press: 'Login' });

  const address = await launched.next();
  assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/auth\/desktop\?port=\d+&state=[0-9a-f-]{36}$/);
  const page = await (await browser.newContext({ viewport: { width: 1100, height: 900 } })).newPage();
  const step = async (name, action) => {
    try {
      await action();
    } catch (error) {
      await page.screenshot({ path: join(output, `failed-${name}.png`) }).catch(() => undefined);
      throw error;
    }
  };
  const timeout = { timeout: 20_000 };
  await page.goto(address);

  await step('sign-up', async () => {
    await page.waitForURL(/\/login\?next=\/auth\/desktop&port=/, timeout);
    await page.getByRole('button', { name: 'Create an account' }).click(timeout);
    await page.getByLabel('Email').fill(email, timeout);
    await page.getByLabel('Password').fill('a good password', timeout);
    await page.getByLabel('Name').fill('Window Rider', timeout);
    await page.screenshot({ path: join(output, '2-browser-sign-up.png') });
    await page.getByRole('button', { name: 'Create Account' }).click(timeout);
  });

  let code;
  await step('verify', async () => {
    await page.waitForURL(/\/verify-required\?/, timeout);
    const welcome = page.getByRole('region', { name: 'Outbox' }).getByRole('listitem').filter({ hasText: 'Welcome to Kinetrix' });
    await welcome.waitFor(timeout);
    code = /\b(\d{6})\b/.exec(await welcome.textContent())?.[1];
    assert.ok(code, 'the outbox shows the welcome mail with its code');
    await page.screenshot({ path: join(output, '3-browser-outbox.png') });
    await page.getByLabel('Verification code').fill(code, timeout);
    await page.getByRole('button', { name: 'Continue' }).click(timeout);
  });

  let pressed;
  await step('approve', async () => {
    await page.getByRole('heading', { name: 'Authenticate App' }).waitFor(timeout);
    await page.getByText(`Authenticating as ${email}`).waitFor(timeout);
    await page.screenshot({ path: join(output, '4-browser-authenticate.png') });
    // The user has left the application in the dock meanwhile.
    const id = await harness.appWindow(display);
    x('windowminimize', id);
    await until(() => !x('search', '--onlyvisible', '--name', '^Kinetrix$'), 'the application window minimised');
    pressed = Date.now();
    await page.getByRole('button', { name: 'Continue' }).click(timeout);
    await page.getByRole('heading', { name: 'You are signed in' }).waitFor(timeout);
    await page.screenshot({ path: join(output, '5-browser-signed-in.png') });
  });

  report = await reports.next();
  assert.equal(report.step, 'signed-in');
  assert.equal(report.path, '/main', 'the application leaves "/login" for the editor');
  assert.equal(report.greeting.text, `Signed in as ${email}`);
  const shown = await harness.appWindow(display, 10_000);
  await until(() => x('getactivewindow') === shown, 'the signed-in application window in front', 10_000);
  console.log(`"Continue" in the browser to "Signed in as" in the application: ${report.greeting.at - pressed} ms`);
  await shot('6-app-signed-in.png');
  report.answer({});
  await run.close();

  // Second start: still signed in, the back-end at the same origin.
  const firstOrigin = new URL(address).origin;
  run = startApp('restart');
  report = await reports.next();
  assert.equal(report.path, '/main', `after a restart the application is still signed in: ${JSON.stringify(report)}`);
  assert.equal(backendUrl(), firstOrigin, 'the back-end answers at the origin of the first start');
  await shot('7-app-restarted.png');
  report.answer({ logout: true });

  // "Logout" signs out and reloads: the page reports again, on "/login".
  report = await reports.next();
  assert.equal(report.path, '/login', `"Logout" returns to "/login": ${JSON.stringify(report)}`);
  await shot('8-app-logged-out.png');
  report.answer({});
  await run.close();

  console.log(`ok - a new user signed up, verified and signed in from the desktop application; screenshots in ${output}`);
} finally {
  await browser.close();
  launcher.close();
  probeServer.close();
}
process.exit(0);
