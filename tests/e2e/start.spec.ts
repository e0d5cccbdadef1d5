import { expect, test } from '@playwright/test';

test('the built page starts, loads the solver and shows the product name', async ({ page }) => {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto('/');
  await expect(page.locator('#app h1')).toHaveText('Kinetrix');
  await expect(page.getByText('could not start')).toHaveCount(0);
  expect(errors).toEqual([]);
});
