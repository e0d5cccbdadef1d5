// The data-logger page against the real back-end and engine worker, with
// recordings made by the engine's generator: adding runs, a file that is not
// a recording, a leverage curve loaded as a run, a processing setting stored
// in the user document, two runs compared and swapped, and the page left and
// found again without a new decode. Then a logger on the Device tab (a fake
// Bluetooth client): connected, logging a ride, its recording loaded, and the
// stored zero point it reads travel from reset.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { seedUsers, uniqueEmail } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { installFakeBluetooth } from './support/fake-bluetooth';
import { backendBinary } from './support/global-setup';
import { navigateInPage, readDocument, signInPage } from './support/session';

interface DaqHook {
  state(): {
    runs: { id: number; name: string }[];
    session: { status: string; fileName: string | null; duration: number };
    compareSession: { status: string; fileName: string | null; duration: number };
    comparison: { active: boolean; canAlign: boolean };
  };
  readonly decodes: number;
  readonly requests: number;
}
const daq = (page: Page) => page.evaluate(() => (window as unknown as { __kinetrix: { daq: DaqHook } }).__kinetrix.daq.state());
const decodes = (page: Page) => page.evaluate(() => (window as unknown as { __kinetrix: { daq: DaqHook } }).__kinetrix.daq.decodes);

/** The engine's command-line tool beside the back-end of the run. */
function sondrelBinary(): string {
  return process.env.KINETRIX_SONDREL_BIN ?? resolve(dirname(backendBinary()), '../sondrel/sondrel');
}

let dir: string;
const fixture = (name: string) => join(dir, name);

test.beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'kinetrix-daq-'));
  // 20 s at 500 Hz (the default 100 Hz filter needs more than 200 Hz) from a stretch of the
  // generator's ride where the GPS speed counts as riding, and the same ride 2 s later.
  const generate = (name: string, firstSample: number) =>
    execFileSync(sondrelBinary(), [
      'generate', 'v5', fixture(name), '--rows', '10000', '--rate', '500', '--seed', '7', '--first-sample', String(firstSample),
    ]);
  generate('ride.csv', 30_000);
  generate('ride-later.csv', 31_000);
  writeFileSync(fixture('leverage.csv'), 'travel,leverage\n0,2.9\n25,2.7\n55,2.5\n');
  writeFileSync(fixture('notes.txt'), 'not a recording\n');
});

test.afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

async function addRecordings(page: Page, menu: boolean, ...names: string[]): Promise<void> {
  const chooser = page.waitForEvent('filechooser');
  if (menu) {
    await page.getByRole('button', { name: 'Recording menu' }).click();
    await page.getByRole('menuitem', { name: 'Add recordings' }).click();
  } else {
    await page.getByRole('button', { name: 'Add recordings', exact: true }).click();
  }
  await (await chooser).setFiles(names.map(fixture));
}

const status = (page: Page, run: 'primary' | 'comparison') => page.locator(`.run-status [data-run="${run}"]`);

test('recordings load, process and compare on /daq', async ({ page }) => {
  test.setTimeout(60_000);
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const [user] = await seedUsers([{ email: uniqueEmail('daq'), emailVerified: true }]);

  // Signed out, the page asks for sign-in first and comes back after it.
  await page.goto('/daq');
  await expect(page).toHaveURL(/\/login\?next=\/daq$/);
  await signInPage(page, user!.uid);
  await expect(page).toHaveURL(/\/daq$/);
  await expect(page.getByRole('button', { name: 'Recording', exact: true })).toHaveText('No recording loaded');
  // The empty dashboard names the button that adds recordings, and that button is there.
  await expect(page.getByText('Add a TarvoDAQ recording with Add recordings, beside Recording in the sidebar.')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Add recordings', exact: true })).toBeVisible();

  // A recording and a text file: the text file is left out with a warning.
  await addRecordings(page, false, 'ride.csv', 'notes.txt');
  await expect(page.getByText('notes.txt is not a CSV or BYB recording')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Recording', exact: true })).toHaveText('ride.csv');
  await expect(status(page, 'primary')).toContainText('Ready · 20.0 s');
  expect((await daq(page)).runs.map((r) => r.name)).toEqual(['ride.csv']);

  // A leverage curve chosen as a recording says what it is; removing it brings the ride back.
  await addRecordings(page, true, 'leverage.csv');
  await expect(status(page, 'primary')).toContainText(
    'leverage.csv is a leverage or kinematics file, not a TarvoDAQ recording. To use it, load it as the leverage curve under Config → Travel & leverage.',
  );
  await page.getByRole('button', { name: 'Recording menu' }).click();
  await page.getByRole('menuitem', { name: 'Remove recording' }).click();
  await expect(page.getByRole('button', { name: 'Recording', exact: true })).toHaveText('ride.csv');
  await expect(status(page, 'primary')).toContainText('Ready');

  // A processing setting goes into the user document; text that is not a number writes nothing.
  await page.getByRole('tab', { name: 'Config' }).click();
  await page.getByRole('button', { name: 'Advanced processing settings' }).click();
  const split = page.getByLabel('Speed split (mm/s)');
  await expect(split).toHaveValue('250');
  await split.fill('300');
  await split.press('Enter');
  const stored = async () => ((await readDocument(user!.uid, `user-data/${user!.uid}`))?.daqSettings as { speedZoneSplit?: number } | undefined)?.speedZoneSplit;
  await expect.poll(stored).toBe(300);
  await expect(split).toHaveValue('300');
  await split.fill('abc');
  await split.press('Enter');
  await expect(page.getByText('Enter a valid value')).toBeVisible();
  await expect(split).toHaveValue('300');
  expect(await stored()).toBe(300);

  // A second ride, compared with the first; the offset takes seconds with an "s", and a swap resets it.
  await addRecordings(page, true, 'ride-later.csv');
  await page.getByRole('button', { name: 'Compare with' }).click();
  await page.getByRole('option', { name: 'ride.csv' }).click();
  await expect(status(page, 'primary')).toContainText('Ready · 20.0 s');
  await expect(status(page, 'comparison')).toContainText('Ready · 20.0 s');
  const offset = page.getByLabel('Run Offset');
  await expect(offset).toBeEnabled();
  await expect(offset).toHaveValue('0.000 s');
  await offset.fill('1.5s');
  await offset.press('Enter');
  await expect(offset).toHaveValue('1.500 s');
  await offset.fill('soon');
  await offset.press('Enter');
  await expect(page.getByText('Enter a valid value')).toBeVisible();
  await expect(offset).toHaveValue('1.500 s');
  await page.getByRole('button', { name: 'Swap recording and comparison' }).click();
  await expect(page.getByRole('button', { name: 'Recording', exact: true })).toHaveText('ride.csv');
  await expect(page.getByRole('button', { name: 'Compare with' })).toHaveText('ride-later.csv');
  await expect(offset).toHaveValue('0.000 s');
  await expect(status(page, 'primary')).toContainText('Ready · 20.0 s');

  // Leaving the page and coming back finds the runs ready, with nothing decoded again.
  const decoded = await decodes(page);
  await navigateInPage(page, '/main');
  await expect(page.locator('[data-page="main"]')).toBeAttached();
  await navigateInPage(page, '/daq');
  await expect(page.getByRole('button', { name: 'Recording', exact: true })).toHaveText('ride.csv');
  expect(await daq(page)).toMatchObject({
    session: { status: 'ready', fileName: 'ride.csv' },
    compareSession: { status: 'ready', fileName: 'ride-later.csv' },
    // Both rides have a GPS track, so they can be aligned.
    comparison: { active: true, canAlign: true },
  });
  expect(await decodes(page)).toBe(decoded);
  expect(errors).toEqual([]);
});

test('a logger connected on the Device tab: live readings, a logged ride loaded, the stored zero point reset', async ({ page }) => {
  test.setTimeout(60_000);
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  // A top-out saved earlier: the logger's highest counts (travel counts fall as the sensors compress).
  const [user] = await seedUsers([
    {
      email: uniqueEmail('daq-device'),
      emailVerified: true,
      userDocument: { daqSettings: { zeroMode: { kind: 'fixed', frontAdc: 3900, rearAdc: 3600 } } },
    },
  ]);
  await page.addInitScript(installFakeBluetooth);
  const fake = {
    logging: (on: boolean) => page.evaluate((o) => (window as unknown as { __fakeBluetooth: { logging(on: boolean): void } }).__fakeBluetooth.logging(o), on),
    connected: () => page.evaluate(() => (window as unknown as { __fakeBluetooth: { connected(): boolean } }).__fakeBluetooth.connected()),
  };
  await page.goto('/daq');
  await signInPage(page, user!.uid);
  await expect(page).toHaveURL(/\/daq$/);

  // The Device tab comes first: the recording sources, then the device.
  const panel = page.locator('.device-panel');
  const deviceStatus = panel.getByTestId('device-status');
  await expect(page.getByRole('tab', { name: 'Device' })).toHaveAttribute('aria-selected', 'true');
  await expect(deviceStatus).toHaveText('Not connected');
  await panel.getByRole('button', { name: 'Connect', exact: true }).click();
  await expect(deviceStatus).toHaveText('Connected');
  await expect(panel.locator('.battery-ring')).toHaveText('92%');
  await expect(panel.getByText('GPS: fix, 7 satellites')).toBeVisible();
  await expect(panel.getByText('Measured from your saved top-out.', { exact: true })).toBeVisible();
  const front = panel.getByTestId('travel-front').locator('.mm');
  await expect(front).toHaveText(/^\d+\.\dmm$/);
  const first = await front.textContent();
  await expect.poll(() => front.textContent()).not.toBe(first);

  // The logger records a ride: its telemetry pauses while it logs, and resumes after.
  await fake.logging(true);
  await expect(panel.getByText('Logging', { exact: true })).toBeVisible();
  await expect(panel.getByText('No telemetry for a few seconds.', { exact: false })).toBeVisible();
  await fake.logging(false);
  await expect(panel.getByText('Logging', { exact: true })).toHaveCount(0);
  await expect(panel.getByText('Measured from your saved top-out.', { exact: true })).toBeVisible();
  await panel.getByText(/^Device log \(\d+\)$/).click();
  await expect(panel.getByRole('listitem').filter({ hasText: 'Connected to TarvoDAQ-E2E' })).toBeVisible();
  await expect(panel.getByRole('listitem').filter({ hasText: 'Done logging' })).toBeVisible();

  // The recording copied off the card loads beside the live logger.
  await addRecordings(page, false, 'ride.csv');
  await expect(page.getByRole('button', { name: 'Recording', exact: true })).toHaveText('ride.csv');
  await expect(status(page, 'primary')).toContainText('Ready · 20.0 s');
  await expect(deviceStatus).toHaveText('Connected');

  // The stored zero point is shown under Config and reset there; live travel then reads from the sensors' ends.
  await page.getByRole('tab', { name: 'Config' }).click();
  await page.getByRole('button', { name: 'Advanced processing settings' }).click();
  const zero = page.getByTestId('zero-point');
  await expect(zero).toContainText('Top-out F 3900 · R 3600');
  await zero.getByRole('button', { name: 'Reset' }).click();
  await expect(zero).toHaveText('Lowest travel');
  const storedZero = async () => ((await readDocument(user!.uid, `user-data/${user!.uid}`))?.daqSettings as { zeroMode?: unknown } | undefined)?.zeroMode;
  await expect.poll(storedZero).toEqual({ kind: 'minFiltered' });
  await page.getByRole('tab', { name: 'Device' }).click();
  await expect(panel.getByText('Measured from the end of each sensor stroke.', { exact: true })).toBeVisible();
  await expect(deviceStatus).toHaveText('Connected');

  // Leaving the page ends the link; the run stays loaded.
  await navigateInPage(page, '/main');
  await expect(page.locator('[data-page="main"]')).toBeAttached();
  await expect.poll(fake.connected).toBe(false);
  await navigateInPage(page, '/daq');
  await expect(deviceStatus).toHaveText('Not connected');
  expect(await daq(page)).toMatchObject({ session: { status: 'ready', fileName: 'ride.csv' } });
  expect(errors).toEqual([]);
});
