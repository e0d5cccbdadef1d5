// The "Optimize" tab as a frame designer uses it, in the production build with
// a real back-end: leverage and antisquat targets switched on, the first
// leverage point dragged on the chart past the second, its end value set from
// the chart's context menu (the middle point following), the weights and "Set
// All" limits set in the boundary conditions dialog, a study run at accuracy 0
// that the back-end completes with its fit error, and its result opened as an
// unsaved bike.
import { readFileSync } from 'node:fs';
import { expect, test, type Page } from '@playwright/test';
import { installBridgeStandIn, standIn } from './support/bridge-stand-in';
import { openBikes, signedInOnEditor, toast } from './support/desktop';

/** The example four-bar as a bike file named "Trail Four" (files name the derailleur by its id). */
function fourBarFile(): string {
  const doc = JSON.parse(readFileSync(new URL('../../examples/bike.json', import.meta.url), 'utf8'));
  doc.drivetrainInfo.derailleur = doc.drivetrainInfo.derailleur?.presetId ?? null;
  doc.modelName = 'Trail Four';
  return JSON.stringify(doc);
}

type Point = [number, number];
interface OptimizeHooks {
  settings(): { targets: Record<string, { points: Point[]; used: boolean; percent: number }>; travelTarget: number };
  pointAt(key: string, i: number): { x: number; y: number } | null;
}
type HookWindow = { __kinetrix: { optimize: OptimizeHooks } };
const settings = (page: Page) => page.evaluate(() => (window as unknown as HookWindow).__kinetrix.optimize.settings());
const pointAt = (page: Page, i: number) =>
  page.evaluate((n) => (window as unknown as HookWindow).__kinetrix.optimize.pointAt('leverage', n), i);

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

test('a designer sets targets on the chart, weights them, runs a study and opens its result', async ({ page }) => {
  test.setTimeout(120_000);
  await signedInOnEditor(page, 'optimize-journey');
  const shell = standIn(page);
  await shell.setFile('/home/rider/trail-four.tarvo', fourBarFile());
  await page.getByRole('button', { name: 'Open bike loader panel' }).click();
  await shell.queueDialog('open', '/home/rider/trail-four.tarvo');
  await page.getByRole('dialog', { name: 'Load Bike' }).getByRole('button', { name: 'Open File' }).click();
  await expect.poll(() => openBikes(page)).toHaveLength(1);
  await page.getByRole('tab', { name: 'Optimize' }).click();
  const tab = page.locator('[data-tab="optimize"]');
  await expect(tab.getByText('No studies pending')).toBeVisible();

  await tab.getByRole('checkbox', { name: 'Antisquat' }).check();
  await expect(tab.getByRole('checkbox', { name: 'Leverage' })).toBeChecked();
  const travel = tab.getByRole('textbox', { name: 'Travel Target (mm):' });
  await travel.fill('120');
  await travel.press('Enter');
  await expect.poll(async () => (await settings(page)).targets.leverage!.points.at(-1)![0]).toBe(120);
  await expect(tab.locator('[data-stroke]')).toHaveText(/^\d+\.\d mm$/);

  // Drag the first leverage point well past the second: it stops 5 mm before it.
  await expect.poll(() => pointAt(page, 0)).not.toBeNull();
  const first = (await pointAt(page, 0))!;
  const second = (await pointAt(page, 1))!;
  await page.mouse.move(first.x, first.y);
  await page.mouse.down();
  await page.mouse.move((first.x + second.x) / 2, first.y, { steps: 4 });
  await page.mouse.move(second.x + 60, first.y, { steps: 4 });
  await page.mouse.up();
  const pts = (await settings(page)).targets.leverage!.points;
  expect(pts[0]![0]).toBeCloseTo(pts[1]![0] - 5, 2); // travels are kept to 0.001
  // A double click on the last point removes nothing.
  const last = (await pointAt(page, 2))!;
  await page.mouse.dblclick(last.x, last.y);
  expect((await settings(page)).targets.leverage!.points).toHaveLength(3);

  // The chart's context menu sets the charted target's end; the tab shows it too.
  await page.mouse.click((first.x + second.x) / 2, first.y + 40, { button: 'right' });
  const chartMenu = page.getByRole('menu', { name: 'Chart settings' });
  await expect(chartMenu.getByText('Optimize Targets')).toBeVisible();
  const ending = chartMenu.getByRole('textbox', { name: 'Ending Leverage:' });
  await ending.fill('2.2');
  await ending.press('Enter');
  await expect.poll(async () => (await settings(page)).targets.leverage!.points.at(-1)![1]).toBe(2.2);
  // The middle point follows the end in proportion to its travel, so the target keeps its shape.
  const [p0, p1, p2] = (await settings(page)).targets.leverage!.points as [Point, Point, Point];
  expect(p1[1]).toBeCloseTo(2.7 + (2.2 - 2.4) * ((p1[0] - p0[0]) / (p2[0] - p0[0])), 2);
  await page.keyboard.press('Escape');
  await expect(chartMenu).toHaveCount(0);
  await expect(tab.getByRole('textbox', { name: 'Ending Leverage:' })).toHaveValue('2.2');

  // Weights 1 and 3 share 25 % and 75 %.
  await tab.getByRole('button', { name: 'Set Boundary Conditions' }).click();
  const dialog = page.getByRole('dialog', { name: 'Optimize Settings' });
  const weight = dialog.locator('[data-weight="antisquat"] input[type="text"]');
  await weight.fill('3');
  await weight.press('Enter');
  await expect(dialog.locator('[data-weight="leverage"] [data-percent]')).toHaveText('25.0%');
  await expect(dialog.locator('[data-weight="antisquat"] [data-percent]')).toHaveText('75.0%');
  await expect(dialog.locator('[data-bound="p2"]')).toContainText('Shock 1');
  // "Set All" after typing 15 (the field applies as it is left, then the click): every bound ±15.
  const allLimits = dialog.locator('[aria-label="Reset All Limits"] input');
  await allLimits.fill('15');
  await dialog.getByRole('button', { name: 'Set All' }).click();
  for (const bound of ['p2', 'p3']) {
    const cells = dialog.locator(`[data-bound="${bound}"] input[type="text"]`);
    await expect(cells).toHaveCount(4);
    for (const [i, value] of ['-15', '15', '-15', '15'].entries()) await expect(cells.nth(i)).toHaveValue(value);
  }
  await expect(allLimits).toHaveValue('');
  await page.keyboard.press('Escape');

  // Run at accuracy 0: the back-end answers at once and completes the study.
  await tab.getByRole('button', { name: 'Run Optimization Study' }).click();
  await expect(toast(page, 'success', 'Study successfully submitted.')).toBeVisible();
  const record = tab.locator('[data-study-record]');
  await expect(record).toHaveCount(1);
  await expect(record).toContainText('Name: Trail Four');
  await expect(record).toHaveAttribute('data-status', /Pending|Completed/);
  await expect(record).toHaveAttribute('data-status', 'Completed', { timeout: 60_000 });
  await expect(record).toContainText('Status: Completed');
  await expect(record.locator('[data-fit-error]')).toHaveText(/^Fit error: \d+\.\d%$/);

  await record.getByRole('button', { name: 'Load solve result' }).click();
  await expect.poll(() => openBikes(page)).toHaveLength(2);
  const opened = await openBikes(page);
  expect(opened[1]).toMatchObject({ modelName: 'Trail Four - Optimize', unsaved: true, database: 1 });
  await expect(page.getByRole('button', { name: /Trail Four - Optimize · .*Unsaved changes/ })).toBeVisible();
  await expect(tab.locator('[data-study-record]')).toHaveCount(0);
  await expect(tab.getByText('No studies pending')).toBeVisible();
});
