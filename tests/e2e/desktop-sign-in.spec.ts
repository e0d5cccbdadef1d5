// The desktop sign-in as a new user makes it, against the real back-end and
// its web build: the application asks the shell (played by the stand-in) to
// sign in through the browser; in the browser the user creates an account,
// reads the code in the outbox, verifies and approves; the application is
// signed in and goes on to where the user was headed. And a user who refuses
// in the browser.
import { expect, test, type ConsoleMessage, type Page } from '@playwright/test';
import { backendUrl, seedUsers, uniqueEmail } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { installBrowserSignIn } from './support/browser-sign-in';

async function desktopPage(page: Page) {
  const signIn = await installBrowserSignIn(page);
  await installBridgeStandIn(page);
  const console: ConsoleMessage[] = [];
  page.on('console', (message) => console.push(message));
  return { signIn, console };
}

test('a new user signs up, verifies and signs the application in from the browser', async ({ page }) => {
  const { signIn } = await desktopPage(page);
  const email = uniqueEmail('desktop-signup');
  await page.goto('/team?x=1');
  await expect(page).toHaveURL(/\/login\?next=\/team&x=1$/);
  await expect(page.getByRole('heading', { name: 'Login to Continue' })).toBeVisible();
  await page.getByRole('button', { name: 'Login', exact: true }).click();
  await expect(page.getByText('Waiting for you to finish signing in the browser...')).toBeVisible();
  await page.getByRole('button', { name: 'Browser did not open?' }).click();
  await expect(page.getByText(/\/auth\/desktop\?port=\d+&state=[0-9a-f-]{36}$/)).toBeVisible();

  const browser = await signIn.browser();
  // Not signed in there: the approval page asks for an account first.
  await expect(browser).toHaveURL(/\/login\?next=\/auth\/desktop&port=\d+&state=/);
  await browser.getByRole('button', { name: 'Create an account' }).click();
  await browser.getByLabel('Email').fill(email);
  await browser.getByLabel('Password').fill('a good password');
  await browser.getByLabel('Name').fill('New Rider');
  await browser.getByRole('button', { name: 'Create Account' }).click();

  await expect(browser).toHaveURL(/\/verify-required\?port=\d+&state=[^&]+&next=\/auth\/desktop$/);
  await expect(browser.getByText(`We sent a 6-digit code to ${email}`)).toBeVisible();
  const outbox = browser.getByRole('region', { name: 'Outbox' });
  await expect(outbox.getByText('This Kinetrix back-end does not send e-mail. Your messages are kept here.')).toBeVisible();
  const welcome = outbox.getByRole('listitem').filter({ hasText: 'Welcome to Kinetrix' });
  const code = /\b(\d{6})\b/.exec((await welcome.textContent()) ?? '')?.[1];
  expect(code, 'the welcome mail carries a six-digit code').toBeDefined();
  await browser.getByLabel('Verification code').fill(code!);
  await browser.getByRole('button', { name: 'Continue' }).click();

  await expect(browser.getByRole('heading', { name: 'Authenticate App' })).toBeVisible();
  await expect(browser.getByText(`Authenticating as ${email}`)).toBeVisible();
  await browser.getByRole('button', { name: 'Continue' }).click();
  await expect(browser.getByRole('heading', { name: 'You are signed in' })).toBeVisible();
  await expect(browser).toHaveURL(/\/auth\/desktop\?status=success$/);

  await expect(page.getByText(`Signed in as ${email}`)).toBeVisible();
  await expect(page).toHaveURL(/\/team\?x=1$/);
  expect(signIn.launched).toHaveLength(1);
});

test('"Cancel" in the browser: the browser says so, the application reports it as information', async ({ page }) => {
  const { signIn, console } = await desktopPage(page);
  const [user] = await seedUsers([{ email: uniqueEmail('desktop-cancel'), password: 'a good password', emailVerified: true }]);
  await page.goto('/login');
  await page.getByRole('button', { name: 'Login', exact: true }).click();

  const browser = await signIn.browser();
  await browser.getByLabel('Email').fill(user!.email);
  await browser.getByLabel('Password').fill('a good password');
  await browser.getByRole('button', { name: 'Sign In' }).click();
  await expect(browser.getByRole('heading', { name: 'Authenticate App' })).toBeVisible();
  await browser.getByRole('button', { name: 'Cancel' }).click();
  await expect(browser.getByRole('heading', { name: 'Sign-in cancelled' })).toBeVisible();
  await expect(browser.getByText('Nothing was sent to the app. You can close this tab, or start again from the app.')).toBeVisible();

  await expect(page.getByText('Sign in did not complete. Please try again.')).toBeVisible();
  // The report reaches the console on its own schedule: wait for it rather than read it once.
  await expect
    .poll(() => console.find((m) => m.text().includes('msg: Sign in was cancelled in the browser.'))?.type())
    .toBe('info');
  await expect(page).toHaveURL(/\/login$/);
  // The application can start again at once.
  await page.getByRole('button', { name: 'Try Again' }).click();
  await expect(page.getByText('Waiting for you to finish signing in the browser...')).toBeVisible();
  await expect.poll(() => signIn.launched.length).toBe(2);
  // The browser shows the new attempt; the test ends only once its page is there, never while it is being opened.
  await expect(await signIn.browser()).toHaveURL(/auth\/desktop[?&]port=\d+/);
});

test('a malformed approval link is refused in the browser', async ({ page }) => {
  const [user] = await seedUsers([{ email: uniqueEmail('desktop-invalid'), password: 'a good password', emailVerified: true }]);
  await page.goto(`${backendUrl()}/auth/desktop?port=80a&state=s`);
  await page.getByLabel('Email').fill(user!.email);
  await page.getByLabel('Password').fill('a good password');
  await page.getByRole('button', { name: 'Sign In' }).click();
  await expect(page.getByRole('heading', { name: 'Invalid sign-in request' })).toBeVisible();
  await expect(page.locator('[data-page="auth-desktop"]').getByRole('button')).toHaveCount(0);
});
