// Nothing the user made goes without a choice: closing an unsaved bike asks
// first, signing out with unsaved bikes asks and keeps them for the next
// sign-in, a restart reopens them (and says so), and a bike reopens on the
// flip chip it was saved with.
import { expect, test, type Page } from '@playwright/test';
import { installBridgeStandIn, standIn } from './support/bridge-stand-in';
import { bikeFileText, openBikes, putBike, signedInOnEditor, toast, type TestWindow } from './support/desktop';
import { signInPage } from './support/session';

const NAMED = { brand: 'Kx', modelYear: '2025', modelName: 'Trail', version: '1.0', database: 1 };
const KEPT_ONE = 'A bike with unsaved changes was kept from your last session and is open again. Save it to keep it for good.';

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

const rename = (page: Page, modelName: string) =>
  page.evaluate((name) => (window as unknown as TestWindow).__kinetrix.bikes.setInfo(name, 'modelName'), modelName);

test('closing a bike with unsaved changes asks: cancel keeps it, save asks to save, discard closes it', async ({ page }) => {
  await signedInOnEditor(page, 'close-unsaved');
  const uid = await putBike(page, NAMED);
  const tab = page.locator(`.bike-tab[data-uid="${uid}"]`);
  const closeBike = async () => {
    await tab.getByRole('button', { name: 'Bike options' }).click();
    await tab.getByRole('button', { name: 'Close bike' }).click();
  };
  const question = tab.getByRole('alertdialog', { name: 'Close bike' });

  // A saved bike closes at once.
  await closeBike();
  await expect.poll(() => openBikes(page)).toEqual([]);

  const unsavedUid = await putBike(page, NAMED);
  await rename(page, 'Changed');
  const unsavedTab = page.locator(`.bike-tab[data-uid="${unsavedUid}"]`);
  const ask = async () => {
    await unsavedTab.getByRole('button', { name: 'Bike options' }).click();
    await unsavedTab.getByRole('button', { name: 'Close bike' }).click();
    await expect(unsavedTab.getByRole('alertdialog', { name: 'Close bike' })).toContainText('This bike has unsaved changes.');
  };
  await ask();
  await unsavedTab.getByRole('button', { name: 'Cancel' }).click();
  await expect(question).toHaveCount(0);
  expect(await openBikes(page)).toEqual([expect.objectContaining({ modelName: 'Changed', unsaved: true })]);

  await ask();
  await unsavedTab.getByRole('button', { name: 'Save', exact: true }).click();
  await expect(page.getByRole('dialog', { name: 'Save bike' })).toBeVisible();
  await page.getByRole('dialog', { name: 'Save bike' }).getByRole('button', { name: 'Cancel' }).click();
  expect(await openBikes(page)).toHaveLength(1);

  await ask();
  await unsavedTab.getByRole('button', { name: 'Discard' }).click();
  await expect.poll(() => openBikes(page)).toEqual([]);
});

test('signing out with unsaved bikes asks first and keeps them for the next sign-in; a restart reopens them and says so', async ({ page }) => {
  const user = await signedInOnEditor(page, 'logout-unsaved');
  await putBike(page, NAMED);
  await rename(page, 'Kept');
  const logout = async () => {
    await page.getByRole('button', { name: 'Open app menu' }).click();
    await page.getByRole('menuitem', { name: 'Logout' }).click();
  };
  const question = page.getByRole('dialog', { name: 'Sign out?' });

  await logout();
  await expect(question).toContainText('One open bike has unsaved changes.');
  await question.getByRole('button', { name: 'Cancel' }).click();
  await expect(question).toHaveCount(0);
  await expect(page).toHaveURL(/\/main$/);
  expect(await openBikes(page)).toEqual([expect.objectContaining({ modelName: 'Kept', unsaved: true })]);

  // A restart reopens the unsaved bike and says it was kept.
  await page.reload();
  await expect(toast(page, 'info', KEPT_ONE)).toBeVisible();
  await expect.poll(() => openBikes(page)).toEqual([expect.objectContaining({ modelName: 'Kept', unsaved: true })]);

  await logout();
  await question.getByRole('button', { name: 'Keep and sign out' }).click();
  await expect(page).toHaveURL(/\/login/);
  await signInPage(page, user.uid);
  await expect(page).toHaveURL(/\/main$/);
  await expect.poll(() => openBikes(page)).toEqual([expect.objectContaining({ modelName: 'Kept', unsaved: true })]);

  await logout();
  await question.getByRole('button', { name: 'Discard and sign out' }).click();
  await expect(page).toHaveURL(/\/login/);
  await signInPage(page, user.uid);
  await expect(page).toHaveURL(/\/main$/);
  await expect(page.locator('[data-page="main"]')).toBeAttached();
  expect(await openBikes(page)).toEqual([]);
});

test('a bike saved on flip chip "Low" opens from its file on "Low" and comes back on "Low" after a restart', async ({ page }) => {
  await signedInOnEditor(page, 'chip-kept');
  const shell = standIn(page);
  const path = '/home/rider/bikes/low.tarvo';
  const file = JSON.parse(await bikeFileText(page, { ...NAMED, database: 3 })) as { solverInfo: { chipConfigs: Record<string, unknown>[]; selectedChip: number } };
  file.solverInfo.chipConfigs.push({ ...file.solverInfo.chipConfigs[0], name: 'Low' });
  file.solverInfo.selectedChip = 1;
  await shell.setFile(path, JSON.stringify(file));
  await shell.queueDialog('open', path);
  await page.keyboard.press('Control+Shift+O');
  await expect.poll(() => openBikes(page)).toEqual([expect.objectContaining({ filePath: path, selectedChip: 1, unsaved: false })]);

  await page.reload();
  await expect(page.locator('[data-page="main"]')).toBeAttached();
  await expect.poll(() => openBikes(page)).toEqual([expect.objectContaining({ filePath: path, selectedChip: 1, unsaved: false })]);
});
