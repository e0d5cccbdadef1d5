// The inbox of "Messages" against the real back-end: a bike another user
// sent waits while 18 bikes are open, then opens unsaved in the private
// library with the sent-bike mark, and the message goes.
import { expect, test } from '@playwright/test';
import { seedDocuments } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { bikeFileText, openBikes, putBike, signedInOnEditor, toast } from './support/desktop';

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

test('a sent bike: kept while 18 bikes are open, then opened unsaved as "🖃 <name>"', async ({ page }) => {
  const user = await signedInOnEditor(page, 'inbox');
  const sent = await bikeFileText(page, { brand: 'Ridgeline', modelYear: '2024', modelName: 'Sent Enduro', database: 2 });
  await seedDocuments([
    {
      path: `user-data/${user.uid}/messages/sent1`,
      data: { msg: 'Sam sent you the bike 2024 Ridgeline Sent Enduro.', type: 'send_bike', accept_data: sent },
    },
  ]);
  await expect(page.locator('.app-menu-button .badge')).toHaveText('1');

  for (let i = 0; i < 18; i++) await putBike(page, { modelName: `Open ${i}` });
  await page.evaluate(() => (window as unknown as { __kinetrix: { emit(e: string): void } }).__kinetrix.emit('toggle:messages'));
  const inbox = page.getByRole('dialog', { name: 'Messages' });
  await expect(inbox).toContainText('Sam sent you the bike 2024 Ridgeline Sent Enduro.');
  await inbox.getByRole('button', { name: 'Accept' }).click();
  await expect(toast(page, 'warn', 'Too many bikes are currently open. Please close some and try again.')).toBeVisible();
  await expect(inbox).toContainText('Sam sent you the bike');
  expect(await openBikes(page)).toHaveLength(18);

  await page.evaluate(() => (window as unknown as { __kinetrix: { bikes: { close(): void } } }).__kinetrix.bikes.close());
  await inbox.getByRole('button', { name: 'Accept' }).click();
  await expect(inbox.getByText('No Messages Found')).toBeVisible();
  await expect(page.locator('.app-menu-button .badge')).toHaveCount(0);
  const [opened] = await openBikes(page);
  expect(opened).toMatchObject({ modelName: '\u{1F583} Sent Enduro', brand: 'Ridgeline', database: 1, unsaved: true });
});
