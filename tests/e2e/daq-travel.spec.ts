// Rear travel on /daq against the real back-end, engine worker and solver: a
// rider types a leverage ratio (a bad one first), loads a leverage curve from
// a file (a bad one first), clears it,
// picks a bike of the library, sees it solved after a reload, and each source
// feeds the processing of a recording.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { expect, test, type Page, type Route } from '@playwright/test';
import { seedDocuments, seedUsers, uniqueEmail } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { backendBinary } from './support/global-setup';
import { readDocument, signInPage } from './support/session';

let dir: string;
const fixture = (name: string) => join(dir, name);

test.beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'kinetrix-travel-'));
  const sondrel = process.env.KINETRIX_SONDREL_BIN ?? resolve(dirname(backendBinary()), '../sondrel/sondrel');
  execFileSync(sondrel, ['generate', 'v5', fixture('ride.csv'), '--rows', '5000', '--rate', '500', '--seed', '7', '--first-sample', '30000']);
  writeFileSync(fixture('curve.csv'), 'travel,leverage\r\n0,2.9\r\n25,2.7\r\n55,2.5\r\n');
  writeFileSync(fixture('short-row.csv'), '0,0,0,0,2.9\n25,0,0,0,2.7\n40,0,0\n');
});

test.afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** A bike of the solver's fixtures in the user's private library. */
async function seedLibraryBike(uid: string): Promise<string> {
  const doc = JSON.parse(readFileSync(resolve('pivrax/tests/fixtures/bikes/four-bar.json'), 'utf8')) as Record<string, unknown>;
  const id = 'travel-four-bar';
  const now = { seconds: Math.floor(Date.now() / 1000), nanoseconds: 0 };
  const { solverInfo, geometry, drivetrainInfo, points, outline } = doc;
  await seedDocuments([
    { path: `user-data/${uid}/bike-data/${id}`, data: { solverInfo, geometry, drivetrainInfo, points, outline } as Record<string, unknown> },
    {
      path: `user-data/${uid}/bike-info/${id}`,
      data: {
        brand: 'Kinetrix', modelYear: '2026', modelName: 'Trail Four', version: 'v1', author: 'Rider', company: '',
        database: 1, checkedOutBy: '', isCheckedOut: 0, isReadOnly: 0, apiVersion: String(doc.apiVersion), selectedSize: 0,
        dateCreated: now, dateUpdated: now,
      },
    },
  ]);
  return id;
}

// The primary run as the test hook reports it (its status line gives way to the dashboard).
const primary = (page: Page) =>
  page.evaluate(
    () => (window as unknown as { __kinetrix: { daq: { state(): { session: { status: string; revision: number } } } } }).__kinetrix.daq.state().session,
  );
const revision = async (page: Page) => (await primary(page)).revision;

/** Waits for the recording to be processed again after `before` and to be ready. */
async function processedAgain(page: Page, before: number): Promise<void> {
  await expect
    .poll(async () => {
      const run = await primary(page);
      return run.status === 'ready' && run.revision > before;
    })
    .toBe(true);
}

const leverageField = (page: Page) => page.getByLabel('Leverage', { exact: true });

async function chooseCurveFile(page: Page, name: string): Promise<void> {
  const panel = page.getByRole('button', { name: 'Load leverage from a bike or file' });
  if ((await panel.getAttribute('aria-expanded')) !== 'true') await panel.click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Load leverage curve from file' }).click();
  await (await chooser).setFiles(fixture(name));
}

test('a typed ratio, a leverage curve and a solved library bike each feed processing', async ({ page }) => {
  test.setTimeout(90_000);
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await installBridgeStandIn(page);
  const [user] = await seedUsers([{ email: uniqueEmail('travel'), emailVerified: true }]);
  const uid = user!.uid;
  const bikeId = await seedLibraryBike(uid);
  const daqSettings = async () => ((await readDocument(uid, `user-data/${uid}`))?.daqSettings ?? {}) as Record<string, unknown>;

  await page.goto('/daq');
  await signInPage(page, uid);
  await expect(page).toHaveURL(/\/daq$/);
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Add recordings', exact: true }).click();
  await (await chooser).setFiles(fixture('ride.csv'));
  await expect.poll(async () => (await primary(page)).status).toBe('ready');

  await page.getByRole('tab', { name: 'Config' }).click();
  await expect(leverageField(page)).toHaveValue('2.5');

  // A typed ratio must be above 0 and at most 10; a good one is stored.
  let before = await revision(page);
  await leverageField(page).fill('12');
  await leverageField(page).press('Enter');
  await expect(page.getByText('Enter a leverage between 0 and 10')).toBeVisible();
  await expect(leverageField(page)).toHaveValue('2.5');
  await leverageField(page).fill('2.8');
  await leverageField(page).press('Enter');
  await expect.poll(async () => (await daqSettings()).leverageSource).toEqual({ kind: 'scalar', leverage: 2.8 });
  await expect(page.getByText('Enter a leverage between 0 and 10')).toHaveCount(0);
  await processedAgain(page, before);

  // A curve file with a short third row is refused with its row; a good one becomes the source.
  await chooseCurveFile(page, 'short-row.csv');
  await expect(page.getByText('short-row.csv: Row 3 has no numeric travel (column 1) or leverage (column 5)')).toBeVisible();
  before = await revision(page);
  await chooseCurveFile(page, 'curve.csv');
  await expect(page.getByTestId('leverage-source')).toHaveText('Curve · curve.csv');
  await expect(page.getByText('Shock leverage')).toBeVisible();
  await expect(page.getByRole('img', { name: 'Shock leverage against rear wheel travel' })).toBeVisible();
  await expect.poll(async () => (await daqSettings()).leverageSource).toEqual({
    kind: 'curve', filename: 'curve.csv', travel: [0, 25, 55], leverage: [2.9, 2.7, 2.5],
  });
  await processedAgain(page, before);

  // Clearing the curve brings the ratio back.
  before = await revision(page);
  await page.getByRole('button', { name: 'Clear leverage curve' }).click();
  await expect(leverageField(page)).toHaveValue('2.5');
  await expect.poll(async () => (await daqSettings()).leverageSource).toEqual({ kind: 'scalar', leverage: 2.5 });
  await processedAgain(page, before);

  // A bike of the library: chosen with its first chip, fork travel and shock stroke.
  before = await revision(page);
  // The picker opens on the user's own library, which holds that one bike.
  await page.getByRole('button', { name: 'Load leverage from a bike or file' }).click();
  await expect(page.getByRole('button', { name: 'Database:' })).toContainText('Private');
  await page.getByPlaceholder('Search bikes').fill('trail 2026');
  await page.getByRole('button', { name: /Kinetrix Trail Four/ }).click();
  await expect(page.getByTestId('leverage-source')).toHaveText('Kinetrix 2026 Trail Four v1');
  await expect(page.getByText('Shock leverage')).toBeVisible();
  await expect.poll(daqSettings).toMatchObject({
    leverageSource: { kind: 'bike', database: 1, bikeId, chipIndex: 0, chipName: 'Default' },
    forkTravel: 160,
    shockTravel: 65,
  });
  await processedAgain(page, before);

  // After a reload the bike is loaded again: the page says it is solving until the bike arrives.
  let release: () => void = () => {};
  const held = new Promise<void>((r) => (release = r));
  await page.route('**/db/get', async (route: Route) => {
    if (String(route.request().postData()).includes('bike-data')) await held;
    await route.continue();
  });
  await page.reload();
  await page.getByRole('tab', { name: 'Config' }).click();
  await expect(page.getByText('Solving the linkage…')).toBeVisible();
  release();
  await expect(page.getByRole('img', { name: 'Shock leverage against rear wheel travel' })).toBeVisible();
  await expect(page.getByText('Solving the linkage…')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Flip chip' })).toContainText('Default');

  await page.getByRole('button', { name: 'Clear bike' }).click();
  await expect(leverageField(page)).toHaveValue('2.5');
  expect(errors).toEqual([]);
});
