// The kinematic results file: the stored curves of the selected bike as
// comma-separated text, one line per shock-displacement sample.
import { toRaw } from 'vue';
import type { BikeDefinition } from '@/bike/schema';
import { resultMember, type ClientSolveResult } from '@/bike/solver/result';
import type { OpenBike } from '@/bike/store';
import { PER_COG_KEYS, cogOfGear } from '@/workspace/charts/curves';
import { fileNameSafe } from './fileNames';
import { saveExport, type ExportDeps } from './exportDeps';

export const KINEMATIC_CSV_TYPE = 'text/csv;charset=utf-8;';
export const NO_RESULTS_MESSAGE = 'The bike did not solve, so there are no results to export';
/** The performance measure of building the text (read by the export benchmark). */
export const CSV_TEXT_MEASURE = 'kinetrix:kinematic-csv-text';

/** Every column of the file in order; `pedal_kickback_s` is written only when the results carry it. */
export const KINEMATIC_COLUMNS = [
  'd_shock',
  'd_shockRaw',
  'd_wheel_path',
  'd_wheel_vert',
  'd_daq',
  'antisquat',
  'antisquat_s',
  'antirise',
  'antirise_s',
  'axle_path',
  'chaingrowth',
  'chaingrowth_total',
  'leverage',
  'leverage_h',
  'leverage_bump',
  'leverage_daq',
  'leverage_daq_shock',
  'leverage_diff',
  'pedal_kickback',
  'pedal_kickback_s',
  'progression',
  'progression_s',
  'energy',
  'spring_force',
  'wheel_force',
  'wheel_prog',
  'wheel_rate',
  'wheel_rate_smooth',
] as const;

type Results = Readonly<ClientSolveResult>;

/** A cell: numbers in their shortest round-trip text ("NaN", "Infinity" included), anything else empty. */
function cell(value: unknown): string {
  return typeof value === 'number' ? String(value) : '';
}

/**
 * The column's values: per-cog quantities read for the cog of `teeth` when the
 * results hold one series per solved cog; a cog the results were not solved
 * for gives no values (empty cells).
 */
function columnOf(data: Results, key: string, teeth: number | null): readonly unknown[] {
  const member = resultMember(data, key);
  const plain: readonly unknown[] = Array.isArray(member) ? member : [];
  const perCogKey = PER_COG_KEYS[key];
  const solved = data.solvedCassette;
  if (!perCogKey || teeth === null || !solved) return plain;
  const index = solved.indexOf(teeth);
  if (index < 0) return [];
  const series = resultMember(data, perCogKey);
  if (Array.isArray(series) && series.length >= 2 && series.length === solved.length) {
    const cog: unknown = series[index];
    if (Array.isArray(cog)) return cog;
  }
  return plain;
}

/** The file's text for the results, with the per-cog curves of `gear` (1: the largest cog) on `cassette`. */
export function kinematicCsvText(data: Results, gear: number, cassette: readonly number[] | null | undefined): string {
  const teeth = cogOfGear(cassette, gear);
  const keys = KINEMATIC_COLUMNS.filter((k) => k !== 'pedal_kickback_s' || data.pedal_kickback_s !== undefined);
  const columns = keys.map((k) => columnOf(data, k, teeth));
  const rows = Array.isArray(data.d_shock) ? data.d_shock.length : 0;
  const lines: string[] = [keys.join(',')];
  for (let i = 0; i < rows; i++) {
    let line = '';
    for (let c = 0; c < columns.length; c++) line += (c === 0 ? '' : ',') + cell(columns[c]![i]);
    lines.push(line);
  }
  return lines.join('\n') + '\n';
}

/** "<brand>_<model year>_<model name>_kin_data.csv", spaces kept. */
export function kinematicCsvName(bike: Pick<BikeDefinition, 'brand' | 'modelYear' | 'modelName'>): string {
  return fileNameSafe(`${bike.brand}_${bike.modelYear}_${bike.modelName}_kin_data.csv`);
}

/**
 * Saves the selected bike's results. A bike whose last solve failed is
 * toasted; without results (or with no samples) nothing happens. Never throws.
 */
export async function exportKinematicResults(
  open: Pick<OpenBike, 'bike' | 'result' | 'solveFailed'> | null | undefined,
  gear: number,
  deps: ExportDeps,
): Promise<void> {
  if (!open) return;
  if (open.solveFailed) {
    deps.logger.toast(NO_RESULTS_MESSAGE, 'error');
    return;
  }
  // The stored result read without the store's reactive wrapping: the text reads every value once.
  const data = open.result.kinematicData ? toRaw(open.result.kinematicData) : null;
  if (!data || data.d_shock.length === 0) return;
  const name = kinematicCsvName(open.bike);
  let text: string;
  try {
    const start = performance.now();
    text = kinematicCsvText(data, gear, open.bike.drivetrainInfo.cassetteSize);
    performance.measure?.(CSV_TEXT_MEASURE, { start, end: performance.now() });
  } catch (error) {
    deps.logger.emit(error, 'error', { feature: 'Kinematic export' });
    return;
  }
  await saveExport(deps, new Blob([text], { type: KINEMATIC_CSV_TYPE }), name);
}
