// The navigation bar, the app menu and the global shortcuts in the production
// build against the real back-end, with the shell's bridge played by the
// stand-in: the menu's items on each page, the zoom items, Ctrl+O on the
// editor and elsewhere, the shortcut list and the window's Exit.
import { expect, test, type Page } from '@playwright/test';
import { installBridgeStandIn, standIn } from './support/bridge-stand-in';
import { signedInOnEditor, viewState } from './support/desktop';
import { navigateInPage } from './support/session';

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

const menuButton = (page: Page) => page.getByRole('button', { name: 'Open app menu' });
const menuLabels = (page: Page) =>
  page.getByRole('menu').locator('[role="menuitem"]').evaluateAll((items) => items.map((i) => i.getAttribute('data-label')));

async function openMenu(page: Page): Promise<void> {
  await menuButton(page).click();
  await expect(page.getByRole('menu')).toBeVisible();
}

const PAGE_LINKS = ['Kinetrix', 'Spring', 'DAQ', 'Files', 'Account', 'Team', 'Agent Access', 'Settings', 'Help', 'Keyboard Shortcuts', 'Messages'];
const END = ['Dark Mode', 'Zoom In (100%)', 'Zoom Out', 'Logout', 'Exit'];

test('the app menu holds the file items on the editor and the sidebars on the editor and the data-logger page', async ({ page }) => {
  await signedInOnEditor(page, 'menu-items');
  await expect(page.locator('header[data-drag-region]')).toContainText('Kinetrix');
  await openMenu(page);
  expect(await menuLabels(page)).toEqual([
    'Open File',
    'Save File',
    'Save File As',
    'Refresh Solve',
    ...PAGE_LINKS,
    'Left Sidebar',
    'Right Sidebar',
    ...END,
  ]);
  await expect(page.getByRole('menuitem', { name: 'Save File As' })).toContainText('Ctrl+Shift+S');
  await expect(page.getByRole('menuitem', { name: 'Messages' })).toContainText('0 new messages');

  // A page link navigates inside the page and closes the menu.
  await page.getByRole('menuitem', { name: 'DAQ' }).click();
  await expect(page).toHaveURL(/\/daq$/);
  await expect(page.getByRole('menu')).toHaveCount(0);
  await openMenu(page);
  expect(await menuLabels(page)).toEqual([...PAGE_LINKS, 'Left Sidebar', 'Right Sidebar', ...END]);
  await page.keyboard.press('Escape');
  await expect(page.getByRole('menu')).toHaveCount(0);
  await expect(menuButton(page)).toBeFocused();

  await navigateInPage(page, '/team');
  await openMenu(page);
  expect(await menuLabels(page)).toEqual([...PAGE_LINKS, ...END]);
});

test('the zoom items: "Zoom In" is disabled at 160 % and "Reset Zoom" shows only away from 100 %', async ({ page }) => {
  await signedInOnEditor(page, 'menu-zoom');
  for (let i = 0; i < 7; i++) await page.keyboard.press('Control+Shift+Equal');
  await expect.poll(async () => (await viewState(page)).desktopZoom).toBe(160);
  expect(await page.evaluate(() => document.documentElement.style.fontSize)).toBe('100%');
  await openMenu(page);
  await expect(page.getByRole('menuitem', { name: 'Zoom In (160%)' })).toBeDisabled();
  await page.getByRole('menuitem', { name: 'Zoom Out' }).click();
  // The zoom items keep the menu open.
  await expect(page.getByRole('menuitem', { name: 'Zoom In (150%)' })).toBeEnabled();
  await page.getByRole('menuitem', { name: 'Reset Zoom' }).click();
  await expect(page.getByRole('menuitem', { name: 'Zoom In (100%)' })).toBeVisible();
  await expect(page.getByRole('menuitem', { name: 'Reset Zoom' })).toHaveCount(0);
  // The zoom is kept for the next start.
  await page.keyboard.press('Escape');
  await page.keyboard.press('Control+Shift+Minus');
  await page.reload();
  await openMenu(page);
  await expect(page.getByRole('menuitem', { name: 'Zoom In (90%)' })).toBeVisible();
});

test('Ctrl+O toggles the load panel on the editor and opens the file dialog on the data-logger page', async ({ page }) => {
  await signedInOnEditor(page, 'ctrl-o');
  const shell = standIn(page);
  await page.keyboard.press('Control+o');
  await expect.poll(async () => (await viewState(page)).showLoadPanel).toBe(true);
  // With the panel shown, Ctrl+O does nothing.
  await page.keyboard.press('Control+o');
  await expect.poll(async () => (await viewState(page)).showLoadPanel).toBe(true);
  expect(await shell.calls('plugin:dialog|open')).toEqual([]);

  await navigateInPage(page, '/daq');
  await page.keyboard.press('Control+o');
  await expect.poll(async () => (await shell.calls('plugin:dialog|open')).length).toBe(1);
  expect((await shell.calls('plugin:dialog|open'))[0]!.args).toEqual({
    multiple: false,
    directory: false,
    filters: [{ name: 'files', extensions: ['tarvo', 'json', 'ltx'] }],
  });
});

test('"?" opens the shortcut list, typed into a field it only types, and the bar\'s button opens it too', async ({ page }) => {
  await signedInOnEditor(page, 'shortcut-list');
  const list = page.getByRole('dialog', { name: 'Keyboard Shortcuts' });
  await page.keyboard.press('Shift+Slash');
  await expect(list).toBeVisible();
  await expect(list).toContainText('Save the selected bike to a new file');
  await expect(list).toContainText('Exit');
  await expect(list).not.toContainText('Switch bike');
  await list.getByRole('button', { name: 'Close dialog' }).click();
  await expect(list).toHaveCount(0);

  await page.evaluate(() => document.body.appendChild(Object.assign(document.createElement('input'), { id: 'probe' })));
  await page.locator('#probe').pressSequentially('a?');
  await expect(page.locator('#probe')).toHaveValue('a?');
  await expect(list).toHaveCount(0);

  await page.getByRole('button', { name: 'Keyboard shortcuts' }).click();
  await expect(list).toBeVisible();
});

test('"Exit" closes the window through the shell', async ({ page }) => {
  await signedInOnEditor(page, 'menu-exit');
  await openMenu(page);
  await page.getByRole('menuitem', { name: 'Exit' }).click();
  await expect.poll(async () => (await standIn(page).windowState()).closed).toBe(true);
});
