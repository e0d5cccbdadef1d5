// Dashboard charts on /daq against the real back-end and engine worker: a
// generated ride read as a rider would, on "Basic" (time series drawn and
// named, the value box on hover, the legend hiding a series with its
// comparison, the distance axis, aligning the ride recorded 2 s later) and
// on "Suspension Analysis" (histograms and balance drawn, the summary's strokes following a range dragged
// on the overview and restored by a double-click), on "Frequency" (the spectrum and the transmissibility
// with its band table, each beside its comparison) and on "Chassis" (the G-G scatter).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { seedUsers, uniqueEmail } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { backendBinary } from './support/global-setup';
import { signInPage } from './support/session';

function sondrelBinary(): string {
  if (process.env.KINETRIX_SONDREL_BIN) return process.env.KINETRIX_SONDREL_BIN;
  if (process.env.KINETRIX_NATIVE_DIR) return join(process.env.KINETRIX_NATIVE_DIR, 'sondrel/sondrel');
  return resolve(dirname(backendBinary()), '../sondrel/sondrel');
}

let dir: string;
const fixture = (name: string) => join(dir, name);

test.beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'kinetrix-charts-'));
  // 20 s at 500 Hz of the generator's ride while riding, with all four IMUs, and the same ride 2 s later.
  const generate = (name: string, firstSample: number) =>
    execFileSync(sondrelBinary(), [
      'generate',
      'v5',
      fixture(name),
      ...['--rows', '10000', '--rate', '500', '--seed', '7', '--imus', 'rear,frame,front,bar', '--first-sample', String(firstSample)],
    ]);
  generate('ride.csv', 30_000);
  generate('ride-later.csv', 31_000);
});

test.afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

async function addRecording(page: Page, name: string): Promise<void> {
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Add recordings', exact: true }).click();
  await (await chooser).setFiles(fixture(name));
}

/** Whether a canvas has any painted pixel. */
const painted = (canvas: Locator) =>
  canvas.evaluate((el) => {
    const c = el as HTMLCanvasElement;
    const data = c.getContext('2d')!.getImageData(0, 0, c.width, c.height).data;
    for (let i = 3; i < data.length; i += 4) if (data[i] !== 0) return true;
    return false;
  });

const option = (page: Page, name: string) => page.getByRole('listbox', { name: 'Dashboard picker' }).getByRole('option', { name, exact: true });

test('the charts and summary cards show a recorded ride', async ({ page }) => {
  test.setTimeout(90_000);
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const [user] = await seedUsers([{ email: uniqueEmail('charts'), emailVerified: true }]);
  await page.goto('/daq');
  await signInPage(page, user!.uid);
  await expect(page).toHaveURL(/\/daq$/);

  await addRecording(page, 'ride.csv');
  const position = page.getByRole('img', { name: 'Time series of Front Filtered, Rear Filtered, Shock Filtered' });
  await expect(position).toBeVisible({ timeout: 20_000 });
  await expect(page.getByRole('img', { name: 'Time series of Front Shaft Velocity, Rear Wheel Velocity, Shock Shaft Velocity' })).toBeVisible();
  await expect.poll(() => painted(position)).toBe(true);
  const overview = page.getByRole('img', { name: /^Recording overview\. / });
  await expect.poll(() => painted(overview)).toBe(true);
  await expect(position).toHaveAttribute('data-x-title', 'Time (s)');

  // Hovering names the time and each series' value.
  const card = page.locator('.plot-card', { has: position });
  const box = await position.boundingBox();
  await page.mouse.move(box!.x + box!.width * 0.5, box!.y + box!.height * 0.4);
  const values = card.getByTestId('value-box');
  await expect(values).toContainText(/\d+\.\d{3} s/);
  await expect(values).toContainText(/Front Filtered {2}-?\d+\.\d{2} mm/);

  // The later ride with the first as its comparison: the legend hides a series together with its comparison twin.
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Recording menu' }).click();
  await page.getByRole('menuitem', { name: 'Add recordings' }).click();
  await (await chooser).setFiles(fixture('ride-later.csv'));
  await expect(page.getByRole('button', { name: 'Recording', exact: true })).toHaveText('ride-later.csv');
  await page.getByRole('button', { name: 'Compare with' }).click();
  await page.getByRole('option', { name: 'ride.csv' }).click();
  await expect(page.getByRole('slider', { name: 'Comparison offset' })).toBeVisible({ timeout: 20_000 });
  await page.mouse.move(box!.x + box!.width * 0.5, box!.y + box!.height * 0.45);
  await expect(values).toContainText('Front Filtered (comparison)');
  await card.getByRole('button', { name: 'Front Filtered', exact: true }).click();
  await page.mouse.move(box!.x + box!.width * 0.5, box!.y + box!.height * 0.4);
  await expect(values).toContainText('Rear Filtered');
  await expect(values).not.toContainText('Front Filtered');
  await card.getByRole('button', { name: 'Front Filtered', exact: true }).click();

  // Align by GPS, then a click on the chart: the later ride sits 2 s off.
  await page.getByRole('button', { name: 'Align by GPS: click a moment on a chart' }).click();
  await page.mouse.click(box!.x + box!.width * 0.5, box!.y + box!.height * 0.5);
  await expect(page.locator('.offset-slider output')).toHaveText(/^Offset (1\.99\d|2\.00\d) s$/);

  // The distance axis.
  await page.getByRole('radio', { name: 'Distance' }).click();
  const overDistance = page.getByRole('img', { name: 'Plot of Front Filtered, Rear Filtered, Shock Filtered over distance' });
  await expect(overDistance).toHaveAttribute('data-x-title', 'Distance (m)');
  await page.getByRole('radio', { name: 'Time' }).click();

  // Suspension Analysis: a range dragged on the overview changes the strokes; a double-click restores them.
  await option(page, 'Suspension Analysis').click();
  for (const name of ['Histogram of Travel (mm)', 'Histogram of Velocity (mm/s)']) {
    const histogram = page.getByRole('img', { name, exact: true });
    await expect(page.locator('.histogram', { has: histogram }).locator('.message')).toHaveCount(0);
    await expect.poll(() => painted(histogram)).toBe(true);
  }
  for (const name of ['Front compression and rebound balance', 'Rear compression and rebound balance']) {
    const balance = page.getByRole('img', { name, exact: true });
    await expect(page.locator('.balance', { has: balance }).locator('.message')).toHaveCount(0);
    await expect.poll(() => painted(balance)).toBe(true);
  }
  const front = page.locator('.summary-body section[aria-label="Front"]');
  const strokes = front.locator('.row', { hasText: 'Strokes' }).locator('dd');
  await expect(strokes).toHaveText(/^\d+/);
  const whole = (await strokes.textContent())!.trim();
  const ob = await overview.boundingBox();
  await page.mouse.move(ob!.x + ob!.width * 0.3, ob!.y + ob!.height * 0.5);
  await page.mouse.down();
  await page.mouse.move(ob!.x + ob!.width * 0.45, ob!.y + ob!.height * 0.5, { steps: 4 });
  await page.mouse.up();
  await expect(strokes).not.toHaveText(whole);
  await overview.dblclick({ position: { x: ob!.width * 0.5, y: ob!.height * 0.5 } });
  await expect(strokes).toHaveText(whole);

  // Frequency: the spectrum and the transmissibility drawn, the band table with a ratio and its comparison per band.
  await option(page, 'Frequency').click();
  const psd = page.getByRole('img', { name: 'Power spectral density of Acc. Z Front, Acc. Z Frame', exact: true });
  const transmissibility = page.getByRole('img', { name: 'Transmissibility of Frame ÷ Front Z, Frame ÷ Rear Z, Handlebar ÷ Frame Z', exact: true });
  for (const plot of [psd, transmissibility]) {
    await expect(page.locator('.plot-chart', { has: plot }).locator('.message')).toHaveCount(0, { timeout: 20_000 });
    await expect.poll(() => painted(plot)).toBe(true);
  }
  const bands = page.getByRole('table', { name: 'Transmissibility by band' });
  await expect(bands.getByRole('columnheader')).toHaveText(['Pair', 'Body5–15 Hz', 'Hop15–30 Hz', 'Chatter30–60 Hz']);
  await expect(bands.getByRole('rowheader')).toHaveText(['Frame ÷ Front Z', 'Frame ÷ Rear Z', 'Handlebar ÷ Frame Z']);
  await expect(bands.getByRole('cell').first()).toHaveText(/^(\d+\.\d{2}|–) (\d+\.\d{2}|–) \(comparison\)$/);

  // Chassis: lateral against longitudinal g as points.
  await option(page, 'Chassis').click();
  const gg = page.getByRole('img', { name: 'Scatter of Longitudinal g against Lateral g (g)', exact: true });
  await expect(page.locator('.plot-chart', { has: gg }).locator('.message')).toHaveCount(0, { timeout: 20_000 });
  await expect.poll(() => painted(gg)).toBe(true);

  expect(errors).toEqual([]);
});
