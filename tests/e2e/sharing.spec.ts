// Sharing and access as a frame designer uses them, in the production build
// with a real back-end: the picker opens on the user's own library, a double
// click opens a bike once, the search finds and opens another, the lock of an
// unsaved bike is refused, the bike file downloads under its default name,
// "Copy Share Link" pressed twice publishes once and copies the link, the link
// opened signed out shows the bike read-only, and signing in from there opens
// the shared bike once in the editor. "Send to Email:" clears once sent, a team
// bike is checked out and in, and a check-out held by another member is
// refused by the back-end whatever the page sends.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, test } from '@playwright/test';
import { backendUrl, customToken, seedDocuments, seedUsers, uniqueEmail } from './support/backend';
import { installBridgeStandIn, standIn } from './support/bridge-stand-in';
import { openBikes, signedInOnEditor, toast } from './support/desktop';
import { readDocument, signInPage } from './support/session';

const now = () => ({ seconds: Math.floor(Date.now() / 1000), nanoseconds: 0 });

/** A bike of the solver's fixtures in a library, listed under the names given. */
async function seedBike(root: string, id: string, names: { brand: string; modelYear: string; modelName: string; version: string }, access = {}) {
  const doc = JSON.parse(readFileSync(resolve('pivrax/tests/fixtures/bikes/four-bar.json'), 'utf8')) as Record<string, unknown>;
  const { solverInfo, geometry, drivetrainInfo, points, outline } = doc;
  await seedDocuments([
    { path: `${root}/bike-data/${id}`, data: { solverInfo, geometry, drivetrainInfo, points, outline } as Record<string, unknown> },
    {
      path: `${root}/bike-info/${id}`,
      data: {
        ...names, author: 'Rider', company: '', database: root.startsWith('team-data') ? 2 : 1,
        checkedOutBy: '', isCheckedOut: 0, isReadOnly: 0, apiVersion: String(doc.apiVersion), selectedSize: 0,
        dateCreated: now(), dateUpdated: now(), ...access,
      },
    },
  ]);
}

async function post(route: string, body: unknown, token?: string): Promise<Response> {
  return fetch(backendUrl() + route, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
}

async function idToken(uid: string): Promise<string> {
  const answer = (await (await post('/identity/sign-in-custom', { token: await customToken(uid) })).json()) as { idToken: string };
  return answer.idToken;
}

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

test('a designer picks a bike, shares it, and the link shows it read-only to a signed-out viewer', async ({ page, browser, context }) => {
  test.setTimeout(120_000);
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const events: string[] = [];
  // The shares this page publishes (the back-end's own request log holds every test's).
  let sharePosts = 0;
  page.on('request', (r) => {
    if (r.url().endsWith('/core/info')) events.push(r.postData() ?? '');
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/core/share') sharePosts++;
  });
  const user = await signedInOnEditor(page, 'sharing');
  const root = `user-data/${user.uid}`;
  const loader = page.getByRole('dialog', { name: 'Load Bike' });
  const picker = page.locator('[data-panel="bike-picker"]');
  // The loader opens on the user's own library as soon as it holds one bike.
  await seedBike(root, 'enduro2024', { brand: 'Acme', modelYear: '2024', modelName: 'Enduro', version: 'Mk2' });
  await page.getByRole('button', { name: 'Open bike loader panel' }).click();
  await expect(picker.getByRole('button', { name: /Acme Enduro/ })).toHaveCount(1);
  await expect(picker.getByRole('button', { name: 'Database:' })).toContainText('Private');
  await seedBike(root, 'enduro2023', { brand: 'Acme', modelYear: '2023', modelName: 'Enduro', version: '' });
  await expect(picker.getByRole('button', { name: /Acme Enduro/ })).toHaveCount(2);

  // A double click on a row opens that bike once and closes the loader.
  await picker.getByRole('button', { name: /Acme Enduro 2023/ }).dblclick();
  await expect(loader).toBeHidden();
  await expect.poll(() => openBikes(page)).toHaveLength(1);
  expect((await openBikes(page))[0]).toMatchObject({ id: 'enduro2023' });

  // The query narrows the list, ArrowDown and Enter open the bike and close the loader.
  await page.getByRole('button', { name: 'Open bike loader panel' }).click();
  const search = picker.getByRole('searchbox', { name: 'Search bikes' });
  await search.fill('enduro 2024');
  await expect(picker.getByRole('button', { name: /Acme Enduro/ })).toHaveCount(1);
  await search.press('ArrowDown');
  await expect(picker.getByRole('button', { name: /Acme Enduro 2024/ })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect.poll(() => openBikes(page)).toHaveLength(2);
  expect((await openBikes(page))[1]).toMatchObject({ id: 'enduro2024', brand: 'Acme' });
  await expect.poll(() => events.some((e) => e.includes('load-bike'))).toBe(true);
  await expect(loader).toBeHidden();

  // The access controls of the layout tab.
  await page.getByRole('tab', { name: 'Layout' }).click();
  const shareButton = page.getByRole('button', { name: 'Copy Share Link' });
  if (!(await shareButton.isVisible())) await page.getByRole('button', { name: 'Access Controls and Export' }).click();

  // The bike file under its default name, read back from what the shell wrote.
  const shell = standIn(page);
  await shell.queueDialog('save', '/home/rider/acme.tarvo');
  await page.getByRole('button', { name: 'Download Bike File' }).click();
  await expect.poll(() => shell.file('/home/rider/acme.tarvo')).not.toBeNull();
  const saved = (await shell.calls('plugin:dialog|save')).map((c) => (c.args as { defaultPath?: string }).defaultPath);
  expect(saved).toEqual(['Acme_2024_Enduro_Mk2.tarvo']);
  const stored = (await shell.file('/home/rider/acme.tarvo'))!;
  const text = stored.startsWith('base64:') ? Buffer.from(stored.slice(7), 'base64').toString('utf8') : stored;
  expect(text).toContain('\n\t"brand": "Acme"');

  // Two quick presses publish one share; the clipboard holds its link.
  await shareButton.evaluate((button: HTMLButtonElement) => {
    button.click();
    button.click();
  });
  await expect.poll(async () => (await page.evaluate(() => navigator.clipboard.readText().catch(() => ''))) ?? '').toMatch(/\/share\/[A-Za-z0-9]{21}$/);
  const link = await page.evaluate(() => navigator.clipboard.readText());
  const id = link.slice(-21);
  expect(sharePosts).toBe(1);
  const snapshot = await fetch(`${backendUrl()}/share-model/${id}`);
  expect(snapshot.status).toBe(200);

  // The link, signed out: the bike read-only.
  const viewer = await browser.newContext();
  const preview = await viewer.newPage();
  await installBridgeStandIn(preview);
  const snapshotReads: string[] = [];
  preview.on('request', (r) => {
    if (r.url().includes('/share-model/')) snapshotReads.push(r.url());
  });
  await preview.goto(`/share/${id}`);
  await expect(preview.locator('[data-page="share"]')).toHaveAttribute('data-state', 'ready');
  await expect(preview.getByRole('tab', { name: 'Modify' })).toBeVisible();
  await preview.getByRole('tab', { name: 'Geometry' }).click();
  const editable = preview.locator('.share-preview__left input:not([readonly]):not([disabled])');
  await expect(editable).toHaveCount(0);
  await expect(preview.getByRole('button', { name: /picture/i })).toHaveCount(0);

  // A malformed id asks nothing and says the link is gone.
  snapshotReads.length = 0;
  await preview.goto('/share/abc');
  await expect(preview.getByText('This share link is no longer available')).toBeVisible();
  expect(snapshotReads).toEqual([]);

  // Signing in from the preview opens the shared bike once, as the user's copy.
  await preview.goto(`/share/${id}`);
  await expect(preview.locator('[data-page="share"]')).toHaveAttribute('data-state', 'ready');
  await preview.getByRole('button', { name: 'Sign in to edit a copy' }).click();
  await expect(preview).toHaveURL(/\/login/);
  await signInPage(preview, user.uid);
  await expect(preview.locator('[data-page="main"]')).toBeAttached();
  await expect.poll(() => openBikes(preview)).toHaveLength(1);
  const [copy] = await openBikes(preview);
  expect(copy).toMatchObject({ brand: 'Acme', modelName: 'Enduro' });
  expect(copy!.id).not.toBe('enduro2024');
  await preview.reload();
  await expect(preview.locator('[data-page="main"]')).toBeAttached();
  await expect.poll(() => openBikes(preview)).toHaveLength(1);

  // The bar's "Login" on the preview carries the shown bike the same way.
  const other = await browser.newContext();
  const visitor = await other.newPage();
  await installBridgeStandIn(visitor);
  await visitor.goto(`/share/${id}`);
  await expect(visitor.locator('[data-page="share"]')).toHaveAttribute('data-state', 'ready');
  await visitor.getByRole('button', { name: 'Login', exact: true }).click();
  await expect(visitor).toHaveURL(/\/login/);
  await signInPage(visitor, user.uid);
  await expect(visitor.locator('[data-page="main"]')).toBeAttached();
  await expect.poll(() => openBikes(visitor)).toEqual([expect.objectContaining({ brand: 'Acme', modelName: 'Enduro' })]);
  await other.close();

  // A revoked share is gone too.
  const token = await idToken(user.uid);
  const revoke = await fetch(`${backendUrl()}/core/share/${id}`, { method: 'DELETE', headers: { Authorization: `Bearer ${token}` } });
  expect(revoke.ok).toBe(true);
  await preview.goto(`/share/${id}`);
  await expect(preview.getByText('This share link is no longer available')).toBeVisible();
  await viewer.close();
});

test('the lock of an unsaved bike warns, a bike is sent, a team bike is checked out and in, and a held one is refused by the back-end', async ({ page }) => {
  const team = `team-${Date.now().toString(36)}`;
  const [bob] = await seedUsers([{ email: uniqueEmail('bob'), emailVerified: true, claims: { team_id: team, team_perm: 1 } }]);
  const me = await signedInOnEditor(page, 'lock', { claims: { team_id: team, team_perm: 1 } });
  await page.evaluate(() => (window as unknown as { __kinetrix: { bikes: { put(f: unknown): string } } }).__kinetrix.bikes.put({ brand: 'Fresh' }));
  await page.getByRole('tab', { name: 'Layout' }).click();
  const lock = page.getByRole('button', { name: 'Lock', exact: true });
  if (!(await lock.isVisible())) await page.getByRole('button', { name: 'Access Controls and Export' }).click();
  await lock.click();
  await expect(toast(page, 'warn', 'You cannot set an unsaved bike to readonly mode')).toBeVisible();

  // "Send to Email:" clears the field once the bike is sent.
  const [friend] = await seedUsers([{ email: uniqueEmail('friend'), emailVerified: true }]);
  const sendTo = page.locator('[data-panel="access"]').getByRole('textbox', { name: 'Send to Email:' });
  await expect(page.locator('[data-panel="access"]').getByText('send-to-email')).toHaveCount(0);
  await sendTo.fill(friend!.email);
  await sendTo.press('Enter');
  await expect(toast(page, 'success', 'Bike successfully sent.')).toBeVisible();
  await expect(sendTo).toHaveValue('');

  // A free team bike is checked out and in again from the access controls.
  const root = `team-data/${team}`;
  await seedBike(root, 'free', { brand: 'Acme', modelYear: '2024', modelName: 'Free', version: '' });
  await page.evaluate(() =>
    (window as unknown as { __kinetrix: { bikes: { put(f: unknown): string } } }).__kinetrix.bikes.put({
      id: 'free', database: 2, brand: 'Acme', modelYear: '2024', modelName: 'Free', version: '',
    }),
  );
  await expect(page.getByTestId('checkout-label')).toHaveText('Check bike out');
  // The label changes once the write has landed: while the back-end holds it, the label stays.
  let sent!: () => void;
  const commitSent = new Promise<void>((resolve) => (sent = resolve));
  let land!: () => void;
  const landing = new Promise<void>((resolve) => (land = resolve));
  await page.route('**/db/commit', async (route) => {
    sent();
    await landing;
    await route.continue();
  });
  await page.getByRole('button', { name: 'Check bike out' }).click();
  await commitSent;
  expect(await page.getByTestId('checkout-label').textContent()).toBe('Check bike out');
  land();
  await expect(page.getByTestId('checkout-label')).toHaveText('Checked out by you');
  await page.unroute('**/db/commit');
  expect(await readDocument(me.uid, `${root}/bike-info/free`)).toMatchObject({ isCheckedOut: 1, checkedOutBy: me.email });
  await page.getByRole('button', { name: 'Check bike in' }).click();
  await expect(page.getByTestId('checkout-label')).toHaveText('Check bike out');
  expect(await readDocument(me.uid, `${root}/bike-info/free`)).toMatchObject({ isCheckedOut: 0, checkedOutBy: '' });

  // Bob holds a team bike: a write of mine to it is refused, and nothing changes.
  await seedBike(root, 'held', { brand: 'Acme', modelYear: '2024', modelName: 'Held', version: '' }, {
    isCheckedOut: 1, checkedOutBy: bob!.email,
  });
  const commit = await post('/db/commit', {
    writes: [{ op: 'update', path: `${root}/bike-info/held`, fields: { isCheckedOut: 1, checkedOutBy: me.email } }],
  }, await idToken(me.uid));
  expect(commit.status).toBe(403);
  expect(await readDocument(me.uid, `${root}/bike-info/held`)).toMatchObject({ checkedOutBy: bob!.email, isCheckedOut: 1 });
});

