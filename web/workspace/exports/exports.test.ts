import { beforeAll, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import ExcelJS from 'exceljs';
import { readBike, type BikeDefinition } from '@/bike/schema';
import { initEngine, setSolverLogger, solverFacade } from '@/bike/solver';
import { UNAVAILABLE_MESSAGE } from '@/bike/solver';
import {
  KINEMATIC_CSV_TYPE,
  NO_RESULTS_MESSAGE,
  exportKinematicResults,
  kinematicCsvName,
  kinematicCsvText,
} from './kinematicCsv';
import { exportGeometryWorkbook, sheetBaseName, sheetPlan, uniqueSheetNames, workbookName, type WorkbookDeps } from './geometryWorkbook';
import type { ExportDeps } from './exportDeps';
import { solveResultOfCurves, type ClientSolveResult } from '@/bike/solver/result';

function deps(save: ExportDeps['save'] = async () => '/tmp/out') {
  const saved: { data: Blob; name: string }[] = [];
  const logger = { emit: vi.fn(), toast: vi.fn() };
  return {
    saved,
    logger,
    save: vi.fn(async (data: Blob, name: string) => {
      saved.push({ data, name });
      return save(data, name);
    }),
  };
}

// ---------------------------------------------------------------- results file

/** A three-sample result; every curve is its column's index plus the sample / 10. */
function results(extra: Partial<ClientSolveResult> = {}): ClientSolveResult {
  const curve = (k: number) => [0, 1, 2].map((i) => k + i / 10);
  const keys = ['d_shock', 'd_shockRaw', 'd_wheel_vert', 'd_wheel_path', 'd_daq', 'leverage', 'leverage_h', 'leverage_bump',
    'leverage_daq', 'leverage_daq_shock', 'antisquat', 'antisquat_s', 'antirise', 'antirise_s', 'progression', 'progression_s',
    'pedal_kickback', 'chaingrowth', 'chaingrowth_total', 'axle_path', 'leverage_diff', 'wheel_force', 'wheel_rate',
    'wheel_rate_smooth', 'wheel_prog', 'energy', 'spring_force'];
  const out = { ...solveResultOfCurves(Object.fromEntries(keys.map((k, i) => [k, curve(i)]))), forces: [[1, 2]] };
  delete out.pedal_kickback_s;
  return { ...out, ...extra };
}

const PART_ORDER =
  'd_shock,d_shockRaw,d_wheel_path,d_wheel_vert,d_daq,antisquat,antisquat_s,antirise,antirise_s,axle_path,chaingrowth,' +
  'chaingrowth_total,leverage,leverage_h,leverage_bump,leverage_daq,leverage_daq_shock,leverage_diff,pedal_kickback,' +
  'PKS' + 'progression,progression_s,energy,spring_force,wheel_force,wheel_prog,wheel_rate,wheel_rate_smooth';

describe('kinematic results file', () => {
  it('writes the columns in their fixed order, pedal_kickback_s only when the results carry it', () => {
    const without = kinematicCsvText(results(), 1, [50, 10]).split('\n');
    expect(without[0]).toBe(PART_ORDER.replace('PKS', ''));
    const withIt = kinematicCsvText(results({ pedal_kickback_s: [7, 8, 9] }), 1, [50, 10]).split('\n');
    expect(withIt[0]).toBe(PART_ORDER.replace('PKS', 'pedal_kickback_s,'));
    expect(withIt[0]).toMatch(/^d_shock,d_shockRaw,d_wheel_path,d_wheel_vert,d_daq,antisquat,/);
    const col = withIt[0]!.split(',').indexOf('pedal_kickback_s');
    expect(withIt.slice(1, 4).map((l) => l.split(',')[col])).toEqual(['7', '8', '9']);
  });

  it('reads per-cog columns for the active gear and leaves an unsolved cog empty', () => {
    const perCog = {
      solvedCassette: [50, 30, 10],
      antisquat_by_cog: [[1, 1, 1], [2, 2, 2], [3, 3, 3]],
      antisquat_s_by_cog: [[4, 4, 4], [5, 5, 5], [6, 6, 6]],
      pedal_kickback_by_cog: [[0, 0, 0], [0.5, 0.6, 0.7], [0, 0, 0]],
      pedal_kickback_s_by_cog: [],
      chaingrowth_by_cog: [[9, 9, 9], [8, 8, 8], [7, 7, 7]],
      chaingrowth_total_by_cog: [[9, 9, 9], [8, 8, 8], [7, 7, 7]],
    };
    const cell = (text: string, key: string, row: number) => {
      const lines = text.split('\n');
      return lines[row]!.split(',')[lines[0]!.split(',').indexOf(key)];
    };
    // Gear 2 on this cassette is the 30-tooth cog: the second series.
    const gear2 = kinematicCsvText(results(perCog), 2, [10, 50, 30]);
    expect([1, 2, 3].map((r) => cell(gear2, 'antisquat', r))).toEqual(['2', '2', '2']);
    expect(cell(gear2, 'antisquat_s', 1)).toBe('5');
    expect([1, 2, 3].map((r) => cell(gear2, 'pedal_kickback', r))).toEqual(['0.5', '0.6', '0.7']);
    expect(cell(gear2, 'chaingrowth_total', 2)).toBe('8');
    // Cogs of a cassette the results were not solved for: empty cells, other columns kept.
    const other = kinematicCsvText(results(perCog), 2, [52, 42, 10]);
    for (const key of ['antisquat', 'antisquat_s', 'pedal_kickback', 'chaingrowth', 'chaingrowth_total']) {
      expect(cell(other, key, 1)).toBe('');
    }
    expect(cell(other, 'leverage', 1)).toBe('5');
  });

  it('writes numbers in their shortest round-trip form, missing values empty, every line ending in one LF', () => {
    const text = kinematicCsvText(
      results({ d_shock: [0.1 + 0.2, Number.NaN, 1e21, 4], leverage: [Number.POSITIVE_INFINITY, -0] }),
      1,
      [],
    );
    const lines = text.split('\n');
    expect(text.endsWith('\n')).toBe(true);
    expect(text.endsWith('\n\n')).toBe(false);
    expect(lines).toHaveLength(1 + 4 + 1); // header, four samples, the empty tail after the last LF
    expect(lines.slice(1, 5).map((l) => l.split(',')[0])).toEqual(['0.30000000000000004', 'NaN', '1e+21', '4']);
    const lev = lines[0]!.split(',').indexOf('leverage');
    expect(lines.slice(1, 5).map((l) => l.split(',')[lev])).toEqual(['Infinity', '0', '', '']);
    expect(text).not.toMatch(/[" \r]/);
  });

  it.each([
    [{ brand: 'Acme', modelYear: '2025', modelName: 'Trail Bike' }, 'Acme_2025_Trail Bike_kin_data.csv'],
    [{ brand: 'Acme', modelYear: '2025', modelName: '29/27.5 Mix' }, 'Acme_2025_29_27.5 Mix_kin_data.csv'],
    [{ brand: 'A\\B\tC', modelYear: '2025', modelName: 'X' }, 'A_B_C_2025_X_kin_data.csv'],
  ])('names %o as %s', (bike, name) => {
    expect(kinematicCsvName(bike)).toBe(name);
  });

  const bike = readBike({ brand: 'Acme', modelYear: '2025', modelName: 'Trail Bike' });
  const open = (over: { solveFailed?: boolean; data?: Record<string, unknown> | null }) => ({
    bike,
    solveFailed: over.solveFailed ?? false,
    result: { kinematicData: over.data === undefined ? results() : over.data } as never,
  });

  it('saves the text under its name and media type; a failed solve is toasted; no samples save nothing', async () => {
    const d = deps();
    await exportKinematicResults(open({}), 1, d);
    expect(d.saved).toHaveLength(1);
    expect(d.saved[0]!.name).toBe('Acme_2025_Trail Bike_kin_data.csv');
    expect(d.saved[0]!.data.type).toBe(KINEMATIC_CSV_TYPE);
    expect((await d.saved[0]!.data.text()).split('\n')).toHaveLength(5);

    const failed = deps();
    await exportKinematicResults(open({ solveFailed: true }), 1, failed);
    expect(failed.logger.toast).toHaveBeenCalledWith(NO_RESULTS_MESSAGE, 'error');
    for (const data of [null, results({ d_shock: [] })]) {
      const none = deps();
      await exportKinematicResults(open({ data }), 1, none);
      expect(none.save).not.toHaveBeenCalled();
      expect(none.logger.toast).not.toHaveBeenCalled();
    }
  });

  it('reports a refused write and toasts it, without throwing', async () => {
    const d = deps(async () => {
      throw new Error('disk full');
    });
    await expect(exportKinematicResults(open({}), 1, d)).resolves.toBeUndefined();
    expect(d.logger.emit).toHaveBeenCalledWith('Bike export failed', 'error', expect.anything());
    expect(d.logger.toast).toHaveBeenCalledWith('Could not save the file', 'error');
  });
});

// ---------------------------------------------------------------- workbook

const fixture = JSON.parse(readFileSync('pivrax/tests/fixtures/bikes/four-bar.json', 'utf8'));
fixture.drivetrainInfo.derailleur = 'shimano-m8100-sgs';

/** The four-bar bike with extra configurations (a shock 120 mm shorter does not solve). */
function workbookBike(chips: Record<string, unknown>[], edit?: (b: BikeDefinition) => void): BikeDefinition {
  const doc = structuredClone(fixture);
  doc.solverInfo.chipConfigs = [doc.solverInfo.chipConfigs[0], ...chips];
  const b = readBike(doc);
  edit?.(b);
  return b;
}

async function readBack(blob: Blob): Promise<ExcelJS.Workbook> {
  const book = new ExcelJS.Workbook();
  await book.xlsx.load((await blob.arrayBuffer()) as never);
  return book;
}

const rowValues = (sheet: ExcelJS.Worksheet, n: number) => (sheet.getRow(n).values as unknown[]).slice(1);

describe('geometry workbook', () => {
  beforeAll(async () => {
    setSolverLogger({ emit: vi.fn() });
    await initEngine();
  });

  function workbookDeps(save?: ExportDeps['save']): ReturnType<typeof deps> & WorkbookDeps {
    return { ...deps(save), solver: solverFacade };
  }

  it('names the workbook from model name, year and version, lower-cased, spaces and slashes as "_"', () => {
    expect(workbookName({ modelName: 'Trail Bike', modelYear: '2025', version: 'Mk2' })).toBe('trail_bike-2025-mk2-geometry-export.xlsx');
    expect(workbookName({ modelName: 'A/B\\C', modelYear: '2025', version: '' })).toBe('a_b_c-2025--geometry-export.xlsx');
  });

  it.each([
    ['Chip: 160/150 [long]', 0, 'Chip_ 160_150 _long_'],
    ['', 1, 'Chip 2'],
    ['x'.repeat(40), 2, 'x'.repeat(31)],
    ["'quoted'", 3, '_quoted_'],
    ['a?b*c', 4, 'a_b_c'],
  ])('cleans the sheet name %j (configuration %i) to %j', (name, index, sheet) => {
    expect(sheetBaseName(name, index)).toBe(sheet);
  });

  it('makes colliding sheet names unique within the limit', () => {
    const long = 'y'.repeat(31);
    expect(uniqueSheetNames(['Low', 'low', 'Low', long, long, 'History'])).toEqual([
      'Low',
      'low (2)',
      'Low (3)',
      long,
      `${'y'.repeat(27)} (2)`,
      'History (2)',
    ]);
  });

  it('writes one readable sheet per solvable configuration with geometry, component changes and offsets', async () => {
    const bike = workbookBike(
      [
        { name: 'Chip: 160/150 [long]', forkLength: 10, reach: 5 },
        { name: 'Broken', shockLength: -120 },
        { name: '', offset: -2.5 },
        { name: 'Low' },
        { name: 'LOW' },
      ],
      (b) => {
        b.solverInfo.chipConfigs[3]!.primary[5] = [1.234, -2];
        b.modelName = 'Trail Bike';
        b.modelYear = '2025';
        b.version = 'Mk2';
        b.geometry.reach = [425, 450];
      },
    );
    const d = workbookDeps();
    await exportGeometryWorkbook(bike, d);
    expect(d.saved).toHaveLength(1);
    expect(d.saved[0]!.name).toBe('trail_bike-2025-mk2-geometry-export.xlsx');
    const book = await readBack(d.saved[0]!.data);
    // The broken chip is left out and reported; the configuration named "Low" twice gets a suffix.
    expect(book.worksheets.map((s) => s.name)).toEqual(['Default', 'Chip_ 160_150 _long_', 'Chip 4', 'Low', 'LOW (2)']);
    expect(d.logger.emit).toHaveBeenCalledWith(expect.any(Error), 'error', expect.objectContaining({ feature: 'Excel export' }));

    const base = book.getWorksheet('Default')!;
    expect(rowValues(base, 1)).toEqual(['Chip Configuration:', 'Default']);
    expect(rowValues(base, 2)).toEqual([]);
    expect(rowValues(base, 3)).toEqual(['Geometry Data:', '', '']);
    expect(rowValues(base, 4)).toEqual(['Size', ...bike.geometry.name]);
    // The chip-applied reach as text with two decimals.
    expect(rowValues(base, 5)).toEqual(['Reach', expect.stringMatching(/^42\d\.\d\d$/), expect.stringMatching(/^4[45]\d\.\d\d$/)]);
    const labels = Array.from({ length: 28 }, (_, i) => rowValues(base, 4 + i)[0]);
    expect(labels.slice(0, 3)).toEqual(['Size', 'Reach', 'Head Tube Angle']);
    expect(labels).toContain('Seatpost Insertion');
    expect(labels[27]).toBe('Crank Length');
    expect(base.getColumn(1).width).toBe(20);
    expect([2, 3].map((c) => base.getColumn(c).width)).toEqual([12, 12]);

    const chip = book.getWorksheet('Chip_ 160_150 _long_')!;
    expect(rowValues(chip, 1)).toEqual(['Chip Configuration:', 'Chip: 160/150 [long]']);
    // The chip-applied reach, not the base one.
    expect(Number(rowValues(chip, 5)[1])).not.toBe(425);
    const all = Array.from({ length: chip.rowCount }, (_, i) => rowValues(chip, i + 1));
    const at = all.findIndex((r) => r[0] === 'Component Changes');
    expect(at).toBe(3 + 28 + 2); // three heading rows, 28 geometry rows, two blank rows
    expect(all[at + 2]).toEqual(['Component', 'Value']);
    expect(all[at + 3]).toEqual(['Fork Length Change', 10]);
    expect(all[at + 14]).toEqual(['Reach Adjust', 5]);

    const unnamed = book.getWorksheet('Chip 4')!;
    const rows = Array.from({ length: unnamed.rowCount }, (_, i) => rowValues(unnamed, i + 1));
    expect(rows).toContainEqual(['Fork Offset Change', -2.5]);
    const offsets = rows.findIndex((r) => r[0] === 'Point Offsets');
    expect(rows[offsets + 1]).toEqual([]);
    expect(rows[offsets + 3]).toEqual(['Point', 'X', 'Y']);
    const moved = rows.slice(offsets).find((r) => r[1] === 1.23);
    expect(moved).toEqual([expect.any(String), 1.23, -2]);
  });

  it('writes numbers as text with two decimals, missing values as empty text, and a geometry without keys as one row', () => {
    const chip = workbookBike([]).solverInfo.chipConfigs[0]!;
    const settings = workbookBike([]).solverInfo;
    const plan = sheetPlan('S', 'S', { name: ['M', 'L'], reach: [425, 450.456], hta: [64] }, chip, settings);
    expect(plan.rows[3]).toEqual(['Size', 'M', 'L']);
    expect(plan.rows[4]).toEqual(['Reach', '425.00', '450.46']);
    expect(plan.rows[5]).toEqual(['Head Tube Angle', '64.00', '']);
    expect(plan.widths).toEqual([20, 12, 12]);
    const empty = sheetPlan('S', 'S', {}, chip, settings);
    expect(empty.rows[2]).toEqual(['No geometry data available']);
    expect(empty.rows[3]).toEqual([]);
    expect(empty.widths).toEqual([]);
  });

  it('writes rows of two cells for a bike of one size', async () => {
    const bike = workbookBike([], (b) => {
      for (const key of Object.keys(b.geometry) as (keyof typeof b.geometry)[]) (b.geometry[key] as unknown[]).splice(1);
    });
    const d = workbookDeps();
    await exportGeometryWorkbook(bike, d);
    const sheet = (await readBack(d.saved[0]!.data)).worksheets[0]!;
    for (let r = 4; r < 4 + 28; r++) expect(rowValues(sheet, r)).toHaveLength(2);
  });

  it('stops with its toast and writes nothing when the solver is not available', async () => {
    const d = { ...deps(), solver: null };
    await exportGeometryWorkbook(workbookBike([]), d);
    expect(d.logger.toast).toHaveBeenCalledWith(UNAVAILABLE_MESSAGE, 'error');
    expect(d.save).not.toHaveBeenCalled();
  });

  it('reports a refused write and toasts it', async () => {
    const d = workbookDeps(async () => {
      throw new Error('read-only folder');
    });
    await expect(exportGeometryWorkbook(workbookBike([]), d)).resolves.toBeUndefined();
    expect(d.logger.emit).toHaveBeenCalledWith('Bike export failed', 'error', expect.anything());
    expect(d.logger.toast).toHaveBeenCalledWith('Could not save the file', 'error');
  });
});
