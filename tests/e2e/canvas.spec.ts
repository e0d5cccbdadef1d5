import { expect, test, type Page } from '@playwright/test';

// The canvas workbench of the test site: the real open-bike store and solver
// with the solver's fixture bikes. Hooks: (window as unknown as W).__kinetrix.{stage, store, solverCalls}.

type Hooks = {
  stage: { find(fn: (n: unknown) => boolean): unknown[]; scaleX(): number; container(): HTMLElement };
  store: { selectedBike: { bike: { points: number[][]; solverInfo: Record<string, number> }; mutator: { records: unknown[] } }; setSolverInfo(v: number, k: string): void };
  solverCalls: number;
  viewState: Record<string, unknown>;
};
type W = { __kinetrix: Hooks & { fixedPairs(): { kind: string; pin: number; free: number; length: number }[] } };

async function openWorkbench(page: Page, query = ''): Promise<void> {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`/canvas-workbench.html${query}`);
  await page.waitForFunction(() => !!(window as unknown as W).__kinetrix?.stage && ((window as unknown as W).__kinetrix.stage.find(() => true).length ?? 0) > 50);
  expect(errors).toEqual([]);
}

/** The client position of a kinematic point's node. */
async function pointAt(page: Page, point: number): Promise<{ x: number; y: number }> {
  return page.evaluate((p) => {
    const stage = (window as unknown as W).__kinetrix.stage;
    const node = stage.find((n) => (n as { getAttr(k: string): unknown }).getAttr('point') === p)[0] as {
      getAbsolutePosition(): { x: number; y: number };
    };
    const box = stage.container().getBoundingClientRect();
    const at = node.getAbsolutePosition();
    return { x: box.left + at.x, y: box.top + at.y };
  }, point);
}

const storedPoint = (page: Page, point: number) => page.evaluate((p) => [...(window as unknown as W).__kinetrix.store.selectedBike.bike.points[p]!], point);
const records = (page: Page) => page.evaluate(() => (window as unknown as W).__kinetrix.store.selectedBike.mutator.records.length);
const solverCalls = (page: Page) => page.evaluate(() => (window as unknown as W).__kinetrix.solverCalls);

test('a drag of Shock 1 in 20 steps snaps, makes one record and solves at most once per 50 ms', async ({ page }) => {
  await openWorkbench(page);
  const before = { records: await records(page), calls: await solverCalls(page) };
  const start = await pointAt(page, 2);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  const t0 = Date.now();
  for (let i = 1; i <= 20; i++) {
    await page.mouse.move(start.x + i * 2.3, start.y - i * 1.7);
    await page.waitForTimeout(16);
  }
  await page.mouse.up();
  const duration = Date.now() - t0;
  const [x, y] = await storedPoint(page, 2);
  for (const v of [x!, y!]) expect(Math.abs(v / 0.1 - Math.round(v / 0.1))).toBeLessThan(1e-6);
  expect(await records(page)).toBe(before.records + 1);
  expect((await solverCalls(page)) - before.calls).toBeLessThanOrEqual(Math.ceil(duration / 50) + 1);
});

test('Escape during a drag puts the point back and makes no record', async ({ page }) => {
  await openWorkbench(page);
  const before = { records: await records(page), point: await storedPoint(page, 2) };
  const start = await pointAt(page, 2);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(start.x + 20, start.y - 15, { steps: 5 });
  await expect.poll(() => storedPoint(page, 2)).not.toEqual(before.point);
  await page.keyboard.press('Escape');
  await expect.poll(() => storedPoint(page, 2)).toEqual(before.point);
  // The rest of that press moves nothing.
  await page.mouse.move(start.x + 40, start.y - 30, { steps: 3 });
  await page.mouse.up();
  expect(await storedPoint(page, 2)).toEqual(before.point);
  expect(await records(page)).toBe(before.records);
  const node = await pointAt(page, 2);
  expect(Math.hypot(node.x - start.x, node.y - start.y)).toBeLessThan(0.5);
});

test('with a fixed shock length the dragged eye keeps the pair length and the guide arc shows', async ({ page }) => {
  await openWorkbench(page);
  await page.evaluate(() => (window as unknown as W).__kinetrix.store.setSolverInfo(1, 'shockLengthFixed'));
  const pair = await page.evaluate(() => (window as unknown as W).__kinetrix.fixedPairs().find((p) => p.kind === 'shock')!);
  const { pin, free, length } = pair;
  const start = await pointAt(page, free);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(start.x + i * 3, start.y + i * 2);
  const guide = await page.evaluate(() =>
    (window as unknown as W).__kinetrix.stage.find((n) => {
      const node = n as { getParent(): { name(): string } | null; isVisible(): boolean; getClassName(): string };
      return node.getClassName() === 'Line' && node.getParent()?.name() === 'Shock Arc Guide' && node.isVisible();
    }).length,
  );
  expect(guide).toBe(1);
  await page.mouse.up();
  const [a, b] = [await storedPoint(page, pin), await storedPoint(page, free)];
  expect(Math.abs(Math.hypot(a[0]! - b[0]!, a[1]! - b[1]!) - length)).toBeLessThan(1e-6);
});

test('Tab selects a point and shows its tooltip; a held ArrowUp is one record; Tab past the last lets focus leave', async ({ page }) => {
  await openWorkbench(page);
  const canvas = page.getByRole('application', { name: 'Bike canvas' });
  await canvas.focus();
  await page.keyboard.press('Tab');
  await expect(page.getByRole('tooltip')).toContainText('Point: Shock 1');
  const before = await records(page);
  const y0 = (await storedPoint(page, 2))[1]!;
  await page.keyboard.down('ArrowUp');
  for (let i = 0; i < 5; i++) await page.keyboard.down('ArrowUp');
  await page.keyboard.up('ArrowUp');
  expect(await records(page)).toBe(before + 1);
  expect((await storedPoint(page, 2))[1]!).toBeGreaterThan(y0 + 2.4);

  // Tab runs through the draggable points and, past the last, clears the selection and moves on.
  let presses = 0;
  while (presses < 30 && (await canvas.evaluate((el) => el === document.activeElement))) {
    await page.keyboard.press('Tab');
    presses++;
  }
  expect(presses).toBeGreaterThan(5);
  await expect(canvas).not.toBeFocused();
});

test('a link point drag draws only the layer that changed and keeps the data of unchanged paths', async ({ page }) => {
  await openWorkbench(page, '?bike=six-bar-bench.json');
  const start = await pointAt(page, 9);
  await page.mouse.move(start.x, start.y);
  await page.mouse.down();
  await page.mouse.move(start.x + 3, start.y + 2);
  await page.evaluate(() => {
    type L = { name(): string; on(e: string, fn: () => void): void };
    const stage = (window as unknown as W).__kinetrix.stage as unknown as { getLayers(): L[]; find(fn: (n: unknown) => boolean): { name(): string; getAttr(k: string): unknown }[] };
    const draws: Record<string, number> = {};
    for (const layer of stage.getLayers()) layer.on('draw', () => (draws[layer.name()] = (draws[layer.name()] ?? 0) + 1));
    const frame = stage.find((n) => (n as { name(): string }).name() === 'frame')[0]!;
    (window as unknown as { __probe: unknown }).__probe = { draws, frame, data: frame.getAttr('data') };
  });
  for (let i = 1; i <= 10; i++) {
    await page.mouse.move(start.x + 3 + i * 2, start.y + 2 + i);
    await page.waitForTimeout(16);
  }
  const seen = await page.evaluate(() => {
    const probe = (window as unknown as { __probe: { draws: Record<string, number>; frame: { getAttr(k: string): unknown }; data: unknown } }).__probe;
    return { draws: probe.draws, sameData: probe.frame.getAttr('data') === probe.data };
  });
  await page.mouse.up();
  expect(seen.draws['Linkage Layer']).toBeGreaterThan(0);
  expect(Object.keys(seen.draws).sort()).toEqual(['Linkage Layer']);
  expect(seen.sameData).toBe(true);
});

test('the rear slider at 100 moves the rear axle', async ({ page }) => {
  await openWorkbench(page);
  // In frame reference the frame stands still and the rear axle rises through its travel.
  await page.evaluate(() => (window as unknown as W & { __kinetrix: { setPlotSetting(v: number, k: string): void } }).__kinetrix.setPlotSetting(0, 'coordinateSystem'));
  const frameLayerTurn = () =>
    page.evaluate(() => {
      const stage = (window as unknown as W).__kinetrix.stage as unknown as { getLayers(): { name(): string; rotation(): number }[] };
      return Math.abs(stage.getLayers().find((l) => l.name() === 'Frame Layer')!.rotation());
    });
  await expect.poll(frameLayerTurn).toBe(0);
  const before = await pointAt(page, 1);
  await page.getByTestId('rear-travel').fill('100');
  await expect.poll(async () => (await pointAt(page, 1)).y).toBeLessThan(before.y - 20);
});

test('a bike whose linkage stops short shows the warning', async ({ page }) => {
  await openWorkbench(page, '?bike=four-bar.json');
  await expect(page.getByRole('status')).toContainText('WARNING:');
  await expect(page.getByRole('status')).toContainText(/(Linkage lock|Shock inversion) found at [\d.]+ of [\d.]+ mm/);
});

test('read-only shows no draggable points, handles or picture', async ({ page }) => {
  await openWorkbench(page, '?readonly=1');
  // A decoded picture (no loading to wait for): the canvas has taken it once the next two frames have begun.
  await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 40;
    c.height = 30;
    (window as unknown as W).__kinetrix.viewState.plotImage = c;
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  });
  const shown = await page.evaluate(() => {
    const stage = (window as unknown as W).__kinetrix.stage;
    type N = { draggable(): boolean; isVisible(): boolean; name(): string; getParent(): { name(): string } | null; getClassName(): string };
    const nodes = stage.find(() => true) as N[];
    return {
      draggable: nodes.filter((n) => n.draggable() && n.isVisible()).length,
      handles: nodes.filter((n) => n.isVisible() && n.getParent()?.name() === 'Outline Handles').length,
      picture: nodes.filter((n) => n.name() === 'Reference Picture' && n.isVisible()).length,
    };
  });
  expect(shown).toEqual({ draggable: 0, handles: 0, picture: 0 });
});

test('a touchpad pinch as the desktop shell hands it on (control-key wheel steps) zooms about the pinch by its ratio', async ({ page }) => {
  await openWorkbench(page);
  const box = (await page.getByTestId('bike-canvas-stage').boundingBox())!;
  const at = { x: box.x + box.width * 0.4, y: box.y + box.height * 0.6 };
  const result = await page.evaluate(({ x, y }) => {
    const stage = (window as unknown as W).__kinetrix.stage as unknown as { scaleX(): number; x(): number; y(): number; container(): HTMLElement };
    const r = stage.container().getBoundingClientRect();
    const model = () => [(x - r.left - stage.x()) / stage.scaleX(), (y - r.top - stage.y()) / stage.scaleX()];
    const before = { scale: stage.scaleX(), under: model() };
    // The shell's steps for a pinch from scale 1 to 1.1 and on to 1.32: deltaY = -100·ln(ratio).
    for (const ratio of [1.1, 1.2]) {
      const target = document.elementFromPoint(x, y)!;
      target.dispatchEvent(new WheelEvent('wheel', { deltaY: -100 * Math.log(ratio), deltaMode: 0, ctrlKey: true, clientX: x, clientY: y, bubbles: true, cancelable: true, composed: true, view: window }));
    }
    return { ratio: stage.scaleX() / before.scale, before: before.under, after: model() };
  }, at);
  expect(result.ratio).toBeCloseTo(1.32, 9);
  expect(result.after[0]!).toBeCloseTo(result.before[0]!, 6);
  expect(result.after[1]!).toBeCloseTo(result.before[1]!, 6);
});

test('at device scale 2 handles keep their CSS size after zoom', async ({ browser }) => {
  const context = await browser.newContext({ deviceScaleFactor: 2, viewport: { width: 1200, height: 900 } });
  const page = await context.newPage();
  await openWorkbench(page);
  const box = await page.getByTestId('bike-canvas-stage').boundingBox();
  const scale0 = await page.evaluate(() => (window as unknown as W).__kinetrix.stage.scaleX());
  await page.mouse.move(box!.x + box!.width / 2, box!.y + box!.height / 2);
  for (let i = 0; i < 3; i++) await page.mouse.wheel(0, 100);
  await expect.poll(() => page.evaluate(() => (window as unknown as W).__kinetrix.stage.scaleX())).toBeGreaterThan(scale0 * 1.05);
  const sizes = await page.evaluate(() => {
    const stage = (window as unknown as W).__kinetrix.stage as unknown as {
      scaleX(): number;
      find(fn: (n: unknown) => boolean): { radius(): number; getParent(): { name(): string } | null }[];
      getLayers(): { getCanvas(): { getPixelRatio(): number } }[];
    };
    const handles = stage.find((n) => (n as { getParent(): { name(): string } | null }).getParent?.()?.name() === 'Outline Handles');
    return { css: handles.map((h) => h.radius() * stage.scaleX()), ratios: stage.getLayers().map((l) => l.getCanvas().getPixelRatio()) };
  });
  expect(sizes.css.length).toBeGreaterThan(0);
  for (const r of sizes.css) expect(r).toBeCloseTo(4, 6);
  expect(sizes.ratios.every((r) => r === 2)).toBe(true);
  await context.close();
});
