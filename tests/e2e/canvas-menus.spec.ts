import { expect, test, type Page } from '@playwright/test';
import { seedUsers, uniqueEmail } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { navigateInPage, readDocument, signInPage } from './support/session';

// The canvas menus on the canvas workbench of the test site: the real
// open-bike store and solver with the solver's fixture bikes, and the four
// menus in the canvas pane's slots.

type KNode = {
  name(): string;
  getClassName(): string;
  isVisible(): boolean;
  getParent(): KNode | null;
  getAttr(k: string): unknown;
  x(): number;
  y(): number;
  rotation(): number;
  getClientRect(): { x: number; y: number; width: number; height: number };
};
type Hooks = {
  stage: {
    find(fn: (n: KNode) => boolean): KNode[];
    container(): HTMLElement;
    getIntersection(p: { x: number; y: number }): KNode | null;
    getLayers(): KNode[];
  };
  store: { selectedBike: { bike: { points: number[][] } } };
  viewState: Record<string, unknown>;
  measure: { isActive: boolean; start: unknown };
};
type W = { __kinetrix: Hooks };

async function openWorkbench(page: Page, query = ''): Promise<void> {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(`/canvas-workbench.html${query}`);
  await page.waitForFunction(() => ((window as unknown as W).__kinetrix?.stage?.find(() => true).length ?? 0) > 50);
  expect(errors).toEqual([]);
}

/** Nodes of the canvas that pass `test`, as {name, parent, className} of the visible ones. */
const visibleNodes = (page: Page, parent: string) =>
  page.evaluate(
    (p) =>
      (window as unknown as W).__kinetrix.stage
        .find((n) => n.isVisible() && n.getParent()?.name() === p)
        .map((n) => ({ name: n.name(), className: n.getClassName() })),
    parent,
  );

/** A PNG of the given size made by the page's own canvas. */
async function pngOf(page: Page, width: number, height: number): Promise<Buffer> {
  const data = await page.evaluate(
    ([w, h]) => {
      const c = document.createElement('canvas');
      c.width = w!;
      c.height = h!;
      const ctx = c.getContext('2d')!;
      ctx.fillStyle = '#3a7';
      ctx.fillRect(0, 0, w!, h!);
      return c.toDataURL('image/png');
    },
    [width, height],
  );
  return Buffer.from(data.slice(data.indexOf(',') + 1), 'base64');
}

/** The picture node: shown, its width, and where it lies relative to the frame's BB point (client pixels). */
const picture = (page: Page) =>
  page.evaluate(() => {
    const stage = (window as unknown as W).__kinetrix.stage;
    const node = stage.find((n) => n.name() === 'Reference Picture')[0]!;
    const bb = stage.find((n) => n.name() === 'Origin Disc')[0]!.getClientRect();
    const r = node.getClientRect();
    return { visible: node.isVisible(), width: node.getAttr('width') as number, dx: r.x - bb.x, dy: r.y - bb.y };
  });

const plateFills = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as W).__kinetrix.stage
      .find((n) => n.name() === 'plate' && n.isVisible() && n.getParent()?.getParent()?.name() === 'Link Outlines')
      .map((n) => String(n.getAttr('fill'))),
  );

/** A client point where the picture itself takes the pointer (nothing of the bike above it), once its
 * layer's hit region has been drawn (a frame after the picture shows). */
async function pictureSpot(page: Page): Promise<{ x: number; y: number }> {
  const find = () => page.evaluate(() => {
    const stage = (window as unknown as W).__kinetrix.stage;
    const node = stage.find((n) => n.name() === 'Reference Picture')[0]!;
    const r = node.getClientRect();
    for (let i = 1; i < 10; i++) {
      for (let j = 1; j < 10; j++) {
        const at = { x: r.x + (r.width * i) / 10, y: r.y + (r.height * j) / 10 };
        if (stage.getIntersection(at) === node) {
          const box = stage.container().getBoundingClientRect();
          return { x: box.left + at.x, y: box.top + at.y };
        }
      }
    }
    return null;
  });
  await expect.poll(find).not.toBeNull();
  return (await find())!;
}

async function drag(page: Page, from: { x: number; y: number }, by: { x: number; y: number }): Promise<void> {
  await page.mouse.move(from.x, from.y);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) await page.mouse.move(from.x + (by.x * i) / 8, from.y + (by.y * i) / 8);
  await page.mouse.up();
}

const imageMenu = (page: Page) => page.getByRole('button', { name: 'Show image overlay settings' });
const plotMenu = (page: Page) => page.getByRole('button', { name: 'Show plot settings' });

test('a chosen PNG is drawn under the bike and dims the link fills; it drags until locked, and Remove Image removes it', async ({ page }) => {
  await openWorkbench(page);
  await expect.poll(async () => (await plateFills(page)).length).toBeGreaterThan(0);
  const fillsBefore = await plateFills(page);

  await imageMenu(page).click();
  await page.getByLabel('Image File').setInputFiles({ name: 'frame.png', mimeType: 'image/png', buffer: await pngOf(page, 400, 300) });
  await expect.poll(async () => (await picture(page)).visible).toBe(true);
  expect(await page.evaluate(() => (window as unknown as W).__kinetrix.viewState.plotImageLock)).toBe(false);
  // the fills dim when the bike is drawn again over the picture, a frame after it shows
  await expect.poll(() => plateFills(page)).not.toEqual(fillsBefore);
  expect(await plateFills(page)).toHaveLength(fillsBefore.length);
  await page.keyboard.press('Escape');

  const start = await picture(page);
  await drag(page, await pictureSpot(page), { x: 60, y: 40 });
  await expect.poll(async () => {
    const now = await picture(page);
    return Math.hypot(now.dx - start.dx, now.dy - start.dy);
  }).toBeGreaterThan(30);
  const moved = await picture(page);

  await imageMenu(page).click();
  await page.getByRole('switch', { name: 'Lock image dragging' }).click();
  await page.keyboard.press('Escape');
  await drag(page, await pictureSpot(page), { x: -60, y: -40 });
  const locked = await picture(page);
  expect(Math.hypot(locked.dx - moved.dx, locked.dy - moved.dy)).toBeLessThan(0.5);

  await imageMenu(page).click();
  await page.getByRole('button', { name: 'Remove Image' }).click();
  await expect.poll(async () => (await picture(page)).visible).toBe(false);
  await expect(page.getByRole('button', { name: 'Remove Image' })).toHaveCount(0);
});

test('a file or address that is not an image gives a toast and keeps the picture; an image address replaces it', async ({ page }) => {
  // It waits for a toast to go before the next one.
  test.slow();
  await openWorkbench(page);
  await imageMenu(page).click();
  await page.getByLabel('Image File').setInputFiles({ name: 'frame.png', mimeType: 'image/png', buffer: await pngOf(page, 400, 300) });
  await expect.poll(async () => (await picture(page)).visible).toBe(true);
  const toast = page.getByText('That picture could not be loaded.', { exact: false });

  await page.getByLabel('Image File').setInputFiles({ name: 'notes.png', mimeType: 'image/png', buffer: Buffer.from('not a picture at all') });
  await expect(toast).toHaveCount(1);
  expect(await picture(page)).toMatchObject({ visible: true, width: 400 });
  // Toasts go by themselves; the next refusal is told by a toast of its own.
  await expect(toast).toHaveCount(0, { timeout: 20_000 });

  const url = page.getByLabel('Image URL');
  await url.fill('file:///etc/hostname');
  await url.press('Enter');
  await expect(toast).toHaveCount(1);
  expect(await picture(page)).toMatchObject({ visible: true, width: 400 });

  const small = `data:image/png;base64,${(await pngOf(page, 120, 80)).toString('base64')}`;
  await url.fill(small);
  await url.press('Enter');
  await expect.poll(async () => (await picture(page)).width).toBe(120);
});

test('Ground Reference turns the Frame Layer, Frame Reference keeps it level', async ({ page }) => {
  await openWorkbench(page);
  await page.getByTestId('rear-travel').fill('100');
  const rotation = () => page.evaluate(() => (window as unknown as W).__kinetrix.stage.getLayers().find((l) => l.name() === 'Frame Layer')!.rotation());
  await plotMenu(page).click();
  const box = (name: string) => page.getByRole('checkbox', { name, exact: true });
  await expect(box('Ground Reference')).toBeChecked();
  await box('Frame Reference').check();
  await expect.poll(async () => Math.abs(await rotation())).toBe(0);
  await expect(box('Ground Reference')).not.toBeChecked();
  await box('Ground Reference').check();
  await expect.poll(async () => Math.abs(await rotation())).toBeGreaterThan(0.01);
  await expect(box('Frame Reference')).not.toBeChecked();
});

test('Wireframe Mode drops the outline paths for the frame polyline; Show Instant Center adds its node', async ({ page }) => {
  await openWorkbench(page);
  const frameElements = async () => (await visibleNodes(page, 'Frame Elements')).map((n) => n.name);
  expect(await frameElements()).toContain('frame');
  expect(await frameElements()).not.toContain('wire-frame');

  await plotMenu(page).click();
  await page.getByRole('switch', { name: 'Wireframe Mode' }).click();
  await expect.poll(frameElements).toContain('wire-frame');
  const outlinePaths = await page.evaluate(() =>
    (window as unknown as W).__kinetrix.stage.find((n) => n.isVisible() && n.getClassName() === 'Shape' && !!n.getAttr('data') && n.getAttr('fill') !== '#000').length,
  );
  expect(outlinePaths).toBe(0);
  expect(await frameElements()).not.toContain('frame');

  const instantCentre = async () => (await visibleNodes(page, 'Instant Center')).length;
  const toggle = page.getByRole('switch', { name: 'Show Instant Center' });
  await expect(toggle).toHaveAttribute('aria-checked', 'true');
  await toggle.click();
  await expect.poll(instantCentre).toBe(0);
  await toggle.click();
  await expect.poll(instantCentre).toBeGreaterThan(0);
});

test('measure mode: two point clicks read the distance to one decimal, Escape clears it', async ({ page }) => {
  await openWorkbench(page);
  const at = (p: number) =>
    page.evaluate((point) => {
      const stage = (window as unknown as W).__kinetrix.stage;
      const node = stage.find((n) => n.getAttr('point') === point)[0] as unknown as { getAbsolutePosition(): { x: number; y: number } };
      const box = stage.container().getBoundingClientRect();
      const pos = node.getAbsolutePosition();
      return { x: box.left + pos.x, y: box.top + pos.y };
    }, p);
  // Shock 1 and a link point, at full extension where the points stand as stored.
  const [p, q] = await page.evaluate(() => {
    const points = (window as unknown as W).__kinetrix.store.selectedBike.bike.points;
    return [points[2]!, points[9]!];
  });
  const distance = Math.hypot(q![0]! - p![0]!, q![1]! - p![1]!).toFixed(1);

  await page.getByRole('button', { name: 'Measure mode' }).click();
  const readout = page.getByRole('region', { name: 'Measure' });
  await expect(readout).toContainText('Dist: - mm');
  const a = await at(2);
  await page.mouse.click(a.x, a.y);
  const b = await at(9);
  await page.mouse.click(b.x, b.y);
  await expect(readout).toContainText(`Dist: ${distance} mm`);
  await expect(readout).toContainText(/Δx: -?\d+\.\d mm/);

  await page.keyboard.press('Escape');
  await expect(readout).toHaveCount(0);
  expect(await page.evaluate(() => (window as unknown as W).__kinetrix.measure)).toMatchObject({ isActive: false, start: null });
});

test('the check dialog lists the checks of a solved fixture with their values, sources and verdicts', async ({ page }) => {
  await openWorkbench(page, '?bike=six-bar.json');
  await page.getByRole('button', { name: 'Component settings' }).click();
  await expect(page.getByTestId('chain-links')).toContainText('Chain Links (auto):118');
  await page.getByRole('button', { name: 'Drivetrain checks: all passed' }).click();
  const dialog = page.getByRole('dialog', { name: 'Drivetrain Checks' });
  await expect(dialog.locator('thead th')).toHaveText(['Check', 'Value', 'Source', 'Verdict']);
  await expect(dialog.locator('tbody tr')).toHaveText([
    /Min chainstay\s*435\.1 mm, at least 420 mm\s*Shimano Tech Info C-013\s*Pass/,
    /Largest cog\s*51T, at most 51T\s*Shimano RD spec.*Pass/,
    /Derailleur capacity\s*41T, at most 41T\s*Shimano RD spec.*Pass/,
    /Derailleur fit\s*Chain fits\s*Kinetrix derailleur model.*Pass/,
  ]);
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  // The menu stays open under its dialog.
  await expect(page.getByTestId('chain-links')).toBeVisible();

  // A chain-chart derailleur brings the chain growth and chart checks and drops the capacity check.
  await page.evaluate(() =>
    (window as unknown as { __kinetrix: { store: { setDrivetrain(v: unknown, k: string): void } } }).__kinetrix.store.setDrivetrain('sram-ttype', 'derailleur'),
  );
  await page.getByRole('button', { name: /^Drivetrain checks: / }).click();
  const rows = page.getByRole('dialog', { name: 'Drivetrain Checks' }).locator('tbody tr');
  await expect(rows).toHaveText([
    /^Min chainstay\s*435\.1 mm, at least 425 mm/,
    /^Chain growth\s*\d+(\.\d)? mm, at most 54 mm/,
    /^Largest cog\s*51T, needs exactly \d+T/,
    /^T-Type chain chart\s*(Inside chart|Outside chart|-)/,
    /^Derailleur fit/,
  ]);
  await page.keyboard.press('Escape');
  await expect(rows).toHaveCount(0);

  await page.evaluate(() => (window as unknown as { __kinetrix: { openFixture(n: string): void } }).__kinetrix.openFixture('four-bar.json'));
  // Its derailleur does not fit in some gear: a warning, with the worst pose in the value.
  await page.getByRole('button', { name: 'Drivetrain checks: Derailleur fit failed' }).click();
  await expect(page.getByRole('dialog', { name: 'Drivetrain Checks' }).locator('tbody tr').last()).toHaveText(
    /^Derailleur fit(Chain too short|Upper pulley on cog|Chain too long|Chain cannot be routed), gear \d+ at (\d+mm travel|top-out|sag|bottom-out)Kinetrix derailleur model.*Warn$/,
  );
});

test('on the editor page the plot settings are the signed-in user\'s and the picture goes to the page\'s view state', async ({ page }) => {
  test.setTimeout(60_000);
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const [user] = await seedUsers([{ email: uniqueEmail('canvas-menus'), emailVerified: true }]);
  // The page as the desktop application runs it: the shell names the run's back-end.
  await installBridgeStandIn(page);
  await page.goto('/main');
  await signInPage(page, user!.uid);
  await navigateInPage(page, '/main');
  await page.waitForFunction(() => {
    const hooks = (window as unknown as { __kinetrix?: { bikes?: unknown; editor?: unknown } }).__kinetrix;
    return typeof hooks?.bikes === 'object' && typeof hooks.editor === 'object';
  });
  await page.evaluate(() => {
    const hooks = (window as unknown as { __kinetrix: { bikes: { put(): string }; editor: { paneView: { value: string } } } }).__kinetrix;
    hooks.bikes.put();
    // In the single-pane layout the canvas is the "bike" view.
    hooks.editor.paneView.value = 'bike';
  });
  await page.waitForFunction(() => ((window as unknown as W).__kinetrix?.stage?.find(() => true).length ?? 0) > 50);

  const rotation = () => page.evaluate(() => Math.abs((window as unknown as W).__kinetrix.stage.getLayers().find((l) => l.name() === 'Frame Layer')!.rotation()));
  await plotMenu(page).click();
  // The user's settings change when the back-end's copy comes back: the box is checked then.
  const frameReference = page.getByRole('checkbox', { name: 'Frame Reference', exact: true });
  await frameReference.click();
  await expect(frameReference).toBeChecked();
  await expect(page.getByRole('checkbox', { name: 'Ground Reference', exact: true })).not.toBeChecked();
  await expect.poll(rotation).toBe(0);
  await expect
    .poll(async () => {
      const doc = await readDocument(user!.uid, `user-data/${user!.uid}`);
      return (doc?.x_settings as { plotSettings?: { coordinateSystem?: number } } | undefined)?.plotSettings?.coordinateSystem;
    })
    .toBe(0);
  await page.keyboard.press('Escape');

  await imageMenu(page).click();
  await page.getByLabel('Image File').setInputFiles({ name: 'frame.png', mimeType: 'image/png', buffer: await pngOf(page, 200, 100) });
  await expect.poll(async () => (await picture(page)).visible).toBe(true);
  expect((await picture(page)).width).toBe(200);
  await page.getByRole('button', { name: 'Remove Image' }).click();
  await expect.poll(async () => (await picture(page)).visible).toBe(false);
  expect(errors).toEqual([]);
});
