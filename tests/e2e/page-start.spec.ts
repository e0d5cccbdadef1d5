// The page's start in the production build: the floor check, the file-drop
// and composing-key guards, and a solver that cannot start.
import { expect, test, type Page } from '@playwright/test';
import { installBridgeStandIn } from './support/bridge-stand-in';

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

async function startedPage(page: Page): Promise<string[]> {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto('/');
  await expect(page).toHaveURL(/\/login$/);
  return errors;
}

test('a signed-out start lands on "/login" under the navigation bar, with the solver running', async ({ page }) => {
  const errors = await startedPage(page);
  await expect(page.locator('header.nav')).toContainText('Kinetrix');
  await expect(page).toHaveTitle('Kinetrix');
  await expect(page.locator('body')).toHaveClass(/desktop/);
  await expect(page.getByRole('alert')).toHaveCount(0);
  expect(errors).toEqual([]);
});

test('an engine without AbortSignal.timeout gets the alert and nothing mounts', async ({ page }) => {
  await page.addInitScript(() => {
    delete (AbortSignal as { timeout?: unknown }).timeout;
  });
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto('/main');
  const alert = page.getByRole('alert');
  await expect(alert.getByRole('heading')).toHaveText('Your browser is too old to run Kinetrix');
  await expect(alert).toContainText('Please update your browser or your operating system, then reload the page.');
  await expect(page.locator('html')).toHaveAttribute('data-unsupported', '');
  await expect.poll(() => errors).toContain('Unsupported browser: the app was not started');
  await expect(page.locator('header.nav')).toHaveCount(0);
  await expect(page).toHaveURL(/\/main$/);
});

test('a file dropped outside a file input is held back; on a file input it is delivered', async ({ page }) => {
  await startedPage(page);
  const outcome = await page.evaluate(() => {
    const input = document.createElement('input');
    input.type = 'file';
    document.body.append(input);
    const drop = (target: EventTarget, kind: string, file: boolean) => {
      const data = new DataTransfer();
      if (file) data.items.add(new File(['x'], 'bike.tarvo'));
      else data.setData('text/plain', 'words');
      // dispatchEvent answers false when the default action was prevented.
      return !target.dispatchEvent(new DragEvent(kind, { dataTransfer: data, bubbles: true, cancelable: true }));
    };
    return {
      onPage: [drop(document.body, 'dragover', true), drop(document.body, 'drop', true)],
      onInput: [drop(input, 'dragover', true), drop(input, 'drop', true)],
      textOnPage: drop(document.body, 'drop', false),
    };
  });
  expect(outcome).toEqual({ onPage: [true, true], onInput: [false, false], textOnPage: false });
  await expect(page).toHaveURL(/\/login$/);
});

test('a key that an input method is composing (key code 229) reaches no shortcut', async ({ page }) => {
  await startedPage(page);
  await page.evaluate(() => {
    const seen: number[] = [];
    (window as unknown as { seenKeys: number[] }).seenKeys = seen;
    document.addEventListener('keydown', (e) => seen.push(e.keyCode));
    window.addEventListener('keydown', (e) => seen.push(e.keyCode));
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'Process', code: 'KeyA', windowsVirtualKeyCode: 229 });
  await cdp.send('Input.dispatchKeyEvent', { type: 'keyUp', key: 'Process', code: 'KeyA', windowsVirtualKeyCode: 229 });
  await cdp.send('Input.dispatchKeyEvent', { type: 'rawKeyDown', key: 'b', code: 'KeyB', windowsVirtualKeyCode: 66 });
  await expect.poll(() => page.evaluate(() => (window as unknown as { seenKeys: number[] }).seenKeys)).toEqual([66, 66]);
});

for (const [kind, failure, toast] of [
  [
    'fails to compile',
    'new WebAssembly.CompileError("WebAssembly.instantiate(): expected magic word")',
    'The solver could not start — your browser may be too old to run it. Please update your browser, or reload the page to retry.',
  ],
  ['fails otherwise', 'new Error("out of memory")', 'The linkage solver is not available. Reload the app and try again.'],
] as const) {
  test(`a solver that ${kind} gives its toast, and the page still starts`, async ({ page }) => {
    await page.addInitScript(`WebAssembly.instantiate = () => Promise.reject(${failure});`);
    await page.goto('/');
    await expect(page.getByText(toast)).toBeVisible();
    await expect(page.locator('header.nav')).toContainText('Kinetrix');
    await expect(page).toHaveURL(/\/login$/);
    await expect(page.locator('[data-page="login"]')).toBeAttached();
  });
}
