// Bike files through the shell, in the production build with the stand-in
// playing the shell's dialogs and files: opening a bike file, a Pivora file,
// a ZIP archive and one bike too many; saving back to a file that was only
// opened, a refused write, and Save File As on a library bike.
import { expect, test } from '@playwright/test';
import { pivoraDocumentText, pivoraFile } from '../../web/bike/files/testing/pivoraFixture';
import { installBridgeStandIn, standIn } from './support/bridge-stand-in';
import { bikeFileText, openBikes, putBike, signedInOnEditor, toast } from './support/desktop';

const NAMED = { brand: 'Kx', modelYear: '2025', modelName: 'Trail', version: '1.0' };

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

test('a bike file opens as a saved local bike with its path; Ctrl+S writes it back once a save dialog grants the file', async ({ page }) => {
  await signedInOnEditor(page, 'open-tarvo');
  const shell = standIn(page);
  const path = '/home/rider/bikes/trail.tarvo';
  await shell.setFile(path, await bikeFileText(page, NAMED));
  await shell.queueDialog('open', path);
  await page.keyboard.press('Control+Shift+O');
  await expect.poll(() => openBikes(page)).toEqual([expect.objectContaining({ database: 3, filePath: path, modelName: 'Trail', unsaved: false })]);
  expect((await shell.calls('plugin:fs|read_text_file'))[0]!.args).toEqual({ path, maxBytes: 20 * 1024 * 1024 });

  await page.evaluate(() => (window as unknown as { __kinetrix: { bikes: { setInfo(v: unknown, k: string): void } } }).__kinetrix.bikes.setInfo('Enduro', 'modelName'));
  expect((await openBikes(page))[0]!.unsaved).toBe(true);
  // The file was chosen to be opened: the shell refuses the write, and the
  // save dialog, proposing the same file, grants it.
  await shell.queueDialog('save', path);
  await page.keyboard.press('Control+s');
  await expect.poll(() => openBikes(page)).toEqual([expect.objectContaining({ unsaved: false, filePath: path })]);
  expect((await shell.calls('plugin:dialog|save'))[0]!.args).toMatchObject({ defaultPath: path, filters: [{ name: 'files', extensions: ['tarvo', 'json'] }] });
  expect(JSON.parse((await shell.file(path))!)).toMatchObject({ modelName: 'Enduro', brand: 'Kx' });
  await expect(toast(page, 'error', /./)).toHaveCount(0);
  await expect.poll(async () => (await shell.windowState()).cursor).toEqual(['wait', 'default']);

  // Now granted, the next save writes without asking.
  await page.keyboard.press('Control+s');
  await expect.poll(async () => (await shell.calls('plugin:fs|write_text_file')).length).toBe(3);
  expect(await shell.calls('plugin:dialog|save')).toHaveLength(1);
});

test('a Pivora file opens unsaved without a path, so Ctrl+S asks where to save it', async ({ page }) => {
  await signedInOnEditor(page, 'open-pivora');
  const shell = standIn(page);
  await shell.setFile('/home/rider/frame.ltx', pivoraFile(pivoraDocumentText()));
  await shell.queueDialog('open', '/home/rider/frame.ltx');
  await page.keyboard.press('Control+Shift+O');
  await expect.poll(() => openBikes(page)).toEqual([expect.objectContaining({ database: 3, filePath: '', unsaved: true, modelName: 'Test Bike' })]);

  await shell.queueDialog('save', '/home/rider/frame.tarvo');
  await page.keyboard.press('Control+s');
  await expect.poll(() => shell.file('/home/rider/frame.tarvo')).not.toBeNull();
  expect(await shell.file('/home/rider/frame.ltx')).toMatch(/^LINKAGE DATA FILE/);
  await expect.poll(async () => (await openBikes(page))[0]!.unsaved).toBe(false);
});

test('a ZIP archive is refused with its message and opens nothing', async ({ page }) => {
  await signedInOnEditor(page, 'open-zip');
  const shell = standIn(page);
  await shell.setFile('/home/rider/bikes.tarvo', 'PK\u0003\u0004 archive');
  await shell.queueDialog('open', '/home/rider/bikes.tarvo');
  await page.keyboard.press('Control+Shift+O');
  await expect(
    toast(page, 'error', 'This file appears to be a ZIP archive. Please extract it and open the .tarvo, .json or .ltx file inside.'),
  ).toBeVisible();
  expect(await openBikes(page)).toEqual([]);
});

test('with 18 bikes open a file opens nothing and says so', async ({ page }) => {
  await signedInOnEditor(page, 'open-full');
  for (let i = 0; i < 18; i++) await putBike(page, NAMED);
  const shell = standIn(page);
  await shell.setFile('/home/rider/one-more.tarvo', await bikeFileText(page, NAMED));
  await shell.queueDialog('open', '/home/rider/one-more.tarvo');
  await page.keyboard.press('Control+Shift+O');
  await expect(toast(page, 'warn', 'Too many bikes loaded. Please close some and try again.')).toBeVisible();
  expect(await openBikes(page)).toHaveLength(18);
});

test('a refused write shows the shell\'s sentence and the bike stays unsaved', async ({ page }) => {
  await signedInOnEditor(page, 'write-refused');
  const shell = standIn(page);
  await shell.setFile('/home/rider/frame.ltx', pivoraFile(pivoraDocumentText()));
  await shell.queueDialog('open', '/home/rider/frame.ltx');
  await page.keyboard.press('Control+Shift+O');
  await expect.poll(async () => (await openBikes(page)).length).toBe(1);

  const sentence = 'Could not write /mnt/full/frame.tarvo: No space left on device.';
  await shell.failWrite('/mnt/full/frame.tarvo', sentence);
  await shell.queueDialog('save', '/mnt/full/frame.tarvo');
  await page.keyboard.press('Control+Shift+s');
  await expect(toast(page, 'error', sentence)).toBeVisible();
  expect((await openBikes(page))[0]!.unsaved).toBe(true);
  await expect.poll(async () => (await shell.windowState()).cursor).toEqual(['wait', 'default']);

  // A cancelled dialog saves nothing and still gives the cursor back.
  await page.keyboard.press('Control+Shift+s');
  await expect.poll(async () => (await shell.windowState()).cursor).toEqual(['wait', 'default', 'wait', 'default']);
  expect(await shell.calls('plugin:fs|write_text_file')).toHaveLength(1);
});

test('Save File As on a library bike only says it is for local files', async ({ page }) => {
  await signedInOnEditor(page, 'save-as-library');
  await putBike(page, { ...NAMED, database: 1 });
  await page.keyboard.press('Control+Shift+s');
  await expect(
    toast(page, 'warn', 'Save File As is only for local files. Use Ctrl+S to save this bike to its library.'),
  ).toBeVisible();
  const shell = standIn(page);
  expect((await shell.calls()).filter((c) => /dialog|fs\|/.test(c.name))).toEqual([]);
  await expect(page.getByRole('dialog', { name: 'Save bike' })).toHaveCount(0);
});
