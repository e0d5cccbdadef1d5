// The file page against the real back-end: bikes come in through a ZIP
// import (one entry that is no bike fails), the export taken back in is
// skipped as duplicates, a file that is no ZIP stores nothing, the search
// narrows the table, and a bulk delete with one refused document keeps the
// modal and that row.
import { expect, test, type Page } from '@playwright/test';
import { installBridgeStandIn, standIn } from './support/bridge-stand-in';
import { bikeFileText, signedInOnEditor, toast } from './support/desktop';
import { navigateInPage } from './support/session';
import { storedZip } from './support/zip';

const importArchive = (page: Page, name: string, buffer: Buffer) =>
  page.getByLabel('ZIP archive to import').setInputFiles({ name, mimeType: 'application/zip', buffer });

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

test('ZIP import and export, search, and a bulk delete with one refused bike', async ({ page }) => {
  test.setTimeout(60_000);
  // A fixed display name: imported bikes name it as their author, and the search reads it.
  await signedInOnEditor(page, 'files', { displayName: 'Pat Rider' });
  const bikes = [
    { brand: 'Ridgeline', modelYear: '2019', modelName: 'Enduro Pro', version: '1.0' },
    { brand: 'Ridgeline', modelYear: '2021', modelName: 'Enduro Pro', version: '1.0' },
    { brand: 'Summit', modelYear: '2019', modelName: 'Trail Lite', version: '2.0' },
  ];
  const entries = [];
  for (const [i, fields] of bikes.entries()) entries.push({ name: `bike-${i}.json`, text: await bikeFileText(page, fields) });
  entries.push({ name: 'notes.json', text: '{"not": "a bike"}' });

  await navigateInPage(page, '/files');
  await expect(page.getByRole('heading', { name: 'File Management' })).toBeVisible();
  const table = page.getByRole('region', { name: 'Files' });
  const footer = table.locator('footer');
  await expect(footer).toHaveText('No Data');

  await importArchive(page, 'bikes.zip', storedZip(entries));
  await expect(toast(page, 'warn', '3 imported, 1 failed.')).toBeVisible();
  await expect(footer).toHaveText('3 Files');

  // Export, then the same archive back in: every bike is a duplicate.
  await standIn(page).queueDialog('save', '/home/rider/bikes.zip');
  await page.getByRole('button', { name: 'Export all bike data to ZIP' }).click();
  await expect.poll(() => standIn(page).file('/home/rider/bikes.zip')).toMatch(/^base64:/);
  const exported = Buffer.from((await standIn(page).file('/home/rider/bikes.zip'))!.slice('base64:'.length), 'base64');
  await importArchive(page, 'bikes.zip', exported);
  await expect(toast(page, 'info', '3 skipped (duplicates).')).toBeVisible();
  await expect(footer).toHaveText('3 Files');

  // Not a ZIP: the REST client says why, and nothing is stored.
  await importArchive(page, 'bikes.zip', Buffer.from('plain text, not an archive'));
  await expect(page.locator('.app-toast.error')).toBeVisible();
  await expect(footer).toHaveText('3 Files');

  // A year as typed and a word matched fuzzily.
  const search = table.getByLabel('Search');
  await search.fill('2019 enduro');
  await expect(footer).toHaveText('1 of 3 Files');
  await expect(table.locator('tbody tr')).toContainText(['Enduro Pro']);
  await search.fill('');
  await expect(footer).toHaveText('3 Files');

  // The back-end refuses the delete of one bike: the modal stays and that row with it.
  let refused = '';
  await page.route('**/db/commit', async (route) => {
    const body = route.request().postDataJSON() as { writes: { op: string; path: string }[] };
    const target = body.writes.find((w) => w.op === 'delete' && w.path.includes('/bike-info/'));
    if (target && (refused === '' || target.path === refused)) {
      refused = target.path;
      await route.fulfill({ status: 403, contentType: 'application/json', body: JSON.stringify({ code: 'permission-denied', message: 'Refused for the test.' }) });
      return;
    }
    await route.continue();
  });
  await table.getByLabel('Select all shown files').check();
  await table.getByRole('button', { name: 'Delete' }).click();
  const modal = page.getByRole('dialog', { name: 'Delete Files' });
  await expect(modal.locator('li')).toHaveCount(3);
  await modal.getByRole('button', { name: 'Delete Files' }).click();
  await expect(footer).toHaveText('1 Files');
  await expect(modal).toBeVisible();
  await expect(modal.locator('li')).toHaveCount(1);
  await expect(table.locator('tbody tr input[type="checkbox"]')).toBeChecked();
  expect(refused).toMatch(/\/bike-info\//);
});
