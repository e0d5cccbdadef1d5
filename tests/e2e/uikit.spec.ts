import { expect, test } from '@playwright/test';

test('the component kit renders and works: menu, modal form, toasts, dark mode', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto('/kit-preview.html');
  await expect(page.getByRole('heading', { name: 'Component kit' })).toBeVisible();

  // A menu opens below its button, takes the keys and reports the pick.
  await page.getByRole('button', { name: 'Bike' }).click();
  const menu = page.getByRole('menu');
  await expect(menu).toBeVisible();
  await expect(page.getByRole('menuitem', { name: /Open/ })).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await expect(menu).toHaveCount(0);
  await expect(page.getByTestId('menu-pick')).toHaveText(/Save/);

  // The modal opens with the focus in its first field and refuses an empty name.
  await page.getByRole('button', { name: 'Edit setup' }).click();
  const dialog = page.getByRole('dialog', { name: 'Edit setup' });
  await expect(dialog).toBeVisible();
  await expect(dialog.getByLabel('Setup name')).toBeFocused();
  await dialog.getByRole('button', { name: 'Save' }).click();
  await expect(dialog.getByText('Name is required')).toBeVisible();

  // Number entry: arithmetic is evaluated, the value clamped and shown as stored.
  await dialog.getByLabel('Setup name').fill('Enduro race');
  const sag = dialog.getByLabel('Sag (%)');
  await sag.fill('25 + 100');
  await sag.press('Tab');
  await expect(sag).toHaveValue('60');
  await sag.fill('3*9.5');
  await sag.press('Tab');
  await expect(sag).toHaveValue('28.5');

  // The select panel and the switch.
  await dialog.getByRole('button', { name: 'Spring' }).click();
  await page.getByRole('option', { name: 'Air' }).click();
  await expect(dialog.getByRole('button', { name: 'Spring' })).toContainText('Air');
  await dialog.getByRole('switch', { name: 'Progressive' }).press('Space');
  await expect(dialog.getByRole('switch', { name: 'Progressive' })).toHaveAttribute('aria-checked', 'true');

  await dialog.getByRole('button', { name: 'Save' }).click();
  await expect(dialog).toHaveCount(0);
  const toast = page.getByRole('status').filter({ hasText: 'Saved Enduro race at 28.5% sag.' });
  await expect(toast).toBeVisible();
  await expect(page.getByRole('button', { name: 'Edit setup' })).toBeFocused();

  // Escape closes the modal; the toast leaves by itself after five seconds.
  await page.getByRole('button', { name: 'Edit setup' }).click();
  await expect(dialog).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(toast).toHaveCount(0);

  // A persistent toast with a link stays until dismissed.
  await page.getByRole('button', { name: 'Link toast' }).click();
  const linkToast = page.getByRole('status').filter({ hasText: 'to learn more' });
  await expect(linkToast.getByRole('link', { name: 'the setup guide' })).toBeVisible();
  await linkToast.getByRole('button', { name: 'Dismiss' }).click();
  await expect(linkToast).toHaveCount(0);

  // Dark mode switches the theme variables.
  await page.getByRole('button', { name: 'Toggle dark mode' }).click();
  await expect(page.locator('body')).toHaveClass(/dark-mode/);
  const background = await page.evaluate(() => getComputedStyle(document.body).getPropertyValue('--color-background').trim());
  expect(background).toBe('#251f26');

  // The table evaluates arithmetic typed into a cell.
  await page.getByRole('tab', { name: 'Table' }).click();
  const cell = page.getByRole('textbox', { name: 'Reach M' });
  await cell.fill('460 + 12');
  await cell.press('Enter');
  await expect(cell).toHaveValue('472');

  expect(errors).toEqual([]);
});
