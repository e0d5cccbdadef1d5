// Routes and guards in the production build against the real back-end, with
// the shell's bridge played by the stand-in: sign-in and verification
// redirects, the settings address, the account page in the browser, the
// "What's New" notice and a setting that persists.
import { expect, test, type Page } from '@playwright/test';
import { backendUrl, seedUsers, uniqueEmail, type SeedUser } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { navigateInPage, readDocument, signInPage } from './support/session';

const BEFORE_V3 = Date.UTC(2026, 10, 28, 23, 59);
const AFTER_V3 = Date.UTC(2026, 10, 29);

async function account(label: string, extra: Partial<SeedUser> = {}) {
  const [user] = await seedUsers([{ email: uniqueEmail(label), emailVerified: true, createdAt: AFTER_V3, ...extra }]);
  return user!;
}

interface StoredUser {
  x_settings?: { plotSettings?: { dragSnap?: number } };
  alerts?: Record<string, boolean>;
}
const userDocument = async (uid: string) => (await readDocument(uid, `user-data/${uid}`)) as StoredUser | null;

/** Opens the page at "/login", signs in, and waits for the editor. */
async function signedIn(page: Page, uid: string): Promise<void> {
  await page.goto('/login');
  await signInPage(page, uid);
  await expect(page).toHaveURL(/\/main$/);
}

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page, { answers: { open_external_url: null } });
});

test('signed out, "/team?x=1" asks for sign-in, and after it the page goes on to the team', async ({ page }) => {
  const user = await account('team-next');
  await page.goto('/team?x=1');
  await expect(page).toHaveURL(/\/login\?next=\/team&x=1$/);
  await signInPage(page, user.uid);
  await expect(page).toHaveURL(/\/team\?x=1$/);
  await expect(page.locator('[data-page="team"]')).toBeAttached();
});

test('an unverified user lands on "/verify-required" from the editor, but may open a share address', async ({ page }) => {
  const user = await account('unverified', { emailVerified: false });
  await page.goto('/login');
  await signInPage(page, user.uid);
  // Signed in, "/login" goes on to the editor, which sends the user on to verify.
  await expect(page).toHaveURL(/\/verify-required\?next=\/main$/);
  await page.goto('/team');
  await expect(page).toHaveURL(/\/verify-required\?next=\/team$/);
  // "/login" is open to the unverified user, but a restored session goes on from it as
  // after a sign-in: to the editor, and so again to verify (the address shows "/login"
  // only until the session is back).
  await page.goto('/login');
  await expect(page).toHaveURL(/\/verify-required\?next=\/main$/);
  await page.goto('/share/abc');
  await expect(page).toHaveURL(/\/share\/abc$/);
  await expect(page.locator('[data-page="share"]')).toBeAttached();
});

test('an unknown address lands on the start page for the session', async ({ page }) => {
  const user = await account('unknown');
  await page.goto('/nowhere/at/all');
  await expect(page).toHaveURL(/\/login$/);
  await signInPage(page, user.uid);
  await page.goto('/nowhere');
  await expect(page).toHaveURL(/\/main$/);
});

test('"/settings" opens the editor with the settings, and the address drops the query', async ({ page }) => {
  const user = await account('settings');
  await signedIn(page, user.uid);
  await page.goto('/settings');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await expect(dialog).toBeVisible();
  await expect(page).toHaveURL(/\/main$/);
  await expect(dialog.getByText('Select units to use for spring setup info.')).toBeVisible();
  await dialog.getByRole('button', { name: 'Close dialog' }).click();
  await expect(dialog).toHaveCount(0);
});

test('"Drag Snap:" "None" is stored as 0 and shown again after a reload', async ({ page }) => {
  const user = await account('drag-snap');
  await signedIn(page, user.uid);
  await page.goto('/settings');
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('button', { name: 'Drag Snap:' }).click();
  await page.getByRole('option', { name: 'None' }).click();
  await expect.poll(async () => (await userDocument(user.uid))?.x_settings?.plotSettings?.dragSnap).toBe(0);
  await page.goto('/settings');
  await expect(page.getByRole('dialog', { name: 'Settings' }).getByRole('button', { name: 'Drag Snap:' })).toContainText('None');
});

test('"/account" opens the web application\'s account page through the shell', async ({ page }) => {
  const user = await account('account');
  await signedIn(page, user.uid);
  await page.goto('/account');
  await expect(page).toHaveURL(/\/main$/);
  const calls = () =>
    page.evaluate(() =>
      (window as unknown as { __kinetrixStandIn: { calls: { name: string; args: { url?: string } }[] } }).__kinetrixStandIn.calls
        .filter((c) => c.name === 'open_external_url')
        .map((c) => c.args.url),
    );
  await expect.poll(calls).toEqual([`${backendUrl()}/account`]);
});

test('"What\'s New" shows to an older account on the editor only, and "Got It" stores it as read', async ({ page }) => {
  const user = await account('whats-new', { createdAt: BEFORE_V3 });
  await page.goto('/login');
  await signInPage(page, user.uid);
  const notice = page.getByRole('dialog', { name: "What's New" });
  await expect(notice).toBeVisible();
  await expect(notice).toContainText('Hi, things have changed a bit here (more than usual). A few notes:');
  await page.goto('/team');
  await expect(page.locator('[data-page="team"]')).toBeAttached();
  await expect(notice).toHaveCount(0);
  await page.goto('/main');
  await notice.getByRole('button', { name: 'Got It' }).click();
  await expect(notice).toHaveCount(0);
  await expect.poll(async () => (await userDocument(user.uid))?.alerts).toEqual({ 'v3-intro': true });
  await page.reload();
  await expect(page.locator('[data-page="main"]')).toBeAttached();
  await expect(notice).toHaveCount(0);
});

test('"What\'s New" never shows to an account made on or after the cut-off', async ({ page }) => {
  const user = await account('whats-new-later', { createdAt: AFTER_V3 });
  await signedIn(page, user.uid);
  await expect(page.locator('[data-page="main"]')).toBeAttached();
  await page.waitForTimeout(300);
  await expect(page.getByRole('dialog', { name: "What's New" })).toHaveCount(0);
});

test('page views reach the back-end by route pattern: none for a new query, "/share/:id" for a share', async ({ page }) => {
  const user = await account('page-views');
  const views: string[] = [];
  page.on('requestfinished', async (request) => {
    if (request.method() !== 'POST' || !request.url().endsWith('/core/info')) return;
    const event = request.postDataJSON() as { name: string; path: string };
    if (event.name === 'pageview') views.push(`${event.path} ${(await request.response())?.status()}`);
  });
  await signedIn(page, user.uid);
  await navigateInPage(page, '/main?a=1');
  await navigateInPage(page, '/main?b=2');
  await navigateInPage(page, '/share/abc');
  await expect(page).toHaveURL(/\/share\/abc$/);
  await expect.poll(() => views).toEqual(['/login 204', '/main 204', '/share/:id 204']);
});
