// The CAD link's dialogs on the gallery page against the real back-end: a
// one-time code for a saved bike is generated and copied, and forgotten when
// the dialog closes; the list of links shows the seeded record and the empty
// line once it is removed.
import { expect, test } from '@playwright/test';
import { seedDocuments, seedUsers, uniqueEmail } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { signInPage } from './support/session';

const at = { seconds: 1_750_000_000, nanoseconds: 0 };

test('a code for a saved bike is generated, copied and forgotten; the last link removed leaves the empty line', async ({ page, context }) => {
  await installBridgeStandIn(page);
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const [user] = await seedUsers([{ email: uniqueEmail('cad'), emailVerified: true }]);
  const recordId = `rec-${Date.now().toString(36)}`;
  await seedDocuments([
    {
      path: `user-data/${user!.uid}/bike-info/b1`,
      data: {
        brand: 'Ridgeline', modelYear: '2025', modelName: 'Linked', version: '1.0', author: 'Rider', company: '', database: 1,
        checkedOutBy: '', isCheckedOut: 0, isReadOnly: 0, apiVersion: '1.0.0', selectedSize: 1, dateCreated: at, dateUpdated: at,
      },
    },
    {
      path: `sync-data/fusion/records/${recordId}`,
      data: {
        id: recordId, user: user!.email, bikeName: '2025 Ridgeline Linked', lastIp: '127.0.0.1',
        bikeDocPath: `user-data/${user!.uid}/bike-data/b1`, prevBikeRef: '', lastAccessed: 0, expires: 1_900_000_000,
      },
    },
  ]);

  await page.goto('/kit-preview.html?cad');
  await signInPage(page, user!.uid);
  await page.waitForFunction(() => typeof (window as unknown as { __kinetrix?: { cadLink?: unknown } }).__kinetrix?.cadLink === 'object');
  await page.evaluate(() => (window as unknown as { __kinetrix: { cadLink: { openBike(id: string, db: number): void } } }).__kinetrix.cadLink.openBike('b1', 1));

  await page.getByRole('button', { name: 'Setup CAD Sync' }).click();
  const setup = page.getByRole('dialog', { name: 'Setup CAD Sync' });
  await setup.getByRole('button', { name: 'Generate OTP' }).click();
  const copy = setup.getByRole('button', { name: 'Copy OTP value to clipboard' });
  await expect(copy).toBeVisible();
  const code = (await setup.getByLabel('One-time password').innerText()).trim();
  expect(code).toMatch(/^[A-Z0-9]{8}$/);
  await copy.click();
  await expect(copy).toBeHidden(); // the check mark shows for a moment
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(code);

  await setup.getByRole('button', { name: 'Close dialog' }).click();
  await page.getByRole('button', { name: 'Setup CAD Sync' }).click();
  await expect(setup.getByRole('button', { name: 'Generate OTP' })).toBeVisible();
  await expect(setup).not.toContainText(code);
  await setup.getByRole('button', { name: 'Close dialog' }).click();

  await page.getByRole('button', { name: 'View all current CAD links' }).click();
  const links = page.getByRole('dialog', { name: 'Current Bikes with CAD Access' });
  await expect(links).toContainText('2025 Ridgeline Linked');
  await expect(links).toContainText('Fusion');
  await expect(links).toContainText('Never');
  await links.getByRole('button', { name: 'Remove Bike Access' }).click();
  await expect(links).toContainText('No bikes have active links to CAD software.');
});
