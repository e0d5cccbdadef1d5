import { expect, test, type Page } from '@playwright/test';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { putBike, signedInOnEditor } from './support/desktop';

// The whole bike stays in view and a failing linkage is unmistakable: the
// metrics panel keeps off the drawn points at the window's first size and a
// small one, collapses and moves (kept in the user's settings); a rocker
// pivot dragged until the linkage locks puts a banner over the canvas and
// the chart, whose curves end where the linkage stops.

type Node = { getAttr(k: string): unknown; isVisible(): boolean; getAbsolutePosition(): { x: number; y: number } };
type Hooks = {
  stage: { find(fn: (n: unknown) => boolean): unknown[]; scaleX(): number; container(): HTMLElement };
  kinematicPlot(): { series(): { series: { bikeName: string; y: Float64Array }[] } | null } | null;
};
type W = { __kinetrix: Hooks };

/** Client positions of the drawn kinematic points. */
const drawnPoints = (page: Page) =>
  page.evaluate(() => {
    const stage = (window as unknown as W).__kinetrix.stage;
    const box = stage.container().getBoundingClientRect();
    return (stage.find((n) => typeof (n as Node).getAttr('point') === 'number' && (n as Node).isVisible()) as Node[]).map((n) => {
      const at = n.getAbsolutePosition();
      return { point: n.getAttr('point') as number, x: box.left + at.x, y: box.top + at.y };
    });
  });

/** The drawn points that lie under the metrics panel (a point's handle is a few pixels wide). */
async function pointsUnderPanel(page: Page) {
  const panel = (await page.getByTestId('bike-metrics').boundingBox())!;
  const points = await drawnPoints(page);
  expect(points.length).toBeGreaterThan(5);
  const m = 4;
  return points.filter((p) => p.x > panel.x - m && p.x < panel.x + panel.width + m && p.y > panel.y - m && p.y < panel.y + panel.height + m).map((p) => p.point);
}

test('the metrics panel keeps off the linkage at 1210×956 and 700×520, collapses and moves, and both stay in the settings', async ({ page }) => {
  await installBridgeStandIn(page);
  await page.setViewportSize({ width: 1210, height: 956 });
  await signedInOnEditor(page, 'metrics-panel');
  await putBike(page, { modelName: 'Default', modelYear: '2025', database: 1 });
  await page.waitForFunction(() => ((window as unknown as W).__kinetrix.stage?.find((n) => typeof (n as Node).getAttr('point') === 'number').length ?? 0) > 5);
  const panel = page.getByTestId('bike-metrics');
  await expect(panel.locator('[data-key]').first()).toBeVisible();
  await expect.poll(() => pointsUnderPanel(page)).toEqual([]);

  await page.setViewportSize({ width: 700, height: 520 });
  await expect(panel).toBeVisible();
  await expect.poll(() => pointsUnderPanel(page)).toEqual([]);

  // Collapsed and moved to the right, the panel stays so after a restart.
  const left = (await panel.boundingBox())!;
  await panel.getByRole('button', { name: 'Move metrics to the right' }).click();
  await panel.getByRole('button', { expanded: true }).click();
  await expect(panel.locator('[data-key]')).toHaveCount(0);
  const canvas = (await page.getByTestId('bike-canvas-stage').boundingBox())!;
  await expect.poll(async () => (await panel.boundingBox())!.x).toBeGreaterThan(left.x + 20);
  const right = (await panel.boundingBox())!;
  expect(right.x + right.width).toBeGreaterThan(canvas.x + canvas.width - 20);
  await expect.poll(() => pointsUnderPanel(page)).toEqual([]);

  await page.reload();
  await expect(panel.getByRole('button', { name: 'Move metrics to the left' })).toBeVisible();
  await expect(panel.getByRole('button', { expanded: false })).toBeVisible();
  await expect(panel.locator('[data-key]')).toHaveCount(0);
  await expect.poll(() => pointsUnderPanel(page)).toEqual([]);
});

test('dragging the rocker pivot until the linkage locks shows a banner on the canvas and the chart, and the curves end there', async ({ page }) => {
  await page.goto('/canvas-workbench.html?bikes=six-bar.json');
  await page.waitForFunction(() => ((window as unknown as W).__kinetrix?.kinematicPlot?.()?.series()?.series.length ?? 0) === 1);
  const canvasBanner = page.getByTestId('canvas-linkage-banner');
  const chartBanner = page.getByTestId('chart-linkage-banner');
  await expect(canvasBanner).toHaveCount(0);
  await expect(chartBanner).toHaveCount(0);
  const drawnSamples = () =>
    page.evaluate(() => [...(window as unknown as W).__kinetrix.kinematicPlot()!.series()!.series[0]!.y].filter(Number.isFinite).length);
  const before = await drawnSamples();

  // The rocker's frame pivot (point 7) 40 mm rearward: the linkage stops a few millimetres into its stroke.
  const { x, y, scale } = await page.evaluate(() => {
    const stage = (window as unknown as W).__kinetrix.stage;
    const box = stage.container().getBoundingClientRect();
    const node = stage.find((n) => (n as Node).getAttr('point') === 7)[0] as Node;
    const at = node.getAbsolutePosition();
    return { x: box.left + at.x, y: box.top + at.y, scale: stage.scaleX() };
  });
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(x - (i * 40 * scale) / 10, y);
  await page.mouse.up();

  const stops = /locks or inverts at [\d.]+ of 45 mm of shock travel\. Its curves end there\./;
  await expect(canvasBanner).toHaveAttribute('role', 'alert');
  await expect(canvasBanner).toContainText(stops);
  await expect(chartBanner).toContainText(stops);
  await expect.poll(drawnSamples).toBeLessThan(before / 2);
  // The metrics show no values of the failed travel.
  await expect(page.getByTestId('bike-metrics').locator('[data-key="arEnd"] dd')).not.toHaveText(/\d/);
});
