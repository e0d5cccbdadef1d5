import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import type { ViteDevServer } from 'vite';
import { installFakeBluetooth, removeBluetooth } from './support/fake-bluetooth';

const BROWSER_TEXT =
  'Connecting to a TarvoDAQ needs Web Bluetooth, which only Chromium browsers support: Chrome or Edge on desktop, or Chrome on Android. Firefox, Safari and the Kinetrix desktop app cannot connect yet. Brave also needs brave://flags/#brave-web-bluetooth-api enabled.';
// The desktop application's web view names no Chrome.
const WEB_VIEW_AGENT =
  'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/18.0 Safari/605.1.15';

function devicePanel(page: Page) {
  return page.getByRole('region', { name: 'Device panel' });
}

function pageErrors(page: Page): string[] {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  return errors;
}

test.describe('without Web Bluetooth', () => {
  test.use({ userAgent: WEB_VIEW_AGENT });

  test('the Device panel says which browsers connect and offers no Connect', async ({ page }) => {
    const errors = pageErrors(page);
    await page.addInitScript(removeBluetooth);
    await page.goto('/kit-preview.html');
    const panel = devicePanel(page);
    await expect(panel.getByText(BROWSER_TEXT)).toBeVisible();
    await expect(panel.getByText('You can still load recordings copied off the SD card with Add recordings, beside Recording in the sidebar.')).toBeVisible();
    await expect(panel.getByRole('button')).toHaveCount(0);
    expect(errors).toEqual([]);
  });
});

test('a TarvoDAQ over Bluetooth: connect, battery, moving travel, a dropped link and its recovery', async ({ page }) => {
  const errors = pageErrors(page);
  await page.addInitScript(installFakeBluetooth);
  await page.goto('/kit-preview.html');
  const panel = devicePanel(page);
  const status = panel.getByTestId('device-status');
  await expect(status).toHaveText('Not connected');

  await panel.getByRole('button', { name: 'Connect', exact: true }).click();
  await expect(status).toHaveText('Connected');
  await expect(panel.locator('.battery-ring')).toHaveText('92%');
  await expect(panel.getByText('GPS: fix, 7 satellites')).toBeVisible();
  await expect(panel.getByRole('heading', { name: 'Live travel' })).toBeVisible();
  await expect(panel.getByRole('table', { name: 'IMU (g)' })).toBeVisible();

  // Live travel moves: the front reading changes while it streams.
  const front = panel.getByTestId('travel-front').locator('.mm');
  const first = await front.textContent();
  await expect.poll(() => front.textContent()).not.toBe(first);

  await panel.getByText(/^Device log \(\d+\)$/).click();
  await expect(panel.getByRole('listitem').filter({ hasText: 'Connected to TarvoDAQ-E2E' })).toBeVisible();

  await page.evaluate(() => (window as unknown as { __fakeBluetooth: { drop(): void } }).__fakeBluetooth.drop());
  await expect(status).toHaveText(/^Reconnecting/);
  await expect(panel.getByText('No telemetry for a few seconds.', { exact: false })).toBeVisible();
  await expect(status).toHaveText('Connected');
  await expect(panel.getByRole('listitem').filter({ hasText: 'Reconnected' })).toBeVisible();
  await expect(panel.getByRole('listitem').filter({ hasText: 'Connection lost, reconnecting (1/3)' })).toBeVisible();
  expect(errors).toEqual([]);
});

test('the built site carries the Device panel but none of the simulator', () => {
  const out = resolve('web', process.env.KINETRIX_SITE_OUT_DIR ?? '../build/e2e-site');
  const files = (dir: string): string[] =>
    readdirSync(dir).flatMap((name) => {
      const path = join(dir, name);
      return statSync(path).isDirectory() ? files(path) : [path];
    });
  const scripts = files(out).filter((f) => f.endsWith('.js') || f.endsWith('.html'));
  const holding = (text: string) => scripts.filter((f) => readFileSync(f, 'utf8').includes(text));
  expect(holding('Nothing yet. Messages from the device appear here.').length).toBeGreaterThan(0);
  expect(holding('TarvoDAQ Simulator')).toEqual([]);
  expect(holding('tarvo:daqSimulatorWindow')).toEqual([]);
});

test.describe('on the development server', () => {
  let server: ViteDevServer;
  let origin = '';

  test.beforeAll(async () => {
    const { createServer } = await import('vite');
    server = await createServer({
      configFile: resolve('vite.config.ts'),
      logLevel: 'silent',
      server: { host: '127.0.0.1', port: 0, strictPort: true, hmr: false },
    });
    await server.listen();
    origin = server.resolvedUrls!.local[0]!.replace(/\/$/, '');
  });
  test.afterAll(async () => {
    await server?.close();
  });

  test('Alt+Shift+S opens the simulator, which connects as a simulated logger', async ({ page }) => {
    test.setTimeout(60_000);
    const errors = pageErrors(page);
    await page.addInitScript(removeBluetooth);
    await page.goto(`${origin}/kit-preview.html`);
    const panel = devicePanel(page);
    await expect(panel.getByRole('heading', { name: 'Device', exact: true })).toBeVisible({ timeout: 30_000 });

    // The window's code loads on demand; until it has, the shortcut has no listener.
    const window = page.getByRole('dialog', { name: 'TarvoDAQ Simulator' });
    await expect(async () => {
      await page.keyboard.press('Alt+Shift+S');
      await expect(window).toBeVisible({ timeout: 1000 });
    }).toPass({ timeout: 30_000 });
    await window.getByRole('button', { name: 'Connect simulator' }).click();
    await expect(window.getByText('Simulator connected')).toBeVisible();
    await expect(panel.getByText('Simulated', { exact: true })).toBeVisible();
    await expect(panel.getByTestId('device-status')).toHaveText('Connected');

    await window.getByRole('button', { name: 'Close' }).click();
    await expect(window).toHaveCount(0);
    expect(errors).toEqual([]);
  });
});
