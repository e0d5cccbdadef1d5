// "Create New Bike" as a designer uses it, in the production build against a
// real back-end: a bike from a layout template, a full store, an address
// import the local back-end cannot serve, a fitted import (queued through the
// test control) that fills the form and builds the chosen variant, a pasted
// screenshot, and an answer that arrives after the dialog was closed. Then
// real imports: the back-end fetches a product page from the run's loopback
// https server and reads a screenshot of the same table (rendered here by the
// browser), fits both settings of the flip chip, and the designer builds the
// second one into a bike; addresses and pictures that cannot be imported say
// why. The queued answers and faults are the back-end's, so these journeys
// share one serial file.
import { Buffer } from 'node:buffer';
import { expect, test, type Page } from '@playwright/test';
import { control } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { openBikes, putBike, signedInOnEditor, toast } from './support/desktop';

type HookWindow = {
  __kinetrix: {
    editor: {
      points(): [number, number][] | null;
      geometry(): Record<string, (number | string)[]> | null;
      chips(): { name: string }[] | null;
    };
    stage: { find(f: (n: unknown) => boolean): { isVisible(): boolean }[] };
  };
};
const points = (page: Page) => page.evaluate(() => (window as unknown as HookWindow).__kinetrix.editor.points());
const geometry = (page: Page) => page.evaluate(() => (window as unknown as HookWindow).__kinetrix.editor.geometry());
const chips = (page: Page) => page.evaluate(() => (window as unknown as HookWindow).__kinetrix.editor.chips());
const drawnPoint = (page: Page, point: number) =>
  page.evaluate(
    (p) => (window as unknown as HookWindow).__kinetrix.stage.find((n) => (n as { getAttr(k: string): unknown }).getAttr('point') === p).some((n) => n.isVisible()),
    point,
  );

const MAX_IMAGE_BYTES = 4_194_304;

function size(label: string, reach: number, certainty: number) {
  return {
    size: label,
    inputs: {
      reach, stack: 625, hta: 64.5, rc: 437, bbDrop: 28, offset: 44, totalForkLength: 690, forkLength: null,
      headTubeLength: 110, lowerHeadset: 4, staEffective: 77.5, staActual: null,
    },
    observations: [],
    certainty,
    certaintyReasons: [],
  };
}
const variant = (label: string, reaches: [number, number], certainties: [number, number]) => ({
  label,
  status: 'confirmed',
  forks: [{ frontRim: '29', sizes: [0, 1], frontTyreDiameter: 760 }],
  rearRim: '29',
  rearTyreDiameter: 760,
  notes: [],
  sizes: [size('S', reaches[0], certainties[0]), size('M', reaches[1], certainties[1])],
});
const FITTED = {
  sourceUrl: 'https://bikes.example.com/ridge',
  brand: 'Kestrel <b>Bikes</b>',
  model: 'Ridge',
  modelYear: 2026,
  notes: ['Read from the <i>second</i> table'],
  published: {
    variants: [
      { label: 'High', setting: { flipChip: 'high' } },
      { label: 'Low', setting: { flipChip: 'low' } },
    ],
    pageIssues: [],
    extractionDoubts: [],
  },
  fit: { notes: [], variants: [variant('High', [455, 480], [90, 86]), variant('Low', [450, 475], [70, 74])] },
};

const dialog = (page: Page) => page.getByRole('dialog', { name: 'Create New Bike' });
const field = (page: Page, name: string) => dialog(page).getByLabel(name, { exact: true });

async function openCreate(page: Page): Promise<void> {
  const load = page.getByRole('button', { name: 'Load/Create Bike' });
  if (await load.isVisible()) await load.click();
  else await page.getByRole('button', { name: 'Open bike loader panel' }).click();
  await page.getByRole('dialog', { name: 'Load Bike' }).getByRole('button', { name: 'Create New' }).click();
  await expect(dialog(page)).toBeVisible();
}

// The queued answers and the delay are the back-end's, shared by both tests.
test.describe.configure({ mode: 'serial' });

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

test('a designer creates a bike from a template, imports a geometry and pastes a screenshot', async ({ page }) => {
  test.setTimeout(120_000);
  await signedInOnEditor(page, 'create-journey');

  // A bike from "Six Bar Rocker": a tab opens and the canvas draws its linkage.
  await openCreate(page);
  await field(page, 'Brand:').fill('Kestrel');
  await field(page, 'Model Name:').fill('Ridge');
  await dialog(page).getByRole('button', { name: 'Layout:' }).click();
  await page.getByRole('option', { name: 'Six Bar Rocker' }).click();
  await dialog(page).getByRole('button', { name: 'Create' }).click();
  await expect(dialog(page)).toBeHidden();
  await expect.poll(() => openBikes(page)).toEqual([expect.objectContaining({ brand: 'Kestrel', modelName: 'Ridge', unsaved: true, database: 1 })]);
  await expect(page.locator('.bike-tab')).toHaveCount(1);
  expect((await points(page))![4]).toEqual([16.3, 78.7]);
  await expect.poll(() => drawnPoint(page, 8)).toBe(true);

  // An address import of a page the run's page server does not have: the typed name stays.
  await openCreate(page);
  await expect(field(page, 'Brand:')).toHaveValue('');
  await field(page, 'Model Name:').fill('Typed Name');
  const address = field(page, 'Import info from a product page:');
  await address.fill('https://bikes.example.com/ridge');
  await address.press('Enter');
  await expect(dialog(page).getByText('That page could not be found.', { exact: true })).toBeVisible();
  await expect(field(page, 'Model Name:')).toHaveValue('Typed Name');

  // A fitted answer: the untouched fields fill, the typed one stays, the certainty shows and the variants switch.
  await control('POST', 'import-answers', { answers: [{ body: FITTED }] });
  await dialog(page).getByRole('button', { name: 'Import', exact: true }).click();
  await expect(dialog(page).getByRole('radio', { name: 'High' })).toBeChecked();
  await expect(field(page, 'Brand:')).toHaveValue('Kestrel <b>Bikes</b>');
  await expect(field(page, 'Model Year:')).toHaveValue('2026');
  await expect(field(page, 'Model Name:')).toHaveValue('Typed Name');
  const certainty = dialog(page).getByRole('button', { name: /^Certainty/ });
  await expect(certainty).toHaveText('Certainty 88% (1)');
  await expect(dialog(page).getByRole('button', { name: 'Import notes (1)' })).toHaveAttribute('aria-expanded', 'false');
  await dialog(page).getByRole('radio', { name: 'Low' }).check();
  await expect(certainty).toHaveText('Certainty 72% (1)');
  await certainty.click();
  await expect(dialog(page).getByRole('region', { name: /Certainty/ })).toHaveText('Consistent');
  // The service's notes are text, never markup.
  await dialog(page).getByRole('button', { name: 'Import notes (1)' }).click();
  await expect(dialog(page).getByRole('region', { name: /Import notes/ })).toHaveText('Read from the <i>second</i> table');
  await expect(dialog(page).locator('.import-result i')).toHaveCount(0);
  await dialog(page).getByRole('button', { name: 'Create' }).click();
  await expect(dialog(page)).toBeHidden();
  await expect.poll(() => openBikes(page)).toHaveLength(2);
  const stored = (await geometry(page))!;
  expect(stored.name).toEqual(['S', 'M']);
  expect(stored.reach).toEqual([450, 475]);
  expect(stored.htl).toEqual([110, 110]);
  expect((await openBikes(page))[1]).toMatchObject({ brand: 'Kestrel <b>Bikes</b>', modelName: 'Typed Name' });

  // A pasted screenshot goes out as PNG within the cap; "Clear import" keeps what was typed.
  await openCreate(page);
  await field(page, 'Brand:').fill('Pasted');
  const sent = page.waitForRequest((r) => r.url().endsWith('/import/geometry') && r.method() === 'POST');
  await page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = 3000;
    canvas.height = 1200;
    const ctx = canvas.getContext('2d')!;
    ctx.fillStyle = '#234';
    ctx.fillRect(0, 0, 3000, 1200);
    const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), 'image/png'));
    const data = new DataTransfer();
    data.items.add(new File([blob], 'table.png', { type: 'image/png' }));
    document.body.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true }));
  });
  const body = (await sent).postDataJSON() as { source: string; mediaType: string; data: string };
  expect(body.source).toBe('image');
  expect(body.mediaType).toBe('image/png');
  const bytes = Buffer.from(body.data, 'base64');
  expect(bytes.subarray(0, 8)).toEqual(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  expect(bytes.length).toBeLessThanOrEqual(MAX_IMAGE_BYTES);
  expect(bytes.readUInt32BE(16)).toBe(2048); // scaled to 2048 px on the longer edge
  await expect(dialog(page).getByRole('alert')).toContainText('No geometry table was found in that image.');
  await control('POST', 'import-answers', { answers: [{ body: FITTED }] });
  await field(page, 'Import info from a product page:').fill('https://bikes.example.com/ridge');
  await dialog(page).getByRole('button', { name: 'Import', exact: true }).click();
  await expect(dialog(page).getByRole('radio', { name: 'High' })).toBeChecked();
  await dialog(page).getByRole('button', { name: 'Clear import' }).click();
  await expect(dialog(page).getByRole('radio')).toHaveCount(0);
  await expect(field(page, 'Brand:')).toHaveValue('Pasted');
  await dialog(page).getByRole('button', { name: 'Cancel' }).click();
  await expect(dialog(page)).toBeHidden();
});

test('an answer arriving after the dialog closed changes nothing, and a full store keeps the dialog open', async ({ page }) => {
  test.setTimeout(90_000);
  await signedInOnEditor(page, 'create-late');

  await control('POST', 'faults', { faults: [{ path: '/import/geometry', method: 'POST', delayMs: 1500, times: 1 }] });
  await control('POST', 'import-answers', { answers: [{ body: FITTED }] });
  await openCreate(page);
  await field(page, 'Import info from a product page:').fill('https://bikes.example.com/ridge');
  await dialog(page).getByRole('button', { name: 'Import', exact: true }).click();
  await expect(dialog(page).getByRole('status')).toContainText('Importing geometry…');
  await expect(dialog(page).getByText('This can take up to a minute and a half.')).toBeVisible();
  await expect(field(page, 'Brand:')).toBeDisabled();
  const answered = page.waitForResponse((r) => r.url().endsWith('/import/geometry'));
  await dialog(page).getByRole('button', { name: 'Cancel' }).click();
  await openCreate(page);
  expect((await answered).status()).toBe(200);
  await expect(dialog(page).getByRole('status')).toHaveCount(0);
  await expect(dialog(page).getByRole('radio')).toHaveCount(0);
  await expect(field(page, 'Brand:')).toHaveValue('');
  await dialog(page).getByRole('button', { name: 'Cancel' }).click();

  // Fill the store, then try to create.
  while ((await putBike(page)) !== undefined);
  const count = (await openBikes(page)).length;
  await openCreate(page);
  await dialog(page).getByRole('button', { name: 'Create' }).click();
  await expect(toast(page, 'warn', 'Too many bikes loaded. Please close some and try again.')).toBeVisible();
  await expect(dialog(page)).toBeVisible();
  expect(await openBikes(page)).toHaveLength(count);
});

async function importAddress(page: Page, url: string): Promise<void> {
  const address = field(page, 'Import info from a product page:');
  await address.fill(url);
  await address.press('Enter');
}

/** Drops picture bytes on the screenshot zone as a file would arrive from the desktop. */
async function dropPicture(page: Page, png: Buffer): Promise<void> {
  await dialog(page)
    .getByRole('button', { name: /Paste or drop a screenshot/ })
    .evaluate(async (zone, base64) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const data = new DataTransfer();
      data.items.add(new File([bytes], 'geometry.png', { type: 'image/png' }));
      zone.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, png.toString('base64'));
}

async function createHighSetting(page: Page, bikes: number, sizes: string[] | null): Promise<void> {
  await expect(dialog(page).getByRole('radio', { name: 'Low' })).toBeChecked({ timeout: 30_000 });
  await dialog(page).getByRole('radio', { name: 'High' }).check();
  await expect(dialog(page).getByRole('button', { name: /^Certainty/ })).toBeVisible();
  await dialog(page).getByRole('button', { name: 'Create' }).click();
  await expect(dialog(page)).toBeHidden();
  await expect.poll(() => openBikes(page)).toHaveLength(bikes);
  const stored = (await geometry(page))!;
  // OCR reads one-letter size names poorly; a screenshot's sizes are only counted.
  if (sizes) expect(stored.name).toEqual(sizes);
  else expect(stored.name).toHaveLength(3);
  // The fitted frame, within what the printed whole millimetres and tenths of a degree allow.
  [445, 470, 495].forEach((reach, i) => expect(Math.abs(Number(stored.reach![i]) - reach)).toBeLessThanOrEqual(0.5));
  for (const hta of stored.hta!) expect(Math.abs(Number(hta) - 65)).toBeLessThanOrEqual(0.1);
  // A chip per setting: the chosen one first, then the other. The first chip
  // is the bike as drawn, which the bike's schema always names "Default".
  const configs = (await chips(page))!;
  expect(configs.map((c) => c.name)).toEqual(['Default', 'Low']);
}


test('a product page and a dropped screenshot become bikes with their flip chip', async ({ page, context }) => {
  test.setTimeout(120_000);
  await signedInOnEditor(page, 'geometry-import');

  await openCreate(page);
  await importAddress(page, 'https://bikes.example.com/tallus');
  await expect(field(page, 'Brand:')).toHaveValue('Ridgeline', { timeout: 30_000 });
  await expect(field(page, 'Model Name:')).toHaveValue('Tallus');
  await expect(field(page, 'Model Year:')).toHaveValue('2025');
  await createHighSetting(page, 1, ['S', 'M', 'L']);

  // The same table as a screenshot, rendered by the browser.
  const shot = await context.newPage();
  await shot.setContent(process.env.KINETRIX_GEOMETRY_PAGE!);
  const png = await shot.locator('#geometry').screenshot();
  await shot.close();
  await openCreate(page);
  await dropPicture(page, png);
  await createHighSetting(page, 2, null);
});

test('addresses and pictures that cannot be imported say why', async ({ page }) => {
  test.setTimeout(90_000);
  await signedInOnEditor(page, 'geometry-import-refusals');
  await openCreate(page);
  const alert = dialog(page).getByRole('alert');
  const afterAddress = 'Paste, drop or pick a screenshot of the geometry table instead.';
  // Errors of the address itself stand under the field; the others in the import area with the screenshot hint.
  for (const [url, text] of [
    ['http://bikes.example.com/tallus', 'Enter an https address.'],
    ['https://bikes.example.com/gone', 'That page could not be found.'],
  ]) {
    await importAddress(page, url!);
    await expect(dialog(page).getByText(text!, { exact: true })).toBeVisible({ timeout: 30_000 });
  }
  for (const [url, text] of [
    ['https://bikes.example.com/shop', 'No geometry table was found on that page.'],
    ['https://bikes.example.com/huge', 'That page could not be fetched.'],
  ]) {
    await importAddress(page, url!);
    await expect(alert).toContainText(text!, { timeout: 30_000 });
    await expect(alert).toContainText(afterAddress);
  }

  // A drawing of a cat: no text, no table.
  const cat = Buffer.from(
    await page.evaluate(async () => {
      const canvas = document.createElement('canvas');
      canvas.width = 480;
      canvas.height = 360;
      const g = canvas.getContext('2d')!;
      g.fillStyle = '#8fb8de';
      g.fillRect(0, 0, 480, 360);
      g.fillStyle = '#c77b30';
      g.beginPath();
      g.ellipse(240, 220, 110, 90, 0, 0, Math.PI * 2);
      g.moveTo(150, 170);
      g.lineTo(175, 70);
      g.lineTo(215, 140);
      g.moveTo(265, 140);
      g.lineTo(305, 70);
      g.lineTo(330, 170);
      g.fill();
      g.fillStyle = '#2b5';
      g.beginPath();
      g.arc(200, 200, 14, 0, Math.PI * 2);
      g.arc(280, 200, 14, 0, Math.PI * 2);
      g.fill();
      const blob = await new Promise<Blob>((resolve) => canvas.toBlob((b) => resolve(b!), 'image/png'));
      return Array.from(new Uint8Array(await blob.arrayBuffer()));
    }),
  );
  await dropPicture(page, cat);
  await expect(alert).toContainText('No geometry table was found in that image.', { timeout: 30_000 });
  await expect(alert).toContainText('Paste, drop or pick another image of the geometry table.');
});
