// The "Modify" tab as a frame designer uses it, in the production build with
// a real back-end: "Default" locked, a new configuration whose fork change
// moves only the chip-applied geometry, a point offset kept to two decimals
// and undone, configurations dragged (Default stays first), and a chip whose
// solve fails showing its issue while keeping the entries.
import { readFileSync } from 'node:fs';
import { expect, test, type Locator, type Page } from '@playwright/test';
import { installBridgeStandIn, standIn } from './support/bridge-stand-in';
import { openBikes, signedInOnEditor } from './support/desktop';

/** The solver's four-bar fixture as a bike file (files name the derailleur by its id). */
function fourBarFile(): string {
  const doc = JSON.parse(readFileSync(new URL('../../pivrax/tests/fixtures/bikes/four-bar.json', import.meta.url), 'utf8'));
  doc.drivetrainInfo.derailleur = doc.drivetrainInfo.derailleur?.presetId ?? null;
  return JSON.stringify(doc);
}

interface ChipConfig {
  name: string;
  forkLength: number;
  shockLength: number;
  primary: [number, number][];
}
interface ModifyHooks {
  chips(): ChipConfig[] | null;
  selectedChip(): number | null;
  solution(): { error: boolean } | null;
}
type HookWindow = { __kinetrix: { modify: ModifyHooks } };
const chips = (page: Page) => page.evaluate(() => (window as unknown as HookWindow).__kinetrix.modify.chips());
const chipNames = async (page: Page) => (await chips(page))?.map((c) => c.name);

/** Every base and every chip-applied value of the geometry table, row by row. */
const columns = (table: Locator, kind: 'base' | 'chip') =>
  table.locator('[data-row]').evaluateAll(
    (rows, k) =>
      Object.fromEntries(
        rows.map((row) => [
          row.getAttribute('data-row'),
          [...row.querySelectorAll(`[data-kind="${k}"]`)].map((c) => (c instanceof HTMLElement && c.querySelector('input') ? c.querySelector('input')!.value : c.textContent?.trim())),
        ]),
      ),
    kind,
  );

test.beforeEach(async ({ page }) => {
  await installBridgeStandIn(page);
});

test('a designer makes, edits, reorders and undoes flip-chip configurations and sees a failed chip', async ({ page }) => {
  test.setTimeout(90_000);
  await signedInOnEditor(page, 'modify-journey');
  const shell = standIn(page);
  await shell.setFile('/home/rider/four-bar.tarvo', fourBarFile());
  await page.getByRole('button', { name: 'Open bike loader panel' }).click();
  await shell.queueDialog('open', '/home/rider/four-bar.tarvo');
  await page.getByRole('dialog', { name: 'Load Bike' }).getByRole('button', { name: 'Open File' }).click();
  await expect.poll(() => openBikes(page)).toHaveLength(1);
  await page.getByRole('tab', { name: 'Modify' }).click();
  const sidebar = page.locator('.editor__left [data-panel="modify-inputs"]');
  const list = sidebar.getByRole('listbox', { name: 'Configurations' });
  await expect(list.getByRole('option')).toHaveText(['Default', 'Low']);
  await expect(list.getByRole('option', { name: 'Default' })).toHaveAttribute('aria-selected', 'true');

  // "Default" is the bike itself: every field and offset cell is locked.
  for (const name of ['Chip Name', 'Fork Length Change', 'Reach Adjust', 'Front Tire Diameter', 'Head Angle Change']) {
    await expect(sidebar.getByRole('textbox', { name })).toBeDisabled();
  }
  await expect(sidebar.locator('.modify-inputs__offsets input').first()).toBeVisible();
  for (const cell of await sidebar.locator('.modify-inputs__offsets input').all()) await expect(cell).not.toBeEditable();
  await expect(sidebar.getByRole('button', { name: 'Delete selected config' })).toBeDisabled();
  await expect(sidebar.getByRole('button', { name: 'Export to Excel' })).toBeVisible();

  // The dialog: a second set of inputs beside the base and chip-applied geometry.
  await sidebar.getByRole('button', { name: 'Geo Analysis' }).click();
  const dialog = page.getByRole('dialog', { name: 'Modify Configuration' });
  const table = dialog.getByRole('table', { name: 'Modified geometry' });
  await expect(table.locator('[data-row="forkLength"] [data-kind="chip"]').first()).not.toHaveText('');
  const base = await columns(table, 'base');
  const applied = await columns(table, 'chip');
  expect(applied).toEqual(base);

  // A new configuration after Default, then a 10 mm longer fork: only the chip columns move.
  await dialog.getByRole('button', { name: 'Create new config' }).click();
  await expect.poll(() => chipNames(page)).toEqual(['Default', 'Chip - 1', 'Low']);
  await expect(dialog.getByRole('option', { name: 'Chip - 1' })).toHaveAttribute('aria-selected', 'true');
  const fork = dialog.getByRole('textbox', { name: 'Fork Length Change' });
  await expect(fork).toBeEnabled();
  // Typing stores (and solves) nothing until the entry is committed.
  await fork.fill('');
  await fork.pressSequentially('10');
  expect((await chips(page))![1]!.forkLength).toBe(0);
  await fork.press('Enter');
  await expect.poll(async () => (await chips(page))![1]!.forkLength).toBe(10);
  const forkBase = Number(base.forkLength![0]);
  await expect(table.locator('[data-row="forkLength"] [data-kind="chip"]').first()).toHaveText(String(forkBase + 10));
  await expect.poll(() => columns(table, 'chip')).not.toEqual(applied);
  expect(await columns(table, 'base')).toEqual(base);
  // The sidebar's copy shows the same stored change.
  await expect(sidebar.getByRole('textbox', { name: 'Fork Length Change' })).toHaveValue('10');

  // A point offset keeps two decimals; Ctrl+Z takes it back.
  const offset = dialog.getByRole('textbox', { name: 'L1 - L2 x' }).first();
  await offset.fill('1.234');
  await offset.press('Enter');
  await expect(offset).toHaveValue('1.23');
  await expect.poll(async () => (await chips(page))![1]!.primary[5]![0]).toBe(1.23);
  await dialog.getByRole('heading', { name: 'Modify Configuration' }).click();
  await page.keyboard.press('Control+z');
  await expect.poll(async () => (await chips(page))![1]!.primary[5]![0]).toBe(0);
  await expect(offset).toHaveValue('0');
  expect((await chips(page))![1]!.forkLength).toBe(10);

  // Unparsable text shows the stored value again and stores nothing.
  await fork.fill('abc');
  await fork.press('Enter');
  await expect(fork).toHaveValue('10');
  await page.keyboard.press('Escape');
  await expect(dialog).toBeHidden();

  // Reordering: a configuration dragged onto another moves; dragged above Default, Default stays first.
  await sidebar.getByRole('button', { name: 'Create new config' }).click();
  await expect.poll(() => chipNames(page)).toEqual(['Default', 'Chip - 1', 'Chip - 2', 'Low']);
  await list.getByRole('option', { name: 'Chip - 2' }).dragTo(list.getByRole('option', { name: 'Chip - 1' }));
  await expect.poll(() => chipNames(page)).toEqual(['Default', 'Chip - 2', 'Chip - 1', 'Low']);
  await list.getByRole('option', { name: 'Low' }).dragTo(list.getByRole('option', { name: 'Default' }), { targetPosition: { x: 5, y: 2 } });
  await expect(list.getByRole('option').first()).toHaveText('Default');
  await expect.poll(async () => (await chipNames(page))![0]).toBe('Default');

  // A chip whose solve fails shows its issue in red and keeps what was typed.
  await list.getByRole('option', { name: 'Chip - 1' }).click();
  const shock = sidebar.getByRole('textbox', { name: 'Shock Length Change' });
  await shock.fill('-120');
  await shock.press('Enter');
  const issue = sidebar.getByRole('alert');
  await expect(issue).toBeVisible();
  await expect(issue).toHaveText(/cannot|Invalid/);
  await expect(issue).toHaveCSS('color', 'rgb(200, 67, 94)');
  await expect(shock).toHaveValue('-120');
  await expect(sidebar.getByRole('textbox', { name: 'Fork Length Change' })).toHaveValue('10');
  expect(await page.evaluate(() => (window as unknown as HookWindow).__kinetrix.modify.solution()?.error)).toBe(true);

  // Back on Default: the issue goes with the chip and the fields lock again.
  await list.getByRole('option', { name: 'Default' }).click();
  await expect(issue).toBeHidden();
  await expect(shock).toBeDisabled();
});
