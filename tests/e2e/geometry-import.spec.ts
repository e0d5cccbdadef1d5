// Geometry import end to end: the back-end fetches a product page from the
// run's loopback https server and reads a screenshot of the same table
// (rendered here by the browser), fits both settings of the flip chip, and
// the designer builds the second one into a bike. Addresses and pictures
// that cannot be imported say why.
import { Buffer } from 'node:buffer';
import { expect, test, type Page } from '@playwright/test';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { openBikes, signedInOnEditor } from './support/desktop';

type HookWindow = {
  __kinetrix: {
    editor: {
      geometry(): Record<string, (number | string)[]> | null;
      chips(): { name: string }[] | null;
    };
  };
};
const geometry = (page: Page) => page.evaluate(() => (window as unknown as HookWindow).__kinetrix.editor.geometry());
const chips = (page: Page) => page.evaluate(() => (window as unknown as HookWindow).__kinetrix.editor.chips());

const dialog = (page: Page) => page.getByRole('dialog', { name: 'Create New Bike' });
const field = (page: Page, name: string) => dialog(page).getByLabel(name, { exact: true });

async function openCreate(page: Page): Promise<void> {
  const load = page.getByRole('button', { name: 'Load/Create Bike' });
  if (await load.isVisible()) await load.click();
  else await page.getByRole('button', { name: 'Open bike loader panel' }).click();
  await page.getByRole('dialog', { name: 'Load Bike' }).getByRole('button', { name: 'Create New' }).click();
  await expect(dialog(page)).toBeVisible();
}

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

async function createHighSetting(page: Page, bikes: number): Promise<void> {
  await expect(dialog(page).getByRole('radio', { name: 'Low' })).toBeChecked({ timeout: 30_000 });
  await dialog(page).getByRole('radio', { name: 'High' }).check();
  await expect(dialog(page).getByRole('button', { name: /^Certainty/ })).toBeVisible();
  await dialog(page).getByRole('button', { name: 'Create' }).click();
  await expect(dialog(page)).toBeHidden();
  await expect.poll(() => openBikes(page)).toHaveLength(bikes);
  const stored = (await geometry(page))!;
  expect(stored.name).toEqual(['S', 'M', 'L']);
  // The fitted frame, within what the printed whole millimetres and tenths of a degree allow.
  [445, 470, 495].forEach((reach, i) => expect(Math.abs(Number(stored.reach![i]) - reach)).toBeLessThanOrEqual(0.5));
  for (const hta of stored.hta!) expect(Math.abs(Number(hta) - 65)).toBeLessThanOrEqual(0.1);
  // Chip 0 is the chosen setting, then the other one.
  expect((await chips(page))!.map((c) => c.name)).toEqual(['High', 'Low']);
}

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

test('a product page and a dropped screenshot become bikes with their flip chip', async ({ page, context }) => {
  test.setTimeout(120_000);
  await signedInOnEditor(page, 'geometry-import');

  await openCreate(page);
  await importAddress(page, 'https://bikes.example.com/tallus');
  await expect(field(page, 'Brand:')).toHaveValue('Ridgeline', { timeout: 30_000 });
  await expect(field(page, 'Model Name:')).toHaveValue('Tallus');
  await expect(field(page, 'Model Year:')).toHaveValue('2025');
  await createHighSetting(page, 1);

  // The same table as a screenshot, rendered by the browser.
  const shot = await context.newPage();
  await shot.setContent(process.env.KINETRIX_GEOMETRY_PAGE!);
  const png = await shot.locator('#geometry').screenshot();
  await shot.close();
  await openCreate(page);
  await dropPicture(page, png);
  await createHighSetting(page, 2);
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
