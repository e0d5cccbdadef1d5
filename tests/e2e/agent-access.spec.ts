// Assistant access end to end: the user switches Agent Access on in the
// application, kinetrix-assistant connects and the user approves it in the
// browser, its edit_bike call changes the open bike's reach on the Geometry
// tab and undo puts it back, a quiet quarter of an hour pauses the relay,
// and switching off disconnects the assistant.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { expect, test } from '@playwright/test';
import { agentAccessModal, runAssistant } from './support/assistant';
import { backendUrl } from './support/backend';
import { installBridgeStandIn } from './support/bridge-stand-in';
import { putBike, signedInOnEditor } from './support/desktop';

const PASSWORD = 'a good password';
const call = (grantFile: string, ...args: string[]) => runAssistant(grantFile, args).done;

test('an assistant connects with the user\'s approval, edits the open bike and is cut off when access goes off', async ({ page }) => {
  test.setTimeout(120_000);
  const work = mkdtempSync(join(tmpdir(), 'kinetrix-agent-'));
  const grantFile = join(work, 'grant.json');
  try {
    await installBridgeStandIn(page);
    await page.clock.install();
    const user = await signedInOnEditor(page, 'agent-access', { password: PASSWORD });
    const bike = await putBike(page);

    // Switched on: the page becomes an app session.
    let modal = await agentAccessModal(page);
    await expect(modal.getByText('Agent access is off.')).toBeVisible();
    await modal.getByRole('switch', { name: 'Agent Access' }).click();
    await expect(modal.getByText('Connected. AI apps can reach this app while it is open.')).toBeVisible();
    const sessionName = (await modal.locator('[data-test="agent-session-name"]').textContent())!.trim();
    await page.keyboard.press('Escape');

    // The assistant asks to connect; the user approves it in the browser.
    const connect = runAssistant(grantFile, ['connect', '--no-browser', '--name', 'Journey agent']);
    await expect.poll(() => /http:\S+\/oauth\/authorize\?\S+/.exec(connect.out())?.[0] ?? '').not.toBe('');
    const address = /http:\S+\/oauth\/authorize\?\S+/.exec(connect.out())![0];
    const browser = await page.context().newPage();
    await browser.goto(address);
    await expect(browser).toHaveURL(/\/login\?next=/);
    await browser.getByLabel('Email').fill(user.email);
    await browser.getByLabel('Password').fill(PASSWORD);
    await browser.getByRole('button', { name: 'Sign In' }).click();
    await expect(browser.getByRole('heading', { name: 'Journey agent' })).toBeVisible();
    await expect(browser.getByText('Unverified app')).toBeVisible();
    await expect(browser.getByText('Wants to access your Kinetrix account from')).toBeVisible();
    await browser.getByRole('button', { name: 'Approve' }).click();
    const connected = await connect.done;
    expect(connected.code, connected.err).toBe(0);
    await expect(browser.getByText('The assistant has its answer. You can close this page.')).toBeVisible();

    await browser.goto(`${backendUrl()}/account`);
    await expect(browser.locator('.account-agent-apps').getByText('Journey agent')).toBeVisible();

    // Its calls reach the open bike.
    const sessions = await call(grantFile, 'sessions');
    expect(JSON.parse(sessions.out).result.sessions.map((s: { name: string }) => s.name)).toEqual([sessionName]);
    const read = await call(grantFile, 'call', 'read_bike', JSON.stringify({ bike, sections: ['summary'] }));
    expect(read.code, read.out + read.err).toBe(0);
    expect(JSON.parse(read.out).ok).toBe(true);

    await page.getByRole('tab', { name: 'Geometry' }).click();
    const reach = page.locator('.tab-geometry [data-row="reach"] input');
    const before = await reach.inputValue();
    // Every size's reach moves, so the shown size moves whichever it is.
    const reaches = await page.evaluate(
      () => (window as unknown as { __kinetrix: { editor: { geometry(): { reach: number[] } | null } } }).__kinetrix.editor.geometry()!.reach,
    );
    const ops = reaches.map((value, size) => ({ op: 'setGeo', field: 'reach', size, value: value + 17 }));
    const edited = await call(grantFile, 'call', 'edit_bike', JSON.stringify({ bike, ops }));
    expect(edited.code, edited.out + edited.err).toBe(0);
    await expect(reach).toHaveValue(String(Number(before) + 17));
    const undone = await call(grantFile, 'call', 'undo', JSON.stringify({ bike }));
    expect(undone.code, undone.out + undone.err).toBe(0);
    await expect(reach).toHaveValue(before);

    // A quarter of an hour without input pauses the session; a click brings it back.
    modal = await agentAccessModal(page);
    await expect(modal.getByText('Connected. AI apps can reach this app while it is open.')).toBeVisible();
    await page.clock.fastForward('15:30');
    await expect(modal.getByText('Paused while you are away. It reconnects when you next use the app.')).toBeVisible();
    await modal.getByText('Let an AI app such as Claude').click();
    await expect(modal.getByText('Connected. AI apps can reach this app while it is open.')).toBeVisible();

    // Switched off: the grant is revoked and the next call refused.
    await modal.getByRole('switch', { name: 'Agent Access' }).click();
    await expect(modal.getByText('Agent access is off.')).toBeVisible();
    await expect(modal.getByText(/could not all be disconnected/)).toHaveCount(0);
    // The revocations follow the switch: the next call after them is refused.
    await expect.poll(async () => (await call(grantFile, 'sessions')).err).toContain('revoked or never granted');
    await browser.goto(`${backendUrl()}/account`);
    await expect(browser.getByRole('heading', { name: 'Connected AI apps' })).toBeVisible();
    await expect(browser.getByText('No AI apps are connected.')).toBeVisible();
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
