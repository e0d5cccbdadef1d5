// Saving in the web build, the page the back-end serves to a browser: with no
// desktop shell, every save is the browser's own under the proposed name. The
// processed CSV and a chart PNG of the data-logger page, the bike file, the
// kinematic results and the geometry workbook of the editor, and the files
// page's ZIP export each arrive as a download whose bytes are checked; where
// the browser offers a save picker the processed CSV is written into the
// chosen file piece by piece.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import ExcelJS from 'exceljs';
import { expect, test, type Page } from '@playwright/test';
import { backendUrl, seedUsers, uniqueEmail } from './support/backend';
import { toast } from './support/desktop';
import { backendBinary } from './support/global-setup';
import { storedZip, zipEntries } from './support/zip';

const PASSWORD = 'a good password';
const sondrel = (...args: string[]) =>
  execFileSync(process.env.KINETRIX_SONDREL_BIN ?? resolve(dirname(backendBinary()), '../sondrel/sondrel'), args);

let dir: string;
const ride = () => join(dir, 'Ride #1.csv');

test.beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'kinetrix-web-saves-'));
  sondrel('generate', 'v5', ride(), '--rows', '12000', '--rate', '500', '--seed', '7');
});

test.afterAll(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** Signs in on the back-end's own pages with e-mail and password and lands on `next`. */
async function signedInOnWeb(page: Page, label: string, next: string): Promise<void> {
  const email = uniqueEmail(label);
  await seedUsers([{ email, password: PASSWORD, emailVerified: true }]);
  await page.goto(`${backendUrl()}/login?next=${encodeURIComponent(next)}`);
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password').fill(PASSWORD);
  await page.getByRole('button', { name: 'Sign In' }).click();
  await expect(page).toHaveURL(new RegExp(`${next}$`));
}

/** The download that `act` starts: its proposed name and its bytes. */
async function download(page: Page, act: () => Promise<void>): Promise<{ name: string; bytes: Buffer }> {
  const [started] = await Promise.all([page.waitForEvent('download'), act()]);
  return { name: started.suggestedFilename(), bytes: readFileSync((await started.path())!) };
}

async function openRecording(page: Page): Promise<void> {
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('button', { name: 'Add recordings', exact: true }).click();
  await (await chooser).setFiles(ride());
  await expect(page.locator('.run-status [data-run="primary"]')).toContainText('Ready');
}

const downloadCsv = async (page: Page) => {
  await page.getByRole('button', { name: 'Recording menu' }).click();
  await page.getByRole('menuitem', { name: 'Download CSV' }).click();
};

function checkProcessedCsv(text: string): void {
  const rows = (JSON.parse(sondrel('decode', ride()).toString()) as { rows: number }).rows;
  expect(text.startsWith('Time (s),')).toBe(true);
  const lines = text.split('\r\n');
  expect(lines.pop()).toBe('');
  expect(lines).toHaveLength(rows + 1);
}

test('every save of the web build is a browser download under its proposed name', async ({ page }) => {
  test.setTimeout(120_000);
  // Downloads only: the browser's save picker would wait for a person.
  await page.addInitScript(() => {
    delete (window as unknown as Record<string, unknown>).showSaveFilePicker;
  });
  await signedInOnWeb(page, 'web-saves', '/daq');
  expect(await page.evaluate(() => 'showSaveFilePicker' in window)).toBe(false);

  // The data-logger page: the processed channels and the "Position" chart.
  await openRecording(page);
  const csv = await download(page, () => downloadCsv(page));
  expect(csv.name).toBe('ride-1-processed.csv');
  checkProcessedCsv(csv.bytes.toString('utf8'));

  const card = page.getByRole('article', { name: 'Position' });
  await expect(card.locator('canvas').first()).toBeVisible();
  const png = await download(page, async () => {
    await card.getByRole('button', { name: 'Plot menu' }).click();
    await card.getByRole('menuitem', { name: 'Export PNG' }).click();
  });
  expect(png.name).toBe('position.png');
  expect([...png.bytes.subarray(0, 8)]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

  // The editor: a bike from a template, then its file, its results and its workbook.
  await page.goto(`${backendUrl()}/main`);
  const load = page.getByRole('button', { name: 'Load/Create Bike' });
  if (await load.isVisible()) await load.click();
  else await page.getByRole('button', { name: 'Open bike loader panel' }).click();
  await page.getByRole('dialog', { name: 'Load Bike' }).getByRole('button', { name: 'Create New' }).click();
  const create = page.getByRole('dialog', { name: 'Create New Bike' });
  await create.getByLabel('Brand:', { exact: true }).fill('Kestrel');
  await create.getByLabel('Model Name:', { exact: true }).fill('Ridge');
  await create.getByRole('button', { name: 'Create' }).click();
  await expect(page.locator('.bike-tab')).toHaveCount(1);

  await page.getByRole('tab', { name: 'Layout' }).click();
  const results = page.getByRole('button', { name: 'Download Kinematic Results' });
  if (!(await results.isVisible())) await page.getByRole('button', { name: 'Access Controls and Export' }).click();
  const bikeFile = await download(page, () => page.getByRole('button', { name: 'Download Bike File' }).click());
  expect(bikeFile.name).toMatch(/^Kestrel_.*_Ridge_.*\.tarvo$/);
  expect(JSON.parse(bikeFile.bytes.toString('utf8'))).toMatchObject({ brand: 'Kestrel', modelName: 'Ridge' });

  const kinematics = await download(page, () => results.click());
  expect(kinematics.name).toMatch(/^Kestrel_.*_Ridge_kin_data\.csv$/);
  const lines = kinematics.bytes.toString('utf8').trimEnd().split('\n');
  expect(lines[0]).toMatch(/^d_shock,d_shockRaw,d_wheel_path,/);
  expect(lines.length).toBeGreaterThan(10);

  await page.getByRole('tab', { name: 'Modify' }).click();
  const workbook = await download(page, () =>
    page.locator('.editor__left [data-panel="modify-inputs"]').getByRole('button', { name: 'Export to Excel' }).click(),
  );
  expect(workbook.name).toMatch(/^ridge-\d{4}-.*-geometry-export\.xlsx$/);
  const book = new ExcelJS.Workbook();
  await book.xlsx.load(workbook.bytes as never);
  expect(book.worksheets.length).toBeGreaterThan(0);
  expect(book.worksheets[0]!.getCell('A1').value).toBe('Chip Configuration:');

  // The files page: a bike imported, then the whole library as a ZIP.
  await page.goto(`${backendUrl()}/files`);
  const fixture = JSON.parse(readFileSync(new URL('../../pivrax/tests/fixtures/bikes/four-bar.json', import.meta.url), 'utf8'));
  fixture.drivetrainInfo.derailleur = fixture.drivetrainInfo.derailleur?.presetId ?? null;
  Object.assign(fixture, { brand: 'Summit', modelYear: '2024', modelName: 'Zip Test', version: '1' });
  await page.getByLabel('ZIP archive to import').setInputFiles({
    name: 'in.zip',
    mimeType: 'application/zip',
    buffer: storedZip([{ name: 'bike.json', text: JSON.stringify(fixture) }]),
  });
  await expect(toast(page, 'success', '1 imported.')).toBeVisible();
  const zip = await download(page, () => page.getByRole('button', { name: 'Export all bike data to ZIP' }).click());
  expect(zip.name).toBe('bikes.zip');
  const bikes = zipEntries(zip.bytes).map((entry) => JSON.parse(entry.data.toString('utf8')) as { modelName?: string });
  expect(bikes.map((b) => b.modelName)).toContain('Zip Test');
});

test('where the browser has a save picker, the processed CSV is written into the chosen file piece by piece', async ({ page }) => {
  test.setTimeout(60_000);
  // The picker as the browser offers it, with a file that records each write.
  await page.addInitScript(() => {
    const record = { suggested: '', writes: [] as string[], closed: false };
    (window as unknown as { __saved: typeof record }).__saved = record;
    (window as unknown as { showSaveFilePicker: unknown }).showSaveFilePicker = async (options: { suggestedName: string }) => {
      record.suggested = options.suggestedName;
      return {
        name: 'chosen.csv',
        createWritable: async () => ({
          write: async (data: Uint8Array) => void record.writes.push(new TextDecoder().decode(data)),
          close: async () => void (record.closed = true),
          abort: async () => undefined,
        }),
      };
    };
  });
  await signedInOnWeb(page, 'web-saves-picker', '/daq');
  await openRecording(page);
  let downloads = 0;
  page.on('download', () => downloads++);
  await downloadCsv(page);
  const saved = () => page.evaluate(() => (window as unknown as { __saved: { suggested: string; writes: string[]; closed: boolean } }).__saved);
  await expect.poll(async () => (await saved()).closed).toBe(true);
  const { suggested, writes } = await saved();
  expect(suggested).toBe('ride-1-processed.csv');
  // The header, then the rows in pieces of 10,000.
  expect(writes.length).toBe(3);
  checkProcessedCsv(writes.join(''));
  expect(downloads).toBe(0);
});
