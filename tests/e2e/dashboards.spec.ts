// Dashboards on /daq against the real back-end: a new dashboard created and
// shown, a histogram added after its bins were refused, a preset duplicated
// and a plot moved with the keyboard (the layout stored and shown again
// after a reload), and a dashboard deleted after its confirmation.
import { expect, test, type Page } from '@playwright/test';
import { seedUsers, uniqueEmail } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { readDocument, signInPage } from './support/session';

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

const picker = (page: Page) => page.getByRole('listbox', { name: 'Dashboard picker' });
const option = (page: Page, name: string) => picker(page).getByRole('option', { name, exact: true });
const cardTitles = (page: Page, row: number) => page.locator(`.dashboard-grid [data-row="${row}"] .plot-card h3`);

interface StoredDashboard {
  name: string;
  layout: { cells: { plotId: string }[] }[];
  plots: Record<string, { name: string }>;
}

test('dashboards are created, arranged, copied and deleted on /daq', async ({ page }) => {
  test.setTimeout(60_000);
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const [user] = await seedUsers([{ email: uniqueEmail('dashboards'), emailVerified: true }]);
  const uid = user!.uid;
  await page.goto('/daq');
  await expect(page).toHaveURL(/\/login/);
  await signInPage(page, uid);
  await expect(page).toHaveURL(/\/daq$/);

  // The presets come first; "Basic" shows until something else is chosen.
  await expect(option(page, 'Basic')).toHaveAttribute('aria-selected', 'true');
  await expect(cardTitles(page, 0)).toHaveText(['Position']);
  await expect(page.getByText('No recording loaded').first()).toBeVisible();

  // "Create New +" offers the default name; the new dashboard is listed and shown.
  await picker(page).getByRole('option', { name: 'Create New +' }).click();
  const created = page.getByRole('dialog', { name: 'New Dashboard' });
  await expect(created.getByLabel('Name')).toHaveValue('New Dashboard');
  await created.getByRole('button', { name: 'Save', exact: true }).click();
  await expect(created).toBeHidden();
  await expect(option(page, 'New Dashboard')).toHaveAttribute('aria-selected', 'true');
  await expect(page.getByText('Private dashboards')).toBeVisible();
  await expect(cardTitles(page, 0)).toHaveText(['Time series']);

  // A histogram: 4 bins are refused and block saving, 30 are taken.
  await page.getByRole('button', { name: 'Add plot', exact: true }).click();
  const editor = page.getByRole('dialog', { name: 'Add Plot' });
  await editor.getByLabel('Type').selectOption({ label: 'Histogram' });
  const bins = editor.getByLabel('Bins');
  await bins.fill('4');
  await expect(editor.getByText('Enter a whole number from 5 to 200')).toBeVisible();
  const add = editor.getByRole('button', { name: 'Add Plot', exact: true });
  await expect(add).toBeDisabled();
  await bins.fill('30');
  await expect(add).toBeEnabled();
  await add.click();
  await expect(editor).toBeHidden();
  await expect(cardTitles(page, 1)).toHaveText(['Histogram']);

  // Duplicating "Basic" gives "Basic 2", which can be edited.
  await option(page, 'Basic').click();
  await expect(option(page, 'Basic')).toHaveAttribute('aria-selected', 'true');
  await page.getByRole('button', { name: 'Duplicate to Private to edit' }).click();
  await expect(option(page, 'Basic 2')).toHaveAttribute('aria-selected', 'true');
  await expect(cardTitles(page, 1)).toHaveText(['Velocity']);

  // Alt+ArrowDown moves "Velocity" beside "Map", says so, and the layout is stored.
  const handle = page.getByRole('button', { name: 'Move Velocity' });
  await handle.focus();
  await handle.press('Alt+ArrowDown');
  await expect(page.getByRole('status').filter({ hasText: 'Moved Velocity to row 2, position 1' })).toHaveCount(1);
  await expect(cardTitles(page, 1)).toHaveText(['Velocity', 'Map']);
  await expect(page.getByRole('button', { name: 'Move Velocity' })).toBeFocused();
  const stored = async () => {
    const order = ((await readDocument(uid, `user-data/${uid}`))?.activeDashboard as { private?: string } | undefined)?.private ?? '';
    const doc = (await readDocument(uid, `user-data/${uid}/dashboard-data/${order}`)) as StoredDashboard | null;
    return doc ? doc.layout.map((row) => row.cells.map((c) => doc.plots[c.plotId]?.name)) : null;
  };
  await expect.poll(stored).toEqual([['Position'], ['Velocity', 'Map']]);

  await page.reload();
  await expect(option(page, 'Basic 2')).toHaveAttribute('aria-selected', 'true');
  await expect(cardTitles(page, 0)).toHaveText(['Position']);
  await expect(cardTitles(page, 1)).toHaveText(['Velocity', 'Map']);

  // Deleting asks first; afterwards the other dashboard is shown.
  await page.getByRole('button', { name: 'Edit dashboard' }).click();
  const edit = page.getByRole('dialog', { name: 'Edit Dashboard' });
  await edit.getByRole('button', { name: 'Delete', exact: true }).click();
  await expect(edit.getByText('Delete Basic 2 and all of its plots? This cannot be undone.')).toBeVisible();
  await edit.getByRole('button', { name: 'Delete Dashboard' }).click();
  await expect(option(page, 'Basic 2')).toHaveCount(0);
  await expect(option(page, 'New Dashboard')).toHaveAttribute('aria-selected', 'true');
  expect(errors).toEqual([]);
});
