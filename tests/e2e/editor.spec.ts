// The editor page as a person designs on it, in the production build with a
// real back-end and the stand-in as the shell: two bike files opened from
// the loader panel, tab stepping, a point typed as arithmetic and undone, a
// refused reach, the fork lookup, duplicating into a full store, closing a
// bike and a reload that keeps the open bikes.
import { readFileSync } from 'node:fs';
import { expect, test, type Page } from '@playwright/test';
import { installBridgeStandIn, standIn } from './support/bridge-stand-in';
import { openBikes, putBike, signedInOnEditor, toast } from './support/desktop';

/** A solver fixture bike as a bike file (the fixtures carry the resolved derailleur; files name its id). */
function fixtureFile(name: string): string {
  const doc = JSON.parse(readFileSync(new URL(`../../pivrax/tests/fixtures/bikes/${name}`, import.meta.url), 'utf8'));
  doc.drivetrainInfo.derailleur = doc.drivetrainInfo.derailleur?.presetId ?? null;
  return JSON.stringify(doc, null, '\t');
}

interface EditorHooks {
  points(): [number, number][] | null;
  geometry(): Record<string, (number | string)[]> | null;
}
type HookWindow = { __kinetrix: { editor: EditorHooks; stage: { find(f: (n: unknown) => boolean): { getAttr(k: string): unknown; x(): number; y(): number; isVisible(): boolean }[] } } };
const points = (page: Page) => page.evaluate(() => (window as unknown as HookWindow).__kinetrix.editor.points());
const geometry = (page: Page) => page.evaluate(() => (window as unknown as HookWindow).__kinetrix.editor.geometry());
/** Where the canvas draws a point's node. */
const nodeAt = (page: Page, point: number) =>
  page.evaluate((p) => {
    const node = (window as unknown as HookWindow).__kinetrix.stage.find((n) => (n as { getAttr(k: string): unknown }).getAttr('point') === p)[0];
    return node ? [Math.round(node.x() * 100) / 100, Math.round(node.y() * 100) / 100] : null;
  }, point);
const chartImage = (page: Page) => page.locator('.editor__charts canvas').first().evaluate((c) => (c as HTMLCanvasElement).toDataURL());

const tabs = (page: Page) => page.locator('.bike-tab');
const tabNames = (page: Page) => tabs(page).locator('.bike-tab__select').evaluateAll((els) => els.map((e) => (e.textContent ?? '').replace(/\s+/g, ' ').trim()));

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

test('a user opens two bikes, edits and undoes a point, looks up a fork, duplicates, closes and reloads', async ({ page }) => {
  test.setTimeout(120_000);
  await signedInOnEditor(page, 'editor-journey');
  const shell = standIn(page);
  await shell.setFile('/home/rider/four-bar.tarvo', fixtureFile('four-bar.json'));
  await shell.setFile('/home/rider/six-bar.tarvo', fixtureFile('six-bar.json'));

  // No bike yet: the sidebar offers the loader.
  await expect(page.getByRole('button', { name: 'Load/Create Bike' })).toBeVisible();
  for (const path of ['/home/rider/four-bar.tarvo', '/home/rider/six-bar.tarvo']) {
    await page.getByRole('button', { name: 'Open bike loader panel' }).click();
    await shell.queueDialog('open', path);
    await page.getByRole('dialog', { name: 'Load Bike' }).getByRole('button', { name: 'Open File' }).click();
    await expect(page.getByRole('dialog', { name: 'Load Bike' })).toBeHidden();
  }
  await expect.poll(() => openBikes(page)).toHaveLength(2);
  await expect.poll(() => tabNames(page)).toEqual(['Four bar "test" ✓ 0.1.0', 'Six bar 0.1.0']);

  // The last opened is selected; Shift+Right wraps to the first.
  await expect(tabs(page).nth(1).locator('.bike-tab__select')).toHaveAttribute('aria-pressed', 'true');
  await page.locator('.editor__charts').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Shift+ArrowRight');
  await expect(tabs(page).nth(0).locator('.bike-tab__select')).toHaveAttribute('aria-pressed', 'true');
  await expect(page.getByRole('status').filter({ hasText: 'Selected Four bar' })).toHaveText('Selected Four bar "test" ✓ 0.1.0');

  // A point typed as arithmetic moves the canvas node and the charts; Ctrl+Z puts it back.
  await page.getByRole('button', { name: 'Kinematic Points' }).click();
  const cell = page.locator('.points-table [data-point="5"] input').first();
  await expect.poll(() => nodeAt(page, 5)).not.toBeNull();
  const before = { point: (await points(page))![5]!, node: await nodeAt(page, 5), chart: await chartImage(page) };
  await cell.fill('100+2.5');
  await cell.press('Enter');
  await expect.poll(async () => (await points(page))![5]![0]).toBe(102.5);
  await expect(cell).toHaveValue('102.5');
  await expect.poll(() => nodeAt(page, 5)).not.toEqual(before.node);
  await expect.poll(() => chartImage(page)).not.toBe(before.chart);
  await page.keyboard.press('Control+z');
  await expect.poll(async () => (await points(page))![5]).toEqual(before.point);
  await expect.poll(() => nodeAt(page, 5)).toEqual(before.node);
  await expect(cell).toHaveValue(String(before.point[0]));

  // An unparsable reach shows the stored value again.
  await page.getByRole('tab', { name: 'Geometry' }).click();
  const reach = page.locator('.tab-geometry [data-row="reach"] input');
  await reach.fill('abc');
  await reach.press('Enter');
  await expect(reach).toHaveValue('450');
  expect((await geometry(page))!.reach).toEqual([450, 475]);

  // The fork lookup sets the fork length on every size.
  await page.getByRole('button', { name: 'Look up a fork' }).click();
  const lookup = page.getByRole('dialog', { name: 'Fork Lookup' });
  await lookup.getByRole('button', { name: 'Model' }).click();
  await page.getByRole('option', { name: '40', exact: true }).click();
  await expect(lookup.getByTestId('fork-a2c')).toHaveText('601.9 mm');
  await lookup.getByRole('button', { name: 'Apply to All Sizes' }).click();
  await expect(lookup).toBeHidden();
  await expect.poll(async () => (await geometry(page))!.forkLength).toEqual([601.9, 601.9]);
  await expect(page.locator('.tab-geometry [data-row="forkLength"] input')).toHaveValue('601.9');

  // Duplicate adds "(2)" (both carry the unsaved fork change); a full store refuses with a toast.
  await tabs(page).nth(0).getByRole('button', { name: 'Bike options' }).click();
  await page.getByRole('button', { name: 'Duplicate bike' }).click();
  await expect.poll(() => tabNames(page)).toEqual(['Four bar "test" ✓ 0.1.0*', 'Six bar 0.1.0', 'Four bar "test" ✓ 0.1.0 (2)*']);
  for (let i = 3; i < 18; i++) await putBike(page, { modelName: `Filler ${i}` });
  await tabs(page).nth(0).getByRole('button', { name: 'Bike options' }).click();
  await page.getByRole('button', { name: 'Duplicate bike' }).click();
  await expect(toast(page, 'warn', 'Too many bikes loaded. Please close some and try again.')).toBeVisible();
  expect(await openBikes(page)).toHaveLength(18);

  // "Close bike" removes the tab.
  await tabs(page).last().getByRole('button', { name: 'Bike options' }).click();
  await page.getByRole('button', { name: 'Close bike' }).click();
  await expect(tabs(page)).toHaveCount(17);

  // A reload keeps the open bikes.
  const open = await tabNames(page);
  await page.reload();
  await expect.poll(() => tabNames(page)).toEqual(open);
});

test('clamped and refused entries show what is stored; a blank size name is refused with a toast', async ({ page }) => {
  await signedInOnEditor(page, 'editor-sizes');
  await putBike(page, { modelName: 'Trail' });
  await page.getByRole('tab', { name: 'Geometry' }).click();
  const reach = page.locator('.tab-geometry [data-row="reach"] input');
  await reach.fill('9000');
  await reach.press('Enter');
  await expect(reach).toHaveValue('5000');

  // A pivot under 10 mm is refused; an empty field means the drawn default.
  await page.getByRole('tab', { name: 'Outlines' }).click();
  await page.getByRole('button', { name: 'Pivot Diameters' }).click();
  const pivot = page.getByRole('textbox', { name: 'Shock 1:' });
  await expect(pivot).toHaveAttribute('placeholder', /^\d+$/);
  await pivot.fill('8');
  await pivot.press('Enter');
  await expect(pivot).toHaveValue('');
  await pivot.fill('12');
  await pivot.press('Enter');
  await expect(pivot).toHaveValue('12');

  await page.getByRole('tab', { name: 'Geometry' }).click();
  await page.getByRole('button', { name: 'Expand full geometry table' }).click();
  const name = page.locator('.geometry-full__head input').first();
  const stored = await name.inputValue();
  await name.fill('   ');
  await name.press('Enter');
  await expect(toast(page, 'error', 'Each size must have a valid name')).toBeVisible();
  await expect(name).toHaveValue(stored);
});
