// The two exports as a frame designer makes them, in the production build with
// a real back-end: "Export to Excel" in the Modify tab (the spreadsheet writer
// fetched only then) writes a workbook whose sheets are the solvable
// configurations in order, and "Download Kinematic Results" in the layout tab
// writes the results file. Both files are read back from what the shell wrote.
import { readFileSync } from 'node:fs';
import ExcelJS from 'exceljs';
import { expect, test, type Page } from '@playwright/test';
import { installBridgeStandIn, standIn } from './support/bridge-stand-in';
import { openBikes, signedInOnEditor } from './support/desktop';

/** The solver's four-bar fixture as a bike file, with a chip whose shock is too short to solve and one with a messy name. */
function fourBarFile(): string {
  const doc = JSON.parse(readFileSync(new URL('../../pivrax/tests/fixtures/bikes/four-bar.json', import.meta.url), 'utf8'));
  doc.drivetrainInfo.derailleur = doc.drivetrainInfo.derailleur?.presetId ?? null;
  doc.brand = 'Acme';
  doc.modelYear = '2025';
  doc.modelName = 'Trail Bike';
  doc.version = 'Mk2';
  const [first] = doc.solverInfo.chipConfigs;
  doc.solverInfo.chipConfigs.push(
    { ...first, name: 'Broken', shockLength: -120 },
    { ...first, name: 'Chip: 160/150 [long]', forkLength: 10 },
  );
  return JSON.stringify(doc);
}

/** The bytes the shell was asked to write at the path. */
async function writtenBytes(page: Page, path: string): Promise<Buffer> {
  const stored = await standIn(page).file(path);
  expect(stored).toMatch(/^base64:/);
  return Buffer.from(stored!.slice('base64:'.length), 'base64');
}

const proposedNames = async (page: Page) =>
  (await standIn(page).calls('plugin:dialog|save')).map((c) => (c.args as { defaultPath?: string }).defaultPath);

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

test('a designer exports the geometry workbook and the kinematic results of a bike', async ({ page }) => {
  test.setTimeout(90_000);
  const fetched: string[] = [];
  page.on('request', (request) => fetched.push(request.url()));
  await signedInOnEditor(page, 'export-journey');
  const shell = standIn(page);
  await shell.setFile('/home/rider/trail.tarvo', fourBarFile());
  await page.getByRole('button', { name: 'Open bike loader panel' }).click();
  await shell.queueDialog('open', '/home/rider/trail.tarvo');
  await page.getByRole('dialog', { name: 'Load Bike' }).getByRole('button', { name: 'Open File' }).click();
  await expect.poll(() => openBikes(page)).toHaveLength(1);

  // The workbook: the writer is fetched with the first export, not before.
  await page.getByRole('tab', { name: 'Modify' }).click();
  const exportButton = page.locator('.editor__left [data-panel="modify-inputs"]').getByRole('button', { name: 'Export to Excel' });
  await expect(exportButton).toBeEnabled();
  const writerFetched = () => fetched.some((url) => /exceljs/i.test(url));
  expect(writerFetched()).toBe(false);
  await shell.queueDialog('save', '/home/rider/geometry.xlsx');
  await exportButton.click();
  await expect.poll(() => shell.file('/home/rider/geometry.xlsx')).not.toBeNull();
  expect(writerFetched()).toBe(true);
  expect(await proposedNames(page)).toEqual(['trail_bike-2025-mk2-geometry-export.xlsx']);

  const book = new ExcelJS.Workbook();
  await book.xlsx.load((await writtenBytes(page, '/home/rider/geometry.xlsx')) as never);
  expect(book.worksheets.map((s) => s.name)).toEqual(['Default', 'Low', 'Chip_ 160_150 _long_']);
  const chip = book.getWorksheet('Chip_ 160_150 _long_')!;
  expect(chip.getCell('A1').value).toBe('Chip Configuration:');
  expect(chip.getCell('B1').value).toBe('Chip: 160/150 [long]');
  expect(chip.getCell('A5').value).toBe('Reach');
  expect(String(chip.getCell('B5').value)).toMatch(/^\d+\.\d\d$/);
  expect(chip.getColumn(1).width).toBe(20);

  // The results file from the layout tab's export section.
  await page.getByRole('tab', { name: 'Layout' }).click();
  const download = page.getByRole('button', { name: 'Download Kinematic Results' });
  if (!(await download.isVisible())) await page.getByRole('button', { name: 'Access Controls and Export' }).click();
  await shell.queueDialog('save', '/home/rider/results.csv');
  await download.click();
  await expect.poll(() => shell.file('/home/rider/results.csv')).not.toBeNull();
  expect((await proposedNames(page))[1]).toBe('Acme_2025_Trail Bike_kin_data.csv');
  const text = (await writtenBytes(page, '/home/rider/results.csv')).toString('utf8');
  expect(text.endsWith('\n')).toBe(true);
  const lines = text.slice(0, -1).split('\n');
  const header = lines[0]!.split(',');
  expect(lines[0]).toMatch(/^d_shock,d_shockRaw,d_wheel_path,d_wheel_vert,d_daq,antisquat,/);
  expect(header).not.toContain('forces');
  expect(lines.length).toBeGreaterThan(10);
  for (const line of lines.slice(1)) expect(line.split(',')).toHaveLength(header.length);
  const shock = lines.slice(1).map((l) => Number(l.split(',')[0]));
  expect(shock[0]).toBe(0);
  expect(shock.every((v, i) => i === 0 || v > shock[i - 1]!)).toBe(true);
});
