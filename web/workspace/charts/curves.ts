// Reading a bike's stored results for the charts and the metrics: the curve
// basis (ground or frame-fixed curves), the per-cog curves and the active
// gear's cog.
import { curveOf } from '@/bike/spring';
import { resultMember, type ClientSolveResult } from '@/bike/solver/result';

/** Per-cog quantities and the result key of their per-cog series. */
export const PER_COG_KEYS: Readonly<Record<string, string>> = {
  antisquat: 'antisquat_by_cog',
  antisquat_s: 'antisquat_s_by_cog',
  pedal_kickback: 'pedal_kickback_by_cog',
  pedal_kickback_s: 'pedal_kickback_s_by_cog',
  chaingrowth: 'chaingrowth_by_cog',
  chaingrowth_total: 'chaingrowth_total_by_cog',
};

export function isPerCogKey(key: string): boolean {
  return key in PER_COG_KEYS;
}

const basisCache = new WeakMap<object, { static: ClientSolveResult | null; ground: ClientSolveResult | null }>();

/**
 * The results as the charts read them: with `staticMode` the frame-fixed
 * curves stand in for leverage_h, antisquat (and its per-cog series) and
 * antirise; otherwise progression is recomputed from leverage_h, relative to
 * its first value. Answers are cached per result record.
 */
export function withCurveBasis(data: ClientSolveResult, staticMode: boolean): ClientSolveResult {
  let cached = basisCache.get(data);
  if (!cached) {
    cached = { static: null, ground: null };
    basisCache.set(data, cached);
  }
  const slot = staticMode ? 'static' : 'ground';
  const hit = cached[slot];
  if (hit) return hit;
  const out: ClientSolveResult = { ...data };
  if (staticMode) {
    // A previewed result may lack the frame-fixed curves: its own stay then.
    const frameFixed = <T>(own: T[], fixed: T[] | undefined) => (Array.isArray(fixed) && fixed.length > 0 ? fixed : own);
    out.leverage_h = frameFixed(data.leverage_h, data.leverage);
    out.antisquat = frameFixed(data.antisquat, data.antisquat_s);
    out.antisquat_by_cog = frameFixed(data.antisquat_by_cog, data.antisquat_s_by_cog);
    out.antirise = frameFixed(data.antirise, data.antirise_s);
  } else {
    const lev = curveOf(data, 'leverage_h');
    const first = lev[0];
    if (lev.length > 0) {
      out.progression = lev.map((l) => (first !== undefined && first !== 0 ? (100 * (first - l)) / first : Number.NaN));
    }
  }
  cached[slot] = out;
  return out;
}

/** The cogs of a cassette, largest first (whole tooth counts of at least one). */
export function cogsLargestFirst(cassette: readonly number[] | null | undefined): number[] {
  return (cassette ?? []).filter((t) => Number.isFinite(t) && t >= 1).sort((a, b) => b - a);
}

export interface GearOption {
  /** "{teeth}T". */
  label: string;
  teeth: number;
  /** The gear this option chooses (option i chooses gear i + 1). */
  gear: number;
}

/** The gear choices of a cassette, largest cog first; none with fewer than two cogs. */
export function gearOptions(cassette: readonly number[] | null | undefined): GearOption[] {
  const cogs = cogsLargestFirst(cassette);
  if (cogs.length < 2) return [];
  return cogs.map((teeth, i) => ({ label: `${teeth}T`, teeth, gear: i + 1 }));
}

/** The cog of a gear on a cassette (the gear clamped to its cogs), or null without cogs. */
export function cogOfGear(cassette: readonly number[] | null | undefined, gear: number): number | null {
  const cogs = cogsLargestFirst(cassette);
  if (cogs.length === 0) return null;
  const g = Number.isFinite(gear) ? Math.min(Math.max(Math.round(gear), 1), cogs.length) : 1;
  return cogs[g - 1]!;
}

function numbers(list: unknown): number[] {
  return Array.isArray(list) ? list.map((v) => (typeof v === 'number' ? v : Number.NaN)) : [];
}

/** The cassette the results were solved for, or null when they do not say. */
export function solvedCassetteOf(data: ClientSolveResult): number[] | null {
  return data.solvedCassette ? numbers(data.solvedCassette) : null;
}

/**
 * A curve of the results for the cog of `teeth` (null: no cog). A per-cog
 * quantity answers that cog's series when the per-cog list has at least two
 * series, one per `solvedCassette` entry; when the results were solved for
 * a cassette without that cog every value is empty (NaN); otherwise, and for
 * every other quantity, the plain series.
 */
export function curveForCog(data: ClientSolveResult, key: string, teeth: number | null): number[] {
  const plain = curveOf(data, key);
  const perCogKey = PER_COG_KEYS[key];
  if (!perCogKey || teeth === null) return plain;
  const solved = solvedCassetteOf(data);
  if (solved) {
    const index = solved.indexOf(teeth);
    if (index < 0) return new Array<number>(Math.max(plain.length, curveOf(data, 'd_shock').length)).fill(Number.NaN);
    const series = resultMember(data, perCogKey);
    if (Array.isArray(series) && series.length >= 2 && series.length === solved.length) return numbers(series[index]);
  }
  return plain;
}

/** The per-cog series of every cog, keyed by teeth, when the results hold one per solved cog; else null. */
export function perCogSeries(data: ClientSolveResult, key: string): Map<number, number[]> | null {
  const perCogKey = PER_COG_KEYS[key];
  const solved = solvedCassetteOf(data);
  const series = perCogKey ? resultMember(data, perCogKey) : undefined;
  if (!solved || !Array.isArray(series) || series.length < 2 || series.length !== solved.length) return null;
  const out = new Map<number, number[]>();
  solved.forEach((teeth, i) => out.set(teeth, numbers(series[i])));
  return out;
}
