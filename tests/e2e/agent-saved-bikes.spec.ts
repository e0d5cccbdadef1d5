// An assistant works with the user's saved bikes through kinetrix-assistant:
// it finds a bike of the private library, opens it as a tab beside the
// user's selected one, measures the user's bike with a what-if that leaves
// the editor and its history alone, shows both bikes in the chat and solves
// the opened one for the view, and may close only the tab it opened.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { callTool as tool, runAssistant as assistant } from './support/assistant';
import { seedDocuments, seedUsers, uniqueEmail } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { openBikes, putBike } from './support/desktop';
import { signInPage } from './support/session';

const AFTER_WHATS_NEW = Date.UTC(2026, 10, 29);
const PASSWORD = 'a good password';
const SAVED_ID = 'agent-six-bar';
/** The six-bar bench bike in the user's private library. */
async function seedSavedBike(uid: string): Promise<void> {
  const doc = JSON.parse(readFileSync(resolve('pivrax/tests/fixtures/bikes/six-bar.json'), 'utf8')) as Record<string, unknown>;
  const now = { seconds: Math.floor(Date.now() / 1000), nanoseconds: 0 };
  const { solverInfo, geometry, drivetrainInfo, points, outline } = doc;
  await seedDocuments([
    { path: `user-data/${uid}/bike-data/${SAVED_ID}`, data: { solverInfo, geometry, drivetrainInfo, points, outline } as Record<string, unknown> },
    {
      path: `user-data/${uid}/bike-info/${SAVED_ID}`,
      data: {
        brand: 'Kinetrix', modelYear: '2026', modelName: 'Enduro Six', version: 'v2', author: 'Rider', company: '',
        database: 1, checkedOutBy: '', isCheckedOut: 0, isReadOnly: 0, apiVersion: String(doc.apiVersion), selectedSize: 0,
        dateCreated: now, dateUpdated: now,
      },
    },
  ]);
}

/** Agent Access switched on, and kinetrix-assistant connected with the user's approval. */
async function connectAssistant(page: Page, email: string, grantFile: string): Promise<void> {
  await page.getByRole('button', { name: 'Open app menu' }).click();
  await page.getByRole('menuitem', { name: 'Agent Access' }).click();
  const modal = page.getByRole('dialog', { name: 'Agent Access' });
  await modal.getByRole('switch', { name: 'Agent Access' }).click();
  await expect(modal.getByText('Connected. AI apps can reach this app while it is open.')).toBeVisible();
  await page.keyboard.press('Escape');

  const connect = assistant(grantFile, ['connect', '--no-browser', '--name', 'Saved bikes agent']);
  await expect.poll(() => /http:\S+\/oauth\/authorize\?\S+/.exec(connect.out())?.[0] ?? '').not.toBe('');
  const browser = await page.context().newPage();
  await browser.goto(/http:\S+\/oauth\/authorize\?\S+/.exec(connect.out())![0]);
  await browser.getByLabel('Email').fill(email);
  await browser.getByLabel('Password').fill(PASSWORD);
  await browser.getByRole('button', { name: 'Sign In' }).click();
  await browser.getByRole('button', { name: 'Approve' }).click();
  const connected = await connect.done;
  expect(connected.code, connected.err).toBe(0);
  await expect(browser.getByText('The assistant has its answer. You can close this page.')).toBeVisible();
  await browser.close();
  await page.bringToFront();
}

test('an assistant opens a saved bike beside the user\'s, measures without touching the editor and closes only its own tab', async ({ page }) => {
  test.setTimeout(120_000);
  const work = mkdtempSync(join(tmpdir(), 'kinetrix-agent-saved-'));
  const grantFile = join(work, 'grant.json');
  try {
    await installBridgeStandIn(page);
    const [user] = await seedUsers([
      { email: uniqueEmail('agent-saved'), password: PASSWORD, emailVerified: true, createdAt: AFTER_WHATS_NEW },
    ]);
    await seedSavedBike(user!.uid);
    await page.goto('/login');
    await signInPage(page, user!.uid);
    await expect(page).toHaveURL(/\/main$/);
    const mine = await putBike(page);
    await connectAssistant(page, user!.email, grantFile);
    const tabs = page.locator('.bike-tab');
    await expect(tabs).toHaveCount(1);

    // Found by a word of its model name, whatever the case; a brand and model with the year between them is not.
    const found = await tool(grantFile, 'search_saved_bikes', { query: 'ENDURO' });
    expect(found).toEqual({
      ok: true,
      result: {
        bikes: [{ library: 'private', id: SAVED_ID, brand: 'Kinetrix', modelYear: '2026', modelName: 'Enduro Six', version: 'v2' }],
        matches: 1,
      },
    });
    expect(await tool(grantFile, 'search_saved_bikes', { query: 'kinetrix enduro' })).toMatchObject({ result: { matches: 0 } });

    // Opened as a tab; the user's tab stays selected.
    const opened = await tool(grantFile, 'open_bike', { library: 'private', id: SAVED_ID });
    if (!opened.ok) throw new Error(`open_bike was refused: ${opened.error.message}`);
    const handle = opened.result.bike as string;
    await expect(tabs).toHaveCount(2);
    await expect(page.locator('.bike-tab.selected')).toHaveAttribute('data-uid', mine);
    await expect(page.locator(`.bike-tab[data-uid="${handle}"] .bike-tab__name`)).toContainText('Enduro Six');
    const listed = await tool(grantFile, 'list_bikes');
    expect(listed.ok && listed.result.bikes).toEqual([
      expect.objectContaining({ handle: mine, selected: true }),
      expect.objectContaining({ handle, selected: false, unsaved: false, saved: { library: 'private', id: SAVED_ID } }),
    ]);
    expect(await tool(grantFile, 'search_saved_bikes', { query: 'six' })).toMatchObject({ result: { bikes: [{ open: [handle] }] } });

    // A what-if on the user's bike: answered, while the editor and its history stay as they were.
    await page.getByRole('tab', { name: 'Geometry' }).click();
    const reach = page.locator('.tab-geometry [data-row="reach"] input');
    const before = await reach.inputValue();
    const measured = await tool(grantFile, 'evaluate', {
      bike: mine,
      ops: [{ op: 'setGeo', field: 'reach', size: 0, value: Number(before) + 40 }],
      references: [{ bike: handle }],
    });
    expect(measured.ok, JSON.stringify(measured)).toBe(true);
    if (!measured.ok) return;
    expect(measured.result.ops).toEqual([{ op: 'setGeo', outcome: 'changed', stored: Number(before) + 40 }]);
    // Measured on the back-end: this skeleton bike does not solve, and says so.
    expect(measured.result.evaluation).toEqual({ solved: false, invalidParams: [] });
    // The opened bike does, compared with nothing changed: its leverage every 2.5 mm of shock travel.
    const ownBike = await tool(grantFile, 'evaluate', { bike: handle, curves: ['antisquat'] });
    expect(ownBike.ok, JSON.stringify(ownBike)).toBe(true);
    if (!ownBike.ok) return;
    expect(ownBike.result.ops).toEqual([]);
    expect(ownBike.result.evaluation).toMatchObject({ solved: true, leverage: { columns: ['shockMm', 'wheelMm', 'leverage'] } });
    expect(ownBike.result.evaluation.leverage.rows[1][0]).toBe(2.5);
    expect(ownBike.result.evaluation.curves.antisquat.columns).toEqual(['shockMm', 'wheelMm', 'antisquat']);
    await expect(reach).toHaveValue(before);
    expect((await openBikes(page)).find((b) => b.uid === mine)!.unsaved).toBe(false);
    expect(await tool(grantFile, 'undo', { bike: mine })).toEqual({ ok: true, result: { changed: false } });

    // Shown in the chat, and the opened bike solved for the view.
    const shown = await tool(grantFile, 'show_bikes', { bikes: [handle] });
    expect(shown.ok && shown.result.summary).toMatch(/^Showing 2026 Kinetrix Enduro Six from session /);
    const results = await tool(grantFile, 'view_bike_results', { bike: handle, chip: 0 });
    expect(results.ok && results.result.kinematicData).not.toBeNull();
    expect(results.ok && results.result.bike.filePath).toBe('');

    // The selected tab is the user's to close; the opened one goes.
    const refused = await tool(grantFile, 'close_bike', { bike: mine });
    expect(refused).toMatchObject({ ok: false, error: { code: 'refused', message: expect.stringMatching(/^That bike is the one the user has selected/) } });
    await expect(tabs).toHaveCount(2);
    expect(await tool(grantFile, 'close_bike', { bike: handle })).toEqual({ ok: true, result: {} });
    await expect(tabs).toHaveCount(1);
    await expect(page.locator('.bike-tab.selected')).toHaveAttribute('data-uid', mine);
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
