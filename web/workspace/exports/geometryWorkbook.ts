// The geometry workbook: one sheet per flip-chip configuration whose solve
// succeeded, with the chip-applied geometry of every size, the component
// changes and the point offsets. The spreadsheet writer is loaded only when
// a workbook is written.
import type { Workbook } from 'exceljs';
import type { BikeDefinition, ChipConfig, ChipSolution } from '@/bike/schema';
import { SolverUnavailableError, UNAVAILABLE_MESSAGE, type CoreSolverFacade } from '@/bike/solver';
import { pointOffsetGroups, type OffsetSettings } from '@/workspace/modify/offsetGroups';
import { fileNameSafe } from './fileNames';
import { saveExport, reportSaveFailure, type ExportDeps } from './exportDeps';

export const WORKBOOK_TYPE = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
export const NO_GEOMETRY_TEXT = 'No geometry data available';
export const SHEET_NAME_LIMIT = 31;
export const NOTHING_SOLVED_MESSAGE = 'None of the configurations solved, so there is no workbook to export';

/** Geometry rows of a sheet, in order, with their labels. */
export const WORKBOOK_GEOMETRY_ROWS: readonly (readonly [key: string, label: string])[] = [
  ['name', 'Size'],
  ['reach', 'Reach'],
  ['hta', 'Head Tube Angle'],
  ['htl', 'Head Tube Length'],
  ['forkLength', 'Fork Length'],
  ['offset', 'Fork Offset'],
  ['lowerHeadset', 'Lower Headset Stack'],
  ['trail', 'Trail'],
  ['htt', 'Horz. Top Tube'],
  ['stack', 'Stack'],
  ['fc', 'Front Center'],
  ['rc', 'Rear Center'],
  ['cs', 'Chainstay'],
  ['wheelbase', 'Wheelbase'],
  ['sta_eff', 'Seat Tube Angle Eff.'],
  ['sta_act', 'Seat Tube Angle Act.'],
  ['stl', 'Seat Tube Length'],
  ['nsh', 'Nominal Saddle Height'],
  ['insertion', 'Seatpost Insertion'],
  ['bbDrop', 'BB Drop'],
  ['bbHeight', 'BB Height'],
  ['bbOffset', 'BB Horz. Offset'],
  ['upperHeadset', 'Upper Headset Stack'],
  ['stemLength', 'Stem Length'],
  ['stemSpacers', 'Stem Spacer'],
  ['barHeight', 'Bar Rise'],
  ['seatedFit', 'Seated Fit'],
  ['crankLength', 'Crank Length'],
];

/** Component changes of a configuration, in order, with their labels. */
export const WORKBOOK_COMPONENT_ROWS: readonly (readonly [key: keyof ChipConfig, label: string])[] = [
  ['forkLength', 'Fork Length Change'],
  ['offset', 'Fork Offset Change'],
  ['shockLength', 'Shock Length Change'],
  ['shockStroke', 'Shock Stroke Change'],
  ['rearWheel', 'Rear Tire Diameter'],
  ['frontWheel', 'Front Tire Diameter'],
  ['stemSpacers', 'Stem Spacer Change'],
  ['stemLength', 'Stem Length Change'],
  ['barHeight', 'Bar Height Change'],
  ['lowerHeadset', 'Lower Headset'],
  ['hta', 'Head Angle Change'],
  ['reach', 'Reach Adjust'],
];

export type Cell = string | number;
export type Row = Cell[];

export interface SheetPlan {
  name: string;
  rows: Row[];
  /** Column widths in characters, first column first; empty when the geometry has no keys. */
  widths: number[];
}

type WorkbookBike = Pick<BikeDefinition, 'modelName' | 'modelYear' | 'version'>;

/** "<model name>-<model year>-<version>-geometry-export.xlsx", spaces as "_", lower-cased. */
export function workbookName(bike: WorkbookBike): string {
  const name = `${bike.modelName}-${bike.modelYear}-${bike.version}-geometry-export.xlsx`;
  return fileNameSafe(name).replace(/ /g, '_').toLowerCase();
}

/** The configuration's sheet name before it is made unique: its name (or "Chip <n>"), cleaned and cut. */
export function sheetBaseName(configName: string, index: number): string {
  const name = configName === '' ? `Chip ${index + 1}` : configName;
  // A sheet name may not begin or end with an apostrophe either.
  return name.replace(/[:\\/?*[\]]/g, '_').slice(0, SHEET_NAME_LIMIT).replace(/^'|'$/g, '_');
}

/**
 * Sheet names made unique (the spreadsheet compares them case-blind and
 * reserves "History"): a later name already taken gets " (2)", " (3)", …,
 * cut to stay within the limit.
 */
export function uniqueSheetNames(names: readonly string[]): string[] {
  const taken = new Set<string>(['history']);
  return names.map((base) => {
    let name = base;
    for (let n = 2; taken.has(name.toLowerCase()); n++) {
      const suffix = ` (${n})`;
      name = base.slice(0, SHEET_NAME_LIMIT - suffix.length) + suffix;
    }
    taken.add(name.toLowerCase());
    return name;
  });
}

function geometryCell(key: string, value: unknown): string {
  if (key === 'name') return typeof value === 'string' ? value : typeof value === 'number' ? String(value) : '';
  return typeof value === 'number' ? value.toFixed(2) : '';
}

/** The rows of one configuration's sheet, and its column widths. */
export function sheetPlan(
  name: string,
  configName: string,
  geometry: Readonly<Record<string, unknown>>,
  chip: ChipConfig,
  settings: OffsetSettings,
): SheetPlan {
  const rows: Row[] = [['Chip Configuration:', configName], []];
  const present = WORKBOOK_GEOMETRY_ROWS.filter(([key]) => Array.isArray(geometry[key]));
  const sizes = Math.max(0, ...present.map(([key]) => (geometry[key] as unknown[]).length));
  let widths: number[] = [];
  if (present.length === 0) {
    rows.push([NO_GEOMETRY_TEXT]);
  } else {
    rows.push(['Geometry Data:', ...new Array<string>(sizes).fill('')]);
    for (const [key, label] of present) {
      const values = geometry[key] as unknown[];
      rows.push([label, ...Array.from({ length: sizes }, (_, i) => geometryCell(key, values[i]))]);
    }
    widths = [20, ...new Array<number>(sizes).fill(12)];
  }
  rows.push([], [], ['Component Changes'], [], ['Component', 'Value']);
  for (const [key, label] of WORKBOOK_COMPONENT_ROWS) rows.push([label, chip[key] as number]);
  rows.push([], [], ['Point Offsets'], []);
  pointOffsetGroups(settings, chip).forEach((group, g) => {
    if (g > 0) rows.push([]);
    rows.push([group.name], ['Point', 'X', 'Y']);
    for (const row of group.rows) if (!row.hide) rows.push([row.name, row.x, row.y]);
  });
  return { name, rows, widths };
}

type ExcelModule = { Workbook: new () => Workbook };

/** The spreadsheet writer, loaded on first use. */
export async function loadSpreadsheetWriter(): Promise<ExcelModule> {
  const mod = (await import('exceljs')) as unknown as ExcelModule & { default?: ExcelModule };
  return mod.default?.Workbook ? mod.default : mod;
}

/** The workbook's bytes for the sheets. */
export async function workbookBytes(sheets: readonly SheetPlan[], writer?: ExcelModule): Promise<Uint8Array> {
  const excel = writer ?? (await loadSpreadsheetWriter());
  const book = new excel.Workbook();
  for (const plan of sheets) {
    const sheet = book.addWorksheet(plan.name);
    plan.rows.forEach((row, i) => {
      if (row.length > 0) sheet.getRow(i + 1).values = row;
    });
    plan.widths.forEach((width, i) => (sheet.getColumn(i + 1).width = width));
  }
  return new Uint8Array(await book.xlsx.writeBuffer());
}

export interface WorkbookDeps extends ExportDeps {
  /** The solver's chip solve; null when the solver module is not available. */
  solver: Pick<CoreSolverFacade, 'computeLinkage'> | null;
  /** The spreadsheet writer (loaded on demand unless given). */
  writer?: ExcelModule;
}

/** A failure of the answer's validation has been reported by the solver facade already. */
function isValidationFailure(error: unknown): boolean {
  return error instanceof Error && error.name === 'ZodError';
}

/** The sheets of the configurations whose solve succeeded, in order; null when the solver is not available. */
export function planWorkbook(bike: Readonly<BikeDefinition>, deps: Pick<WorkbookDeps, 'solver' | 'logger'>): SheetPlan[] | null {
  const solver = deps.solver;
  if (!solver) return null;
  const plain = JSON.parse(JSON.stringify(bike)) as BikeDefinition;
  const configs = plain.solverInfo.chipConfigs;
  const solved: { index: number; chip: ChipConfig; solution: ChipSolution }[] = [];
  for (let index = 0; index < configs.length; index++) {
    const copy: BikeDefinition = { ...plain, solverInfo: { ...plain.solverInfo, selectedChip: index } };
    try {
      const solution = solver.computeLinkage(copy);
      if (solution.error) throw new Error(`The flip-chip solve of configuration ${index + 1} failed`);
      solved.push({ index, chip: configs[index]!, solution });
    } catch (error) {
      if (error instanceof SolverUnavailableError) return null;
      if (!isValidationFailure(error)) {
        deps.logger.emit(error, 'error', {
          feature: 'Excel export',
          additionalData: { configuration: index, issue: (error as { issue?: unknown }).issue ?? null },
        });
      }
    }
  }
  const names = uniqueSheetNames(solved.map(({ index, chip }) => sheetBaseName(chip.name, index)));
  return solved.map(({ index, chip, solution }, i) =>
    sheetPlan(names[i]!, chip.name === '' ? `Chip ${index + 1}` : chip.name, solution.geometry, chip, plain.solverInfo),
  );
}

/**
 * "Export to Excel": solves every configuration, writes the workbook of the
 * solvable ones and saves it. Every failure is toasted or reported; it never throws.
 */
export async function exportGeometryWorkbook(bike: Readonly<BikeDefinition>, deps: WorkbookDeps): Promise<void> {
  const name = workbookName(bike);
  let sheets: SheetPlan[] | null;
  try {
    sheets = planWorkbook(bike, deps);
  } catch (error) {
    deps.logger.emit(error, 'error', { feature: 'Excel export' });
    return;
  }
  if (!sheets) {
    deps.logger.toast(UNAVAILABLE_MESSAGE, 'error');
    return;
  }
  // A workbook without a sheet does not open in spreadsheet programs.
  if (sheets.length === 0) {
    deps.logger.toast(NOTHING_SOLVED_MESSAGE, 'error');
    return;
  }
  let bytes: Uint8Array;
  try {
    bytes = await workbookBytes(sheets, deps.writer);
  } catch (error) {
    reportSaveFailure(deps, error, name);
    return;
  }
  await saveExport(deps, new Blob([bytes as BlobPart], { type: WORKBOOK_TYPE }), name);
}
