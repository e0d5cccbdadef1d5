import { expect, test, type Page } from '@playwright/test';

// The kinematic chart, its chooser and the bike metrics panel on the canvas
// workbench of the test site, with three of the solver's fixture bikes
// opened in the real store and solved by the real solver.

const BIKES = ['six-bar-bench.json', 'four-bar.json', 'six-bar.json'];

type Series = { id: string; key: string; bikeName: string; role: string; y: Float64Array };
type Plot = {
  series(): { xKey: string; yKeys: string[]; grid: Float64Array; series: Series[] } | null;
  chart(): { view(): { toPixel(x: number, y: number): { x: number; y: number } }; chart: { options: { scales: { y: { title: { text: string } } } } } };
};
type W = { __kinetrix: { kinematicPlot(): Plot | null } };

async function openWorkbench(page: Page): Promise<void> {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`/canvas-workbench.html?bikes=${BIKES.join(',')}`);
  await page.waitForFunction(() => ((window as unknown as W).__kinetrix?.kinematicPlot?.()?.series()?.series.length ?? 0) === 3);
  // The four-bar fixture's linkage is inverted from its first row: the banner names it.
  await expect(page.getByTestId('chart-linkage-banner')).toContainText('Four bar');
  await expect(page.getByTestId('chart-linkage-banner')).toContainText('The linkage is locked or inverted from the start of its travel.');
  expect(errors).toEqual([]);
}

/** The page position of grid point `index` of series `which`, with its name and value as the tooltip prints them. */
async function linePoint(page: Page, which: number, index: number, decimals: number) {
  return page.evaluate(
    ([w, i, d]) => {
      const plot = (window as unknown as W).__kinetrix.kinematicPlot()!;
      const set = plot.series()!;
      const s = set.series[w]!;
      const at = plot.chart().view().toPixel(set.grid[i]!, s.y[i]!);
      const box = document.querySelector('[data-testid="kinematic-plot"] canvas[role="img"]')!.getBoundingClientRect();
      return { x: box.left + at.x, y: box.top + at.y, name: s.bikeName, value: s.y[i]!.toFixed(d) };
    },
    [which, index, decimals] as const,
  );
}

const yTitle = (page: Page) => page.evaluate(() => (window as unknown as W).__kinetrix.kinematicPlot()!.chart().chart.options.scales.y.title.text);
const chooser = (page: Page, name: string) => page.getByTestId('workbench-charts').getByLabel(name, { exact: true });

test('ticking Antisquat charts it for every bike; ticking it again leaves the chart empty', async ({ page }) => {
  await openWorkbench(page);
  const canvas = page.getByTestId('kinematic-plot').getByRole('img');
  await expect(canvas).toHaveAttribute('aria-label', 'Kinematic chart: Leverage against Vertical Displacement (mm)');
  expect(await yTitle(page)).toBe('Leverage');

  await chooser(page, 'Antisquat').check();
  await expect(canvas).toHaveAttribute('aria-label', 'Kinematic chart: Antisquat (%) against Vertical Displacement (mm)');
  expect(await yTitle(page)).toBe('Antisquat (%)');
  const keys = await page.evaluate(() => [...new Set((window as unknown as W).__kinetrix.kinematicPlot()!.series()!.series.map((s) => s.key))]);
  expect(keys).toEqual(['antisquat']);
  await expect(chooser(page, 'Leverage')).not.toBeChecked();

  // A horizontal-axis entry changes the x axis and keeps the quantity; choosing it again keeps it.
  await chooser(page, 'Shock Displacement').check();
  await expect(canvas).toHaveAttribute('aria-label', 'Kinematic chart: Antisquat (%) against Shock Displacement (mm)');
  await expect(chooser(page, 'Vertical Displacement')).not.toBeChecked();
  await chooser(page, 'Shock Displacement').click();
  await expect(chooser(page, 'Shock Displacement')).toBeChecked();

  await chooser(page, 'Antisquat').uncheck();
  await expect(canvas).toHaveAttribute('aria-label', 'Kinematic chart: no quantity chosen');
  expect(await page.evaluate(() => (window as unknown as W).__kinetrix.kinematicPlot()!.series()!.series.length)).toBe(0);
  await expect(chooser(page, 'Antisquat')).not.toBeChecked();
});

test('hovering a line shows its bike and value; with "Show All Values in Tooltip" every bike is listed', async ({ page }) => {
  await openWorkbench(page);
  const point = await linePoint(page, 1, 40, 3);
  await page.mouse.move(point.x, point.y + 4);
  const tip = page.getByRole('tooltip');
  await expect(tip).toContainText('Leverage');
  await expect(tip).toContainText(point.name);
  await expect(tip).toContainText(point.value);
  await expect(tip).toContainText('20.00 mm');

  // Far from every line: no tooltip.
  const box = (await page.getByTestId('kinematic-plot').boundingBox())!;
  await page.mouse.move(box.x + box.width - 5, box.y + 5);
  await expect(tip).toHaveCount(0);

  await page.mouse.click(point.x, point.y, { button: 'right' });
  const menu = page.getByRole('menu', { name: 'Chart settings' });
  await expect(menu).toContainText('Plot Controls');
  await menu.getByLabel('Show All Values in Tooltip').check();
  await page.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);

  await page.mouse.move(point.x, point.y + 4);
  await expect(tip).toContainText('Position: 20.00 mm');
  const names = await page.evaluate(() => (window as unknown as W).__kinetrix.kinematicPlot()!.series()!.series.map((s) => s.bikeName));
  for (const name of names) await expect(tip).toContainText(name);
  await expect(tip.locator('.kinematic-tip__row')).toHaveCount(3);
  await expect(tip.locator('.kinematic-tip__row.is-bold')).toContainText(point.name);
});

test('the metrics panel follows the rear travel slider and its title button closes it', async ({ page }) => {
  await openWorkbench(page);
  const panel = page.getByTestId('bike-metrics');
  const wheel = panel.locator('[data-key="wheelTravel"] dd');
  await expect(wheel).toHaveText(/^0\.0 \/ \d+\.\dmm$/);
  const end = (await wheel.textContent())!.split(' / ')[1]!;

  await page.getByTestId('rear-travel').fill('50');
  await expect(wheel).not.toHaveText(/^0\.0 /);
  const half = Number((await wheel.textContent())!.split(' / ')[0]);
  expect(half).toBeGreaterThan(0);
  expect(half).toBeLessThan(Number.parseFloat(end));

  await page.getByTestId('rear-travel').fill('100');
  await expect(wheel).toHaveText(`${end.replace('mm', '')} / ${end}`);

  await panel.getByRole('button').click();
  await expect(panel.locator('[data-key]')).toHaveCount(0);
});

test('a touch held 500 ms opens the context menu; one that moves 10 px or meets a second touch does not', async ({ page }) => {
  await openWorkbench(page);
  // The page's clock stands still except when the test moves it.
  await page.clock.install();
  await page.clock.pauseAt(Date.now() + 1000);
  const touch = (type: string, id: number, dx = 0) =>
    page.evaluate(
      ([t, i, d]) => {
        const canvas = document.querySelector('[data-testid="kinematic-plot"] canvas[role="img"]')!;
        const box = canvas.getBoundingClientRect();
        canvas.dispatchEvent(
          new PointerEvent(t as string, { pointerId: i as number, pointerType: 'touch', clientX: box.left + 200 + (d as number), clientY: box.top + 60, bubbles: true }),
        );
      },
      [type, id, dx] as const,
    );
  const menu = page.getByRole('menu', { name: 'Chart settings' });

  await touch('pointerdown', 1);
  await touch('pointermove', 1, 9);
  await page.clock.runFor(499);
  await expect(menu).toHaveCount(0);
  await page.clock.runFor(2);
  await expect(menu).toBeVisible();
  await touch('pointerup', 1);
  await page.keyboard.press('Escape');

  await touch('pointerdown', 1);
  await touch('pointermove', 1, 10);
  await page.clock.runFor(600);
  await expect(menu).toHaveCount(0);
  await touch('pointerup', 1);

  await touch('pointerdown', 1);
  await touch('pointerdown', 2);
  await page.clock.runFor(600);
  await expect(menu).toHaveCount(0);
});

test('the chart font follows the desktop zoom: 12 px at 100 %, 18 px at 150 %', async ({ page }) => {
  await openWorkbench(page);
  type Zoom = W & { __kinetrix: { scaleChartFont(z: number): void } };
  const fontSize = () =>
    page.evaluate(() => (window as unknown as { __kinetrix: { kinematicPlot(): { chart(): { chart: { options: { font: { size: number } } } } } } }).__kinetrix.kinematicPlot().chart().chart.options.font.size);
  expect(await fontSize()).toBe(12);
  await page.evaluate(() => (window as unknown as Zoom).__kinetrix.scaleChartFont(150));
  await expect.poll(fontSize).toBe(18);
});

test('while a point of the canvas is dragged the chart ignores the pointer', async ({ page }) => {
  await openWorkbench(page);
  type Stage = { find(fn: (n: unknown) => boolean): { getAbsolutePosition(): { x: number; y: number } }[]; container(): HTMLElement };
  const eye = await page.evaluate(() => {
    const stage = (window as unknown as { __kinetrix: { stage: Stage } }).__kinetrix.stage;
    const node = stage.find((n) => (n as { getAttr(k: string): unknown }).getAttr('point') === 2)[0]!;
    const box = stage.container().getBoundingClientRect();
    const at = node.getAbsolutePosition();
    return { x: box.left + at.x, y: box.top + at.y };
  });
  // A line of a bike that is not dragged (the drag re-solves the selected, last opened, bike).
  const hoverLine = async () => {
    const point = await linePoint(page, 0, 60, 3);
    await page.evaluate(([x, y]) => {
      const canvas = document.querySelector('[data-testid="kinematic-plot"] canvas[role="img"]')!;
      canvas.dispatchEvent(new PointerEvent('pointermove', { clientX: x, clientY: y, pointerId: 7, pointerType: 'pen', bubbles: true }));
    }, [point.x, point.y] as const);
    return point;
  };
  const tip = page.getByRole('tooltip');

  await page.mouse.move(eye.x, eye.y);
  await page.mouse.down();
  await page.mouse.move(eye.x + 6, eye.y - 4);
  await hoverLine();
  await expect(tip).toHaveCount(0);
  await page.mouse.up();

  const point = await hoverLine();
  await expect(tip).toContainText(point.name);
});
