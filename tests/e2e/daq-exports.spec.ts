// Ways out of the data-logger page, against the real back-end and engine: the
// processed CSV and a chart image written through the shell's save dialog, a
// file the engine cannot read offered and sent to the back-end (and a refusal
// for sending too often), and the diagnostics of a recording whose head was
// trimmed and whose sample rate disagrees with the settings.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { expect, test, type Page } from '@playwright/test';
import { control, seedUsers, uniqueEmail } from './support/backend';
import { installBridgeStandIn, standIn } from './support/bridge-stand-in';
import { backendBinary } from './support/global-setup';
import { signInPage } from './support/session';

function sondrelBinary(): string {
  return process.env.KINETRIX_SONDREL_BIN ?? resolve(dirname(backendBinary()), '../sondrel/sondrel');
}

let dir: string;
const fixture = (name: string) => join(dir, name);

test.beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'kinetrix-daq-exports-'));
  const sondrel = (...args: string[]) => execFileSync(sondrelBinary(), args);
  sondrel('generate', 'v5', fixture('Ride #1.csv'), '--rows', '10000', '--rate', '500', '--seed', '7', '--first-sample', '30000');
  // A ride whose first row lost its first characters: the decoder trims it.
  sondrel('generate', 'v5', fixture('whole.csv'), '--rows', '4000', '--rate', '500', '--seed', '3');
  const [header, first, ...rest] = readFileSync(fixture('whole.csv'), 'utf8').split('\n');
  writeFileSync(fixture('trimmed.csv'), [header, first!.slice(12), ...rest].join('\n'));
  // Delimited lines, but no recording: worth reporting.
  const bad = Array.from({ length: 1001 }, (_, i) => `${i};${i * 2};reading`).join('\r\n');
  writeFileSync(fixture('mystery.csv'), bad);
  writeFileSync(fixture('mystery-again.csv'), bad + '\r\nmore;lines');
});

test.afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

async function addRecording(page: Page, name: string): Promise<void> {
  const chooser = page.waitForEvent('filechooser');
  const menu = page.getByRole('button', { name: 'Recording menu' });
  if (await menu.isVisible()) {
    await menu.click();
    await page.getByRole('menuitem', { name: 'Add recordings' }).click();
  } else {
    await page.getByRole('button', { name: 'Add recordings', exact: true }).click();
  }
  await (await chooser).setFiles(fixture(name));
}

const status = (page: Page) => page.locator('.run-status [data-run="primary"]');

/** A file the stand-in holds, as bytes (written as base64 by write_file). */
async function writtenBytes(page: Page, path: string): Promise<Buffer> {
  const stored = await standIn(page).file(path);
  expect(stored, `nothing written to ${path}`).not.toBeNull();
  return stored!.startsWith('base64:') ? Buffer.from(stored!.slice(7), 'base64') : Buffer.from(stored!, 'utf8');
}

async function signedIn(page: Page, label: string, userDocument?: Record<string, unknown>) {
  const [user] = await seedUsers([{ email: uniqueEmail(label), emailVerified: true, ...(userDocument ? { userDocument } : {}) }]);
  await page.goto('/login?next=/daq');
  await signInPage(page, user!.uid);
  await expect(page).toHaveURL(/\/daq$/);
  return user!;
}

test('the processed CSV and a chart image are saved through the save dialog', async ({ page }) => {
  test.setTimeout(60_000);
  await signedIn(page, 'daq-exports');
  await addRecording(page, 'Ride #1.csv');
  await expect(status(page)).toContainText('Ready');

  const rows = (JSON.parse(execFileSync(sondrelBinary(), ['decode', fixture('Ride #1.csv')]).toString()) as { rows: number }).rows;
  await standIn(page).queueDialog('save', '/out/ride-1-processed.csv');
  await page.getByRole('button', { name: 'Recording menu' }).click();
  await page.getByRole('menuitem', { name: 'Download CSV' }).click();
  await expect.poll(() => standIn(page).file('/out/ride-1-processed.csv')).not.toBeNull();
  const save = (await standIn(page).calls('plugin:dialog|save'))[0]!;
  expect(save.args).toMatchObject({ defaultPath: 'ride-1-processed.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] });
  const text = (await writtenBytes(page, '/out/ride-1-processed.csv')).toString('utf8');
  expect(text.startsWith('Time (s),')).toBe(true);
  const lines = text.split('\r\n');
  expect(lines.pop()).toBe('');
  expect(lines.some((l) => l.includes('\n'))).toBe(false);
  expect(lines).toHaveLength(rows + 1);
  expect(lines[2]!.split(',')[0]).toBe('0.002');

  // A cancelled save writes nothing.
  await standIn(page).queueDialog('save', null);
  await page.getByRole('button', { name: 'Recording menu' }).click();
  await page.getByRole('menuitem', { name: 'Download CSV' }).click();
  await expect.poll(async () => (await standIn(page).calls('plugin:dialog|save')).length).toBe(2);
  expect(await standIn(page).calls('plugin:fs|open')).toHaveLength(1);

  // The "Position" chart of "Basic" as a PNG.
  const card = page.getByRole('article', { name: 'Position' });
  await expect(card.locator('canvas').first()).toBeVisible();
  await standIn(page).queueDialog('save', '/out/position.png');
  await card.getByRole('button', { name: 'Plot menu' }).click();
  await card.getByRole('menuitem', { name: 'Export PNG' }).click();
  await expect.poll(() => standIn(page).file('/out/position.png')).not.toBeNull();
  const png = await writtenBytes(page, '/out/position.png');
  expect([...png.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  expect((await standIn(page).calls('plugin:dialog|save')).at(-1)!.args).toMatchObject({ defaultPath: 'position.png' });
});

test('a file the importer does not know is offered, sent, and refused when sent too often', async ({ page }) => {
  test.setTimeout(60_000);
  const user = await signedIn(page, 'daq-failed-file');
  await addRecording(page, 'mystery.csv');
  const dialog = page.getByRole('dialog', { name: 'Error Report - mystery.csv' });
  await expect(dialog).toBeVisible();
  await expect(dialog).toContainText('Files are kept for up to 30 days and are never shared.');
  await dialog.getByRole('button', { name: 'Send file' }).click();
  await expect(dialog).toBeHidden();
  const { files } = await control<{ files: { uid: string; fileName: string; reason: string; data: string | null }[] }>('GET', 'failed-files');
  const sent = files.filter((f) => f.uid === user.uid);
  expect(sent).toHaveLength(1);
  expect(sent[0]!.fileName).toBe('mystery.csv');
  expect(sent[0]!.reason).toContain('unrecognized file format');
  expect(Buffer.from(sent[0]!.data!, 'base64').equals(readFileSync(fixture('mystery.csv')))).toBe(true);

  // The back-end's rate limit answers 429.
  await control('POST', 'faults', { faults: [{ path: '/core/daq/failed-files', method: 'POST', status: 429, code: 'rate-limited', times: 1 }] });
  await addRecording(page, 'mystery-again.csv');
  const again = page.getByRole('dialog', { name: 'Error Report - mystery-again.csv' });
  await again.getByRole('button', { name: 'Send file' }).click();
  await expect(again).toContainText('You have sent several files recently. Try again in an hour.');
  await expect(again.getByRole('button', { name: 'Send file' })).toHaveCount(0);
  await again.getByRole('button', { name: 'Close', exact: true }).last().click();
  await expect(again).toBeHidden();
});

test('diagnostics tell of a trimmed head and a sample rate that disagrees with the settings', async ({ page }) => {
  test.setTimeout(60_000);
  await signedIn(page, 'daq-diagnostics', { daqSettings: { sampleRate: 1000 } });
  await addRecording(page, 'trimmed.csv');
  await expect(status(page)).toContainText('Ready');
  await page.getByRole('button', { name: 'Recording menu' }).click();
  const entry = page.getByRole('menuitem', { name: 'Diagnostics' });
  await expect(entry).toHaveClass(/warning/);
  await entry.click();
  const dialog = page.getByRole('dialog', { name: 'Diagnostics - trimmed.csv' });
  await expect(dialog).toContainText('Trimmed 1 row at the start (partial row).');
  await expect(dialog).toContainText(
    "The recording runs at about 500 Hz, but the sample rate is set to 1,000 Hz. The recording's own timing is used.",
  );
  const file = dialog.getByRole('region', { name: 'File', exact: true });
  await expect(file).toContainText('Configured rate');
  await expect(file).toContainText('1,000 Hz');
});
