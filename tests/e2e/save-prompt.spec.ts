// Saving library bikes through the save prompt, against the real back-end:
// a new bike, the same bike again, another saved bike of the same name, a
// bike someone else checked out, a read-only one, and a check that cannot
// reach the library.
import { expect, test, type Page } from '@playwright/test';
import { control, seedDocuments, uniqueEmail } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { openBikes, putBike, signedInOnEditor, toast } from './support/desktop';
import { readDocument } from './support/session';

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

const named = (label: string) => ({ brand: 'E2E', modelYear: '2025', modelName: `${label}-${Date.now().toString(36)}`, version: '1.0' });
const drawer = (page: Page) => page.getByRole('dialog', { name: 'Save bike' });

/** The ids of the "Bike saved." toasts on screen. */
const savedToasts = (page: Page) =>
  toast(page, 'success', 'Bike saved.').evaluateAll((shown) => shown.map((t) => t.getAttribute('data-toast-id')));

/** Waits for a save to finish: a "Bike saved." toast that was not there before. A save asked
 * for while another is going through is not taken. */
async function savedAfter(page: Page, before: (string | null)[]) {
  await expect.poll(async () => (await savedToasts(page)).some((id) => !before.includes(id))).toBe(true);
}

/** Ctrl+S on the selected bike; answers the shown prompt. */
async function requestSave(page: Page) {
  await page.keyboard.press('Control+s');
  await expect(drawer(page)).toBeVisible();
  return drawer(page);
}

test('a new bike is saved, then overwritten; another bike of the same name replaces it', async ({ page }) => {
  const user = await signedInOnEditor(page, 'prompt-save');
  const fields = named('create');
  await putBike(page, { ...fields, database: 1 });

  let prompt = await requestSave(page);
  await expect(prompt).toContainText('Save as a new bike? Press Enter to confirm.');
  await prompt.getByRole('button', { name: 'Save New' }).click();
  await expect(toast(page, 'success', 'Bike saved.')).toBeVisible();
  await expect(drawer(page)).toHaveCount(0);
  const [saved] = await openBikes(page);
  expect(saved!.unsaved).toBe(false);
  const listing = await readDocument(user.uid, `user-data/${user.uid}/bike-info/${saved!.id}`);
  expect(listing).toMatchObject({ modelName: fields.modelName, database: 1 });

  prompt = await requestSave(page);
  await expect(prompt).toContainText('Overwrite the saved bike?');
  // Enter confirms.
  const stamp = (doc: Record<string, unknown> | null) => JSON.stringify(doc?.dateUpdated);
  let before = await savedToasts(page);
  await page.keyboard.press('Enter');
  await expect(drawer(page)).toHaveCount(0);
  await savedAfter(page, before);
  await expect
    .poll(async () => stamp(await readDocument(user.uid, `user-data/${user.uid}/bike-info/${saved!.id}`)))
    .not.toBe(stamp(listing));

  await putBike(page, { ...fields, database: 1, id: 'another-open-bike' });
  prompt = await requestSave(page);
  await expect(prompt).toContainText('Another saved bike has this brand, year, name and version. Overwrite it?');
  before = await savedToasts(page);
  await prompt.getByRole('button', { name: 'Overwrite' }).click();
  await savedAfter(page, before);
  expect((await openBikes(page))[1]!.id).toBe(saved!.id);

  // "Cancel" leaves everything as it was.
  prompt = await requestSave(page);
  await prompt.getByRole('button', { name: 'Cancel' }).click();
  await expect(drawer(page)).toHaveCount(0);
});

test('a read-only bike and a team bike checked out by someone else are refused and marked', async ({ page }) => {
  const team = `team-${Date.now().toString(36)}`;
  const user = await signedInOnEditor(page, 'prompt-refused', { claims: { team_id: team, team_perm: 1 } });
  const fields = named('refused');
  await putBike(page, { ...fields, database: 1 });
  await (await requestSave(page)).getByRole('button', { name: 'Save New' }).click();
  await expect(toast(page, 'success', 'Bike saved.')).toBeVisible();
  const [saved] = await openBikes(page);
  const listing = (await readDocument(user.uid, `user-data/${user.uid}/bike-info/${saved!.id}`))!;

  // Someone marks the private bike read-only.
  await seedDocuments([{ path: `user-data/${user.uid}/bike-info/${saved!.id}`, data: { ...listing, isReadOnly: 1 } }]);
  // The change reaches the open bike through the live listing first; a save
  // pressed before then checks a bike whose record is still changing.
  await expect.poll(async () => (await openBikes(page))[0]!.isReadOnly).toBe(1);
  await page.keyboard.press('Control+s');
  await expect(toast(page, 'warn', 'Bike is set to Read-Only mode. Please turn this off before saving.')).toBeVisible();
  await expect(drawer(page)).toHaveCount(0);
  expect((await openBikes(page))[0]!.isReadOnly).toBe(1);

  // The team's copy is checked out by another member.
  const other = uniqueEmail('holder');
  await seedDocuments([
    {
      path: `team-data/${team}/bike-info/team-copy`,
      data: { ...listing, id: 'team-copy', database: 2, isReadOnly: 0, isCheckedOut: 1, checkedOutBy: other },
    },
  ]);
  await putBike(page, { ...fields, database: 2, id: 'team-draft' });
  await page.keyboard.press('Control+s');
  await expect(
    toast(page, 'error', `Bike is currently checked out by ${other}. Please have them or an administrator check the bike in before saving.`),
  ).toBeVisible();
  expect((await openBikes(page))[1]).toMatchObject({ id: 'team-copy', isCheckedOut: 1, checkedOutBy: other });
  await expect(drawer(page)).toHaveCount(0);
});

test('a check that cannot reach the library says the page appears to be offline', async ({ page }) => {
  const user = await signedInOnEditor(page, 'prompt-offline');
  await putBike(page, { ...named('offline'), database: 1 });
  // The back-end itself fails this user's next query (the browser's own request
  // interception let a query through now and then).
  await control('POST', 'faults', { faults: [{ path: '/db/query', method: 'POST', uid: user.uid, times: 1 }] });
  await page.keyboard.press('Control+s');
  await expect(toast(page, 'error', 'You appear to be offline. Saving needs a connection to check for an existing bike.')).toBeVisible();
  await expect(drawer(page)).toHaveCount(0);
});
