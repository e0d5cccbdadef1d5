// The spring tools as a person uses them, in the production build with a real
// back-end: a force-curve CSV imported, processed, plotted and saved with its
// pressure in bar; the same spring loaded back, where saving offers to
// overwrite it; a simple coil set on an open bike from its options drawer, and
// the saved spring attached there through the loader.
import { readFileSync } from 'node:fs';
import { expect, test, type Page } from '@playwright/test';
import { installBridgeStandIn, standIn } from './support/bridge-stand-in';
import { openBikes, signedInOnEditor, toast } from './support/desktop';

interface SetupRead {
  settings: Record<string, number>;
  spring: { brand: string } | null;
  wheelForce: number[];
  riderWeight: number;
}
type HookWindow = { __kinetrix: { spring: { plotLines(): number; setup(uid: string): SetupRead | null } } };
const plotLines = (page: Page) => page.evaluate(() => (window as unknown as HookWindow).__kinetrix.spring.plotLines());
const setupOf = (page: Page, uid: string) =>
  page.evaluate((u) => (window as unknown as HookWindow).__kinetrix.spring.setup(u), uid);
const chartImage = (page: Page) => page.locator('.editor__charts canvas').first().evaluate((c) => (c as HTMLCanvasElement).toDataURL());

const CSV = 'Displacement,Force\n0.0,0\n2.0,200\n5.0,800\n';

/** The table's drawn data rows, one of them by its index, and a wheel turn over the table. */
const rows = (page: Page) => page.locator('.create-spring__table tbody tr[data-row]');
const row = (page: Page, index: number) => page.locator(`.create-spring__table tbody tr[data-row="${index}"]`);
const cells = (page: Page, index: number) => row(page, index).locator('td');
async function scrollTable(page: Page, dy: number): Promise<void> {
  await page.getByLabel('Spring table').hover();
  await page.mouse.wheel(0, dy);
}
const year = String(new Date().getFullYear());

function fixtureFile(name: string): string {
  const doc = JSON.parse(readFileSync(new URL(`../../pivrax/tests/fixtures/bikes/${name}`, import.meta.url), 'utf8'));
  doc.drivetrainInfo.derailleur = doc.drivetrainInfo.derailleur?.presetId ?? null;
  return JSON.stringify(doc, null, '\t');
}

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

test('a spring is imported, saved in bar, loaded back to overwrite, and a coil set on a bike', async ({ page }) => {
  test.setTimeout(120_000);
  await signedInOnEditor(page, 'spring-journey');
  await page.goto('/spring');
  await expect(page.getByRole('heading', { name: 'Create Spring Model' })).toBeVisible();

  // Import and process: the gap is announced and 0 … 5 mm becomes 51 rows.
  await page.getByLabel('Spring Data File').setInputFiles({ name: 'rates.CSV', mimeType: 'text/csv', buffer: Buffer.from(CSV) });
  await expect(rows(page)).toHaveCount(4);
  await page.getByRole('button', { name: 'Process Data' }).click();
  await expect(toast(page, 'warn', 'Some rows are far apart, so large gaps were interpolated.')).toBeVisible();
  await expect(page.locator('.create-spring__table')).toHaveAttribute('aria-rowcount', '52');
  await expect(page.getByLabel('Displacement column name')).toHaveValue('Disp. (mm)');
  await scrollTable(page, 100_000);
  await expect(row(page, 50)).toHaveText(/5\s*800/);
  await page.getByRole('tab', { name: 'Plot View' }).click();
  await expect.poll(() => plotLines(page)).toBe(1);

  // Save as a new spring; 200 psi is stored as bar.
  await page.getByRole('button', { name: 'Save Options' }).click();
  await page.getByLabel('Brand').fill('Acme');
  await page.getByLabel('Model Name').fill('Air One');
  await page.getByLabel('Base Pressure').fill('200');
  await page.getByRole('button', { name: 'Save to Database' }).click();
  await page.getByRole('button', { name: 'Save New?' }).click();
  await expect(page.getByRole('tab', { name: 'Table View' })).toBeHidden();

  // Loaded back (its stroke is cut to the 5 mm of data): the same table, the
  // pressure in bar; saving it again overwrites.
  await page.getByRole('button', { name: 'Load from Database' }).click();
  await page.getByLabel('Search springs').fill('acme air');
  await page.getByRole('button', { name: `Acme Air One ${year} · 185 × 5` }).click();
  await expect(page.locator('.create-spring__table')).toHaveAttribute('aria-rowcount', '52');
  await page.getByRole('button', { name: 'Save Options' }).click();
  await expect(page.getByRole('radiogroup', { name: 'Units' }).getByRole('radio', { name: 'bar' })).toHaveAttribute('aria-checked', 'true');
  await expect(page.getByLabel('Base Pressure')).toHaveValue(/^13\.789/);
  await page.getByRole('button', { name: 'Save to Database' }).click();
  await expect(page.getByRole('button', { name: 'Overwrite?' })).toBeVisible();
  await page.getByRole('button', { name: 'Back' }).click();
  await expect(page.getByRole('button', { name: 'Save to Database' })).toBeVisible();

  // A bike's spring setup: a simple coil at 400, read as lb/in.
  await page.goto('/main');
  const shell = standIn(page);
  await shell.setFile('/home/rider/four-bar.tarvo', fixtureFile('four-bar.json'));
  await page.getByRole('button', { name: 'Open bike loader panel' }).click();
  await shell.queueDialog('open', '/home/rider/four-bar.tarvo');
  await page.getByRole('dialog', { name: 'Load Bike' }).getByRole('button', { name: 'Open File' }).click();
  await expect.poll(() => openBikes(page)).toHaveLength(1);
  const uid = (await openBikes(page))[0]!.uid;

  await page.locator('.tab-chart-select [data-key="wheel_force"]').click();
  await page.getByRole('button', { name: 'Bike options' }).click();
  const setup = page.getByRole('region', { name: 'Spring setup' });
  await setup.getByRole('radiogroup', { name: 'Spring Type' }).getByRole('radio', { name: 'Simple Coil' }).click();
  await setup.getByRole('radiogroup', { name: 'Rate Type' }).getByRole('radio', { name: 'Fixed Rate' }).click();
  const before = await chartImage(page);
  await setup.getByLabel('Spring Rate').fill('400');
  await setup.getByLabel('Spring Rate').press('Enter');
  await expect.poll(async () => (await setupOf(page, uid))?.settings.coilRate).toBeCloseTo(70.05, 2);
  await expect(setup.getByTestId('spring-rate')).toHaveText('400 lb/in');
  await expect(setup.getByLabel('Spring Rate')).toHaveValue('400');
  await expect.poll(async () => (await setupOf(page, uid))?.wheelForce.some((v) => v !== 0)).toBe(true);
  await expect.poll(() => chartImage(page)).not.toBe(before);

  // A negative rider weight is refused and stores nothing.
  const weight = (await setupOf(page, uid))!.riderWeight;
  await setup.getByLabel('Rider Weight').fill('-70');
  await setup.getByLabel('Rider Weight').press('Enter');
  await expect(toast(page, 'error', 'Please enter a positive number.')).toBeVisible();
  expect((await setupOf(page, uid))!.riderWeight).toBe(weight);

  // "Measured" without a spring opens the loader in the drawer; the saved spring is attached.
  await setup.getByRole('radiogroup', { name: 'Spring Type' }).getByRole('radio', { name: 'Measured' }).click();
  await setup.getByRole('region', { name: 'Spring loader' }).getByRole('button', { name: `Acme Air One ${year} · 185 × 5` }).click();
  await expect(setup.getByRole('button', { name: `Clear ${year} Acme Air One` })).toBeVisible();
  await expect(setup.getByRole('radiogroup', { name: 'Spring Type' }).getByRole('radio', { name: 'Measured' })).toHaveAttribute('aria-checked', 'true');
  await expect.poll(async () => (await setupOf(page, uid))?.spring?.brand).toBe('Acme');
});

test('every row of a long spring can be scrolled to, and the column tools work there', async ({ page }) => {
  await signedInOnEditor(page, 'spring-long');
  await page.goto('/spring');
  // 0 … 80 mm in two curves: 801 rows once processed.
  const long = 'Displacement,Soft,Hard\n0,0,0\n40,400,800\n80,1600,3200\n';
  await page.getByLabel('Spring Data File').setInputFiles({ name: 'long.csv', mimeType: 'text/csv', buffer: Buffer.from(long) });
  await page.getByRole('button', { name: 'Process Data' }).click();
  const table = page.locator('.create-spring__table');
  await expect(table).toHaveAttribute('aria-rowcount', '802');
  await expect(cells(page, 0)).toHaveText(['0', '0', '0']);

  // The last row is reached by scrolling; only the rows near the view are drawn.
  await scrollTable(page, 1_000_000);
  await expect(row(page, 800)).toBeInViewport();
  await expect(cells(page, 800)).toHaveText(['80', '1600', '3200']);
  expect(await rows(page).count()).toBeLessThan(100);
  await expect(row(page, 0)).toHaveCount(0);

  // Back up to the middle: the rows there are drawn again.
  await page.getByLabel('Spring table').evaluate((box) => (box.scrollTop = box.scrollHeight / 2));
  await expect(row(page, 400)).toBeInViewport();
  await expect(cells(page, 400)).toHaveText(['40', '400', '800']);

  // A column deleted down there: every row loses it, the view stays where it was.
  await scrollTable(page, 1_000_000);
  await page.getByRole('button', { name: 'Delete column' }).first().click();
  await expect(cells(page, 800)).toHaveText(['80', '3200']);
  await expect(row(page, 800)).toBeInViewport();
  await expect(table).toHaveAttribute('aria-rowcount', '802');
});
