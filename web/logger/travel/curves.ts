// The travel curves as plain functions: checking a leverage curve, reading
// one from a CSV file, making a wheel-travel table from a solved bike, the
// texts of a solver refusal, and the curves the previews draw.
import { cumulativeTrapezoid } from '@/bike/numeric';
import { GENERIC_PARAM_TEXT, invalidParamText } from '@/bike/recompute';
import type { PreviewCurve } from './types';

export const MAX_TRAVEL_MM = 500;
export const MAX_LEVERAGE = 10;

export const LENGTHS_DIFFER_TEXT = 'Travel and leverage columns have different lengths';
export const TOO_FEW_ROWS_TEXT = 'A leverage curve needs at least 2 rows';
export const EMPTY_FILE_TEXT = 'The file is empty';
export const TRAVEL_ABOVE_LIMIT_TEXT = 'Travel above 500 mm is not supported';
export const LEVERAGE_ENTRY_TEXT = 'Enter a leverage between 0 and 10';

export type Checked<T> = { ok: true; value: T } | { ok: false; message: string };

const failed = (message: string): { ok: false; message: string } => ({ ok: false, message });

/** The first fault of a leverage curve (rows numbered from 1), or null. Equal travel values in a row pass. */
export function leverageCurveFault(travel: readonly number[], leverage: readonly number[]): string | null {
  if (travel.length !== leverage.length) return LENGTHS_DIFFER_TEXT;
  if (travel.length < 2) return TOO_FEW_ROWS_TEXT;
  for (let i = 0; i < travel.length; i++) {
    const row = i + 1;
    const t = travel[i]!;
    const l = leverage[i]!;
    if (!Number.isFinite(t) || !Number.isFinite(l)) return `Row ${row} is not a number`;
    if (t < 0 || t > MAX_TRAVEL_MM) return `Travel out of range at row ${row} (must be 0–500 mm)`;
    if (l < 0 || l > MAX_LEVERAGE) return `Leverage out of range at row ${row} (must be 0–10)`;
    if (i > 0 && t < travel[i - 1]!) return `Travel decreases at row ${row}`;
  }
  return null;
}

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;
const numberOf = (cell: string | undefined): number | null => (cell !== undefined && DECIMAL.test(cell) ? Number(cell) : null);

export interface LeverageCurve {
  travel: number[];
  leverage: number[];
}

/**
 * A leverage curve from the whole text of a CSV file: travel from the first
 * column, leverage from the column a header names "leverage" or "lev", else
 * from the fifth. Row numbers count the non-empty lines, a header included.
 */
export function readLeverageCsv(text: string): Checked<LeverageCurve> {
  const rows = text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .map((line) => line.split(',').map((cell) => cell.trim()));
  if (rows.length === 0) return failed(EMPTY_FILE_TEXT);
  const hasHeader = numberOf(rows[0]![0]) === null;
  let column = 4;
  if (hasHeader) {
    const named = rows[0]!.findIndex((cell) => /^(leverage|lev)$/i.test(cell));
    if (named >= 0) column = named;
  }
  const curve: LeverageCurve = { travel: [], leverage: [] };
  for (let i = hasHeader ? 1 : 0; i < rows.length; i++) {
    const travel = numberOf(rows[i]![0]);
    const leverage = numberOf(rows[i]![column]);
    if (travel === null || leverage === null) {
      return failed(`Row ${i + 1} has no numeric travel (column 1) or leverage (column ${column + 1})`);
    }
    curve.travel.push(travel);
    curve.leverage.push(leverage);
  }
  const fault = leverageCurveFault(curve.travel, curve.leverage);
  return fault === null ? { ok: true, value: curve } : failed(fault);
}

export const fileErrorText = (fileName: string, message: string): string => `${fileName}: ${message}`;
export const unreadableFileText = (fileName: string): string => `Could not read ${fileName}`;

const asNumber = (v: unknown): number => (typeof v === 'number' ? v : Number.NaN);

/**
 * One wheel-travel table from a solve: travel series `travel` (shock stroke or
 * the sensor's length change) against the vertical wheel travel `wheel`.
 * Both are taken as magnitudes and turned to run upwards; travel that does not
 * rise is skipped; wheel travel may only rise (a dip of a micrometre passes
 * as rounding).
 */
export function curveFromSolve(travel: readonly unknown[], wheel: readonly unknown[], name: string): Checked<PreviewCurve> {
  if (travel.length !== wheel.length) {
    return failed(`The solve returned ${travel.length} ${name} points but ${wheel.length} wheel points`);
  }
  let t = travel.map((v) => Math.abs(asNumber(v)));
  let w = wheel.map((v) => Math.abs(asNumber(v)));
  if (t.length > 0 && t[t.length - 1]! < t[0]!) {
    t = t.reverse();
    w = w.reverse();
  }
  const curve: PreviewCurve = { sensor: [], wheel: [] };
  for (let i = 0; i < t.length; i++) {
    const ti = t[i]!;
    const wi = w[i]!;
    if (!Number.isFinite(ti) || !Number.isFinite(wi)) return failed(`The solve returned a non-finite ${name} travel`);
    const last = curve.sensor.length - 1;
    if (last >= 0 && ti <= curve.sensor[last]!) continue;
    const lastWheel = last >= 0 ? curve.wheel[last]! : 0;
    if (last >= 0 && wi < lastWheel - 1e-6) {
      return failed(`Wheel travel decreases as ${name} travel increases (at ${ti.toFixed(1)} mm), so it cannot be mapped`);
    }
    curve.sensor.push(Math.max(0, ti));
    curve.wheel.push(Math.max(0, lastWheel, wi));
  }
  if (curve.sensor.length < 2) return failed(`The solve has fewer than 2 usable ${name} travel points`);
  if (curve.sensor.at(-1)! > MAX_TRAVEL_MM || curve.wheel.at(-1)! > MAX_TRAVEL_MM) return failed(TRAVEL_ABOVE_LIMIT_TEXT);
  return { ok: true, value: curve };
}

/** The solver's refused parameter codes as one text, each text once. */
export function refusalText(params: readonly string[] | undefined): string {
  const texts = (params ?? []).map(invalidParamText);
  return texts.length === 0 ? GENERIC_PARAM_TEXT : [...new Set(texts)].join('; ');
}

/** The wheel travel of a leverage curve: the running trapezoid sum from 0. */
export function wheelOfLeverageCurve(travel: readonly number[], leverage: readonly number[]): number[] {
  return cumulativeTrapezoid(travel, leverage);
}

/** The straight line of a fixed ratio over the shock stroke. */
export function scalarPreview(leverage: number, shockTravel: number): PreviewCurve {
  return { sensor: [0, shockTravel], wheel: [0, leverage * shockTravel] };
}

export interface LeverageSeries {
  wheel: number[];
  leverage: number[];
}

/** Least-squares slope of y over x in [from, to]; 0 without spread in x. */
function slopeOver(x: readonly number[], y: readonly number[], from: number, to: number): number {
  const n = to - from + 1;
  let mx = 0;
  let my = 0;
  for (let i = from; i <= to; i++) {
    mx += x[i]!;
    my += y[i]!;
  }
  mx /= n;
  my /= n;
  let sxy = 0;
  let sxx = 0;
  for (let i = from; i <= to; i++) {
    sxy += (x[i]! - mx) * (y[i]! - my);
    sxx += (x[i]! - mx) ** 2;
  }
  return sxx > 0 ? sxy / sxx : 0;
}

const SLOPE_HALF_WINDOW = 4;
const MIDPOINT_LIMIT = 9;

/**
 * Leverage against wheel travel from a travel curve: a short curve gives one
 * point per segment at its middle; a longer one gives the local slope at each
 * point over a window of up to four points on either side.
 */
export function leveragePreview(curve: PreviewCurve): LeverageSeries {
  const x: number[] = [];
  const y: number[] = [];
  for (let i = 0; i < Math.min(curve.sensor.length, curve.wheel.length); i++) {
    const s = curve.sensor[i]!;
    if (x.length > 0 && s === x[x.length - 1]) y[y.length - 1] = curve.wheel[i]!;
    else if (x.length === 0 || s > x[x.length - 1]!) {
      x.push(s);
      y.push(curve.wheel[i]!);
    }
  }
  const out: LeverageSeries = { wheel: [], leverage: [] };
  if (x.length < 2) return out;
  if (x.length <= MIDPOINT_LIMIT) {
    for (let i = 1; i < x.length; i++) {
      out.wheel.push((y[i]! + y[i - 1]!) / 2);
      out.leverage.push((y[i]! - y[i - 1]!) / (x[i]! - x[i - 1]!));
    }
    return out;
  }
  for (let i = 0; i < x.length; i++) {
    out.wheel.push(y[i]!);
    out.leverage.push(slopeOver(x, y, Math.max(0, i - SLOPE_HALF_WINDOW), Math.min(x.length - 1, i + SLOPE_HALF_WINDOW)));
  }
  return out;
}

/** A typed leverage ratio: above 0 and at most 10, else null. */
export function readLeverageEntry(text: string): number | null {
  const value = numberOf(text.trim());
  return value !== null && value > 0 && value <= MAX_LEVERAGE ? value : null;
}
