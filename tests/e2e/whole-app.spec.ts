// The whole application in one journey, in Chromium against the built page and
// the run's real back-end, with the stand-in playing the shell: the same steps
// as the desktop smoke journey (tests/smoke/), so that a fault seen there can
// be told apart as the page's or the shell's. A new user signs up and signs the
// application in through the browser, creates a bike from a template, drags a
// point and undoes it while the charts follow, saves the bike to the private
// library and to a file, finds it open again in a fresh page, processes a
// generated recording with the bike's travel map, selects a range and exports
// the processed CSV, lets an
// approved assistant change the bike, and signs out. Each step leaves a
// screenshot in the test's output folder; a failing step attaches the page's
// console and the back-end's log.
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { expect, test, type Locator, type Page, type TestInfo } from '@playwright/test';
import { callTool, connectApproved } from './support/assistant';
import { uniqueEmail } from './support/backend';
import { installBridgeStandIn, standIn } from './support/bridge-stand-in';
import { installBrowserSignIn } from './support/browser-sign-in';
import { toast } from './support/desktop';
import { backendBinary } from './support/global-setup';

const PASSWORD = 'a good password';
const BIKE = { brand: 'Smoke', modelName: 'Ridge' };
const BIKE_FILE = '/home/rider/smoke-ridge.tarvo';
const CSV_FILE = '/home/rider/ride-processed.csv';
const RECORDING_ROWS = 5000;

/** What the stand-in holds of a written file, as text. */
const written = (stored: string) => (stored.startsWith('base64:') ? Buffer.from(stored.slice(7), 'base64').toString('utf8') : stored);

function sondrelBinary(): string {
  if (process.env.KINETRIX_SONDREL_BIN) return process.env.KINETRIX_SONDREL_BIN;
  return resolve(dirname(backendBinary()), '../sondrel/sondrel');
}

/** A page of the application with the shell's stand-in, its console kept for the failure report. */
async function applicationPage(page: Page, consoleLines: string[]) {
  const signIn = await installBrowserSignIn(page);
  await installBridgeStandIn(page);
  page.on('console', (m) => consoleLines.push(`[${m.type()}] ${m.text()}`));
  page.on('pageerror', (e) => consoleLines.push(`[pageerror] ${e.message}`));
  return signIn;
}

/** The "*" of a bike tab whose bike has unsaved changes. */
const unsavedMark = (page: Page) => page.locator('.bike-tab .bike-tab__unsaved');

/** A hash of what a canvas shows. */
const drawn = (canvas: Locator) => canvas.evaluate((el) => {
  const data = (el as HTMLCanvasElement).toDataURL();
  let h = 0;
  for (let i = 0; i < data.length; i++) h = (h * 31 + data.charCodeAt(i)) | 0;
  return h;
});

/** The client position of a kinematic point on the editor's bike canvas (Konva's stage list is global). */
const pointOnCanvas = (page: Page, point: number) =>
  page.evaluate((p) => {
    type Node = { getAttr(k: string): unknown; isVisible(): boolean; getAbsolutePosition(): { x: number; y: number } };
    type Stage = { container(): HTMLElement; find(f: (n: Node) => boolean): Node[] };
    const stages = (window as unknown as { Konva: { stages: Stage[] } }).Konva.stages;
    const stage = stages.find((s) => s.container().closest('.editor__canvas'));
    const node = stage?.find((n) => n.getAttr('point') === p && n.isVisible())[0];
    if (!stage || !node) return null;
    const box = stage.container().getBoundingClientRect();
    const at = node.getAbsolutePosition();
    return { x: box.left + at.x, y: box.top + at.y };
  }, point);

test('the whole application: sign-in, a bike, a recording, an assistant, sign-out', async ({ page, context }, testInfo: TestInfo) => {
  test.setTimeout(150_000);
  const consoleLines: string[] = [];
  let shots = 0;
  const shot = async (name: string, on: Page = page) => {
    shots++;
    await on.screenshot({ path: testInfo.outputPath(`${String(shots).padStart(2, '0')}-${name}.png`) });
  };
  // Each step is named in the report; a failing one leaves its screenshot, the console and the back-end's log.
  const step = (name: string, body: () => Promise<void>) =>
    test.step(name, async () => {
      try {
        await body();
      } catch (error) {
        await page.screenshot({ path: testInfo.outputPath(`failed-${name.replace(/\W+/g, '-')}.png`) }).catch(() => undefined);
        await testInfo.attach('page console', { body: consoleLines.join('\n'), contentType: 'text/plain' });
        const log = process.env.KINETRIX_BACKEND_LOG;
        if (log && existsSync(log)) await testInfo.attach('back-end log', { body: readFileSync(log, 'utf8').slice(-20_000), contentType: 'text/plain' });
        throw error;
      }
    });

  const email = uniqueEmail('whole-app');
  const recording = testInfo.outputPath('ride.csv');
  execFileSync(sondrelBinary(), ['generate', 'v5', recording, '--rows', String(RECORDING_ROWS), '--rate', '500', '--seed', '7', '--first-sample', '30000']);
  let signIn = await applicationPage(page, consoleLines);

  await step('sign up and sign in through the browser', async () => {
    await page.goto('/');
    await expect(page).toHaveURL(/\/login$/);
    await shot('login');
    await page.getByRole('button', { name: 'Login', exact: true }).click();
    const browser = await signIn.browser();
    await browser.getByRole('button', { name: 'Create an account' }).click();
    await browser.getByLabel('Email').fill(email);
    await browser.getByLabel('Password').fill(PASSWORD);
    await browser.getByLabel('Name').fill('Smoke Rider');
    await browser.getByRole('button', { name: 'Create Account' }).click();
    const welcome = browser.getByRole('region', { name: 'Outbox' }).getByRole('listitem').filter({ hasText: 'Welcome to Kinetrix' });
    const code = /\b(\d{6})\b/.exec((await welcome.textContent()) ?? '')?.[1];
    expect(code, 'the welcome mail carries a six-digit code').toBeDefined();
    await browser.getByLabel('Verification code').fill(code!);
    await browser.getByRole('button', { name: 'Continue' }).click();
    await browser.getByRole('heading', { name: 'Authenticate App' }).waitFor();
    await shot('browser-authenticate', browser);
    await browser.getByRole('button', { name: 'Continue' }).click();
    await expect(browser.getByRole('heading', { name: 'You are signed in' })).toBeVisible();
    await browser.close();
    await expect(page.getByText(`Signed in as ${email}`)).toBeVisible();
    await expect(page).toHaveURL(/\/main$/);
  });

  await step('create a bike from a template', async () => {
    await page.getByRole('button', { name: 'Load/Create Bike' }).click();
    await page.getByRole('dialog', { name: 'Load Bike' }).getByRole('button', { name: 'Create New' }).click();
    const create = page.getByRole('dialog', { name: 'Create New Bike' });
    await create.getByLabel('Brand:', { exact: true }).fill(BIKE.brand);
    await create.getByLabel('Model Name:', { exact: true }).fill(BIKE.modelName);
    await create.getByRole('button', { name: 'Layout:' }).click();
    await page.getByRole('option', { name: 'Six Bar Rocker' }).click();
    await create.getByRole('button', { name: 'Create' }).click();
    await expect(create).toBeHidden();
    await expect(page.locator('.bike-tab')).toHaveCount(1);
    await expect.poll(() => pointOnCanvas(page, 2)).not.toBeNull();
    await shot('bike-created');
  });

  await step('drag a point, see the charts change, undo', async () => {
    const chart = page.locator('.editor__charts canvas[role="img"]').first();
    await expect(chart).toBeVisible();
    // The chart settles once the new bike is solved and drawn.
    let before = await drawn(chart);
    await expect.poll(async () => before === (before = await drawn(chart)), { intervals: [300] }).toBe(true);
    const start = (await pointOnCanvas(page, 2))!;
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    for (let i = 1; i <= 10; i++) await page.mouse.move(start.x + i * 3, start.y - i * 2);
    await page.mouse.up();
    await expect.poll(() => drawn(chart)).not.toBe(before);
    expect((await pointOnCanvas(page, 2))!.x).toBeGreaterThan(start.x + 10);
    await expect(unsavedMark(page)).toHaveCount(1);
    await shot('point-dragged');
    await page.keyboard.press('Control+z');
    await expect.poll(() => pointOnCanvas(page, 2)).toEqual(start);
    await expect.poll(() => drawn(chart)).toBe(before);
  });

  await step('save to the private library and to a file', async () => {
    await page.keyboard.press('Control+s');
    const prompt = page.getByRole('dialog', { name: 'Save bike' });
    await expect(prompt).toContainText('Save as a new bike?');
    await prompt.getByRole('button', { name: 'Save New' }).click();
    await expect(toast(page, 'success', 'Bike saved.')).toBeVisible();
    await expect(unsavedMark(page)).toHaveCount(0);
    await page.getByRole('tab', { name: 'Layout' }).click();
    const download = page.getByRole('button', { name: 'Download Bike File' });
    if (!(await download.isVisible())) await page.getByRole('button', { name: 'Access Controls and Export' }).click();
    await standIn(page).queueDialog('save', BIKE_FILE);
    await download.click();
    await expect.poll(() => standIn(page).file(BIKE_FILE)).not.toBeNull();
    expect(JSON.parse(written((await standIn(page).file(BIKE_FILE))!))).toMatchObject({ brand: BIKE.brand, modelName: BIKE.modelName });
    await shot('bike-saved');
  });

  await step('close and start again: the bike reopens', async () => {
    await page.close();
    page = await context.newPage();
    signIn = await applicationPage(page, consoleLines);
    await page.goto('/');
    await expect(page).toHaveURL(/\/main$/);
    await expect(page.locator('.bike-tab')).toHaveCount(1);
    await expect(page.locator('.bike-tab')).toContainText(BIKE.modelName);
    await expect(unsavedMark(page)).toHaveCount(0);
    await shot('restarted');
  });

  await step('process a recording with the bike\'s travel map, select a range, export the CSV', async () => {
    await page.getByRole('button', { name: 'Open app menu' }).click();
    await page.getByRole('menuitem', { name: 'DAQ' }).click();
    await expect(page).toHaveURL(/\/daq$/);
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: 'Add recordings', exact: true }).click();
    await (await chooser).setFiles(recording);
    const overview = page.getByRole('img', { name: /^Recording overview\. / });
    await expect(overview).toBeVisible({ timeout: 20_000 });

    await page.getByRole('tab', { name: 'Config' }).click();
    await page.getByRole('button', { name: 'Load leverage from a bike or file' }).click();
    await page.getByRole('button', { name: 'Database:' }).click();
    await page.getByRole('option', { name: 'Private' }).click();
    await page.getByPlaceholder('Search bikes').fill(BIKE.modelName);
    await page.getByRole('button', { name: new RegExp(`${BIKE.brand}.*${BIKE.modelName}`) }).click();
    await expect(page.getByTestId('leverage-source')).toContainText(BIKE.modelName);
    await expect(page.getByRole('img', { name: 'Shock leverage against rear wheel travel' })).toBeVisible();

    await page.getByRole('listbox', { name: 'Dashboard picker' }).getByRole('option', { name: 'Suspension Analysis', exact: true }).click();
    const strokes = page.locator('.summary-body section[aria-label="Front"]').locator('.row', { hasText: 'Strokes' }).locator('dd');
    await expect(strokes).toHaveText(/^\d+/);
    const whole = (await strokes.textContent())!.trim();
    const box = (await overview.boundingBox())!;
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.5);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.45, box.y + box.height * 0.5, { steps: 4 });
    await page.mouse.up();
    await expect(strokes).not.toHaveText(whole);
    await shot('recording-range');

    await standIn(page).queueDialog('save', CSV_FILE);
    await page.getByRole('button', { name: 'Recording menu' }).click();
    await page.getByRole('menuitem', { name: 'Download CSV' }).click();
    await expect.poll(() => standIn(page).file(CSV_FILE)).not.toBeNull();
    const lines = written((await standIn(page).file(CSV_FILE))!).split('\r\n');
    expect(lines[0]).toMatch(/^Time \(s\),/);
    expect(lines).toHaveLength(RECORDING_ROWS + 2);
  });

  await step('an approved assistant changes the bike', async () => {
    const grantFile = testInfo.outputPath('grant.json');
    await page.getByRole('button', { name: 'Open app menu' }).click();
    await page.getByRole('menuitem', { name: 'Kinetrix', exact: true }).click();
    await expect(page).toHaveURL(/\/main$/);
    await page.getByRole('button', { name: 'Open app menu' }).click();
    await page.getByRole('menuitem', { name: 'Agent Access' }).click();
    const modal = page.getByRole('dialog', { name: 'Agent Access' });
    await modal.getByRole('switch', { name: 'Agent Access' }).click();
    await expect(modal.getByText('Connected. AI apps can reach this app while it is open.')).toBeVisible();
    await page.keyboard.press('Escape');
    await connectApproved(context, grantFile, email, PASSWORD, 'Smoke assistant');
    await page.bringToFront();

    const listed = await callTool(grantFile, 'list_bikes');
    if (!listed.ok) throw new Error(`list_bikes was refused: ${listed.error.message}`);
    const handle = String(listed.result.bikes[0].handle);
    await page.getByRole('tab', { name: 'Geometry' }).click();
    const reach = page.locator('.tab-geometry [data-row="reach"] input');
    const target = Number(await reach.inputValue()) + 15;
    const edited = await callTool(grantFile, 'edit_bike', { bike: handle, ops: [{ op: 'setGeo', field: 'reach', size: 0, value: target }] });
    expect(edited, JSON.stringify(edited)).toMatchObject({ ok: true });
    await expect(reach).toHaveValue(String(target));
    await expect(unsavedMark(page)).toHaveCount(1);
    await shot('assistant-edit');
  });

  await step('sign out', async () => {
    await page.getByRole('button', { name: 'Open app menu' }).click();
    await page.locator('[data-action="auth:logout"]').click();
    // The assistant's edit is unsaved: signing out asks first, and keeps the bike for the next sign-in.
    const question = page.getByRole('dialog', { name: 'Sign out?' });
    await expect(question).toContainText('One open bike has unsaved changes.');
    await question.getByRole('button', { name: 'Keep and sign out' }).click();
    await expect(page).toHaveURL(/\/login(\?next=\/main)?$/);
    await expect(page.getByRole('button', { name: 'Login', exact: true })).toBeVisible();
    await shot('signed-out');
  });
});
