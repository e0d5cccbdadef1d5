// The data-logger page on Vite's development server, the only build that
// offers the simulated logger: signed in against the run's back-end (the
// development server passes the back-end's routes through, so the page talks
// to its own origin), the simulator connected from its window, a ride logged
// to its card and the recording loaded beside it.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { expect, test } from '@playwright/test';
import type { ViteDevServer } from 'vite';
import { backendUrl, seedUsers, uniqueEmail } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { removeBluetooth } from './support/fake-bluetooth';
import { backendBinary } from './support/global-setup';
import { signInPage } from './support/session';

const BACKEND_ROUTES = ['/identity', '/db', '/core', '/storage', '/auth'];

let server: ViteDevServer;
let origin = '';
let dir: string;

test.beforeAll(async () => {
  dir = mkdtempSync(join(tmpdir(), 'kinetrix-daq-sim-'));
  const sondrel = process.env.KINETRIX_SONDREL_BIN ?? resolve(dirname(backendBinary()), '../sondrel/sondrel');
  execFileSync(sondrel, ['generate', 'v5', join(dir, 'ride.csv'), '--rows', '10000', '--rate', '500', '--seed', '7', '--first-sample', '30000']);

  const { createServer } = await import('vite');
  const target = backendUrl();
  // The configuration reads this once, as the server starts: the page gets its test hooks.
  const before = process.env.KINETRIX_TEST_SITE;
  process.env.KINETRIX_TEST_SITE = '1';
  try {
    server = await createServer({
      configFile: resolve('vite.config.ts'),
      logLevel: 'silent',
      server: {
        host: '127.0.0.1',
        port: 0,
        strictPort: true,
        hmr: false,
        // Passed through as if asked at the back-end's own origin.
        proxy: Object.fromEntries(
          BACKEND_ROUTES.map((route) => [route, { target, changeOrigin: true, headers: { origin: target }, ws: route === '/db' }]),
        ),
      },
    });
  } finally {
    if (before === undefined) delete process.env.KINETRIX_TEST_SITE;
    else process.env.KINETRIX_TEST_SITE = before;
  }
  await server.listen();
  origin = server.resolvedUrls!.local[0]!.replace(/\/$/, '');
});

test.afterAll(async () => {
  await server?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the simulated logger connected on /daq logs a ride, and its recording loads beside it', async ({ page }) => {
  test.setTimeout(90_000);
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const [user] = await seedUsers([{ email: uniqueEmail('daq-sim'), emailVerified: true }]);
  await installBridgeStandIn(page, { location: { kind: 'local', apiOrigin: origin, webOrigin: origin } });
  await page.addInitScript(removeBluetooth);

  await page.goto(`${origin}/daq`);
  await expect(page).toHaveURL(/\/login\?next=\/daq$/, { timeout: 30_000 });
  await signInPage(page, user!.uid);
  await expect(page).toHaveURL(/\/daq$/);

  // Without Web Bluetooth (Chromium on Linux keeps it behind a flag) the tab says so, until the simulator stands in for a logger.
  // The development server compiles the page's modules on first request, which takes a while on a busy machine.
  const panel = page.getByRole('region', { name: 'Device', exact: true });
  await expect(panel.getByText('Chrome on Linux keeps the Bluetooth link behind an experimental flag.', { exact: false })).toBeVisible({
    timeout: 30_000,
  });
  await expect(panel.getByText('You can still load recordings copied off the SD card', { exact: false })).toBeVisible();
  // The window's code loads on demand; until it has, the shortcut has no listener.
  const simulator = page.getByRole('dialog', { name: 'TarvoDAQ Simulator' });
  await expect(async () => {
    await page.keyboard.press('Alt+Shift+S');
    await expect(simulator).toBeVisible({ timeout: 1000 });
  }).toPass({ timeout: 30_000 });
  await simulator.getByRole('button', { name: 'Connect simulator' }).click();
  await expect(simulator.getByText('Simulator connected')).toBeVisible();
  await expect(panel.getByTestId('device-status')).toHaveText('Connected');
  await expect(panel.getByText('Simulated', { exact: true })).toBeVisible();
  await expect(panel.locator('.battery-ring')).toHaveText('92%');

  // Riding: live travel moves, read from the ends of the sensor strokes.
  await simulator.getByRole('combobox').selectOption({ label: 'Riding' });
  await expect(panel.getByText('Measured from the end of each sensor stroke.', { exact: true })).toBeVisible();
  const front = panel.getByTestId('travel-front').locator('.mm');
  await expect(front).toHaveText(/^\d+\.\dmm$/);
  const first = await front.textContent();
  await expect.poll(() => front.textContent()).not.toBe(first);

  // Logging to the card pauses the telemetry; stopping it resumes.
  await simulator.getByRole('button', { name: 'Start logging' }).click();
  await expect(panel.getByText('Logging', { exact: true })).toBeVisible();
  await simulator.getByRole('button', { name: 'Stop logging' }).click();
  await expect(panel.getByText('Logging', { exact: true })).toHaveCount(0);
  await panel.getByText(/^Device log \(\d+\)$/).click();
  for (const entry of ['Connected to TarvoDAQ Simulator', 'BT Serial On', 'Done logging']) {
    await expect(panel.getByRole('listitem').filter({ hasText: entry })).toBeVisible();
  }

  // The ride copied off the card loads while the simulator keeps streaming.
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Add recordings', exact: true }).click();
  await (await chooser).setFiles(join(dir, 'ride.csv'));
  await expect(page.getByRole('button', { name: 'Recording', exact: true })).toHaveText('ride.csv');
  await expect(page.locator('.run-status [data-run="primary"]')).toContainText('Ready · 20.0 s', { timeout: 30_000 });
  await expect(panel.getByTestId('device-status')).toHaveText('Connected');
  expect(errors).toEqual([]);
});
