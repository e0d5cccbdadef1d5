// The series of the kinematic chart: every open bike's curves for the chosen
// quantities on one x grid, with their colours, widths and dashes, and the
// per-cog sweep of the anti-squat quantities.
import { curveOf } from '@/bike/spring';
import { isAntisquatKey } from './catalogue';
import type { ClientSolveResult } from '@/bike/solver/result';
import { cogOfGear, cogsLargestFirst, curveForCog, isPerCogKey, perCogSeries, withCurveBasis } from './curves';
import { axisMaximum, chartGrid, resampleOnGrid } from './resample';

/** Dash patterns by the index of the quantity among the chosen ones. */
export const DASH_PATTERNS: readonly (readonly number[])[] = [[1, 0], [3, 3], [14, 2], [7, 3], [2, 6], [10, 3, 2, 3]];
export const ACTIVE_COG_DASH = [6, 4] as const;
export const SMALLEST_COG_ALPHA = 0.55;
export const TARGET_COLOR = '#accad4';

/** The plot setting `antisquatDisplay`: the full per-cog sweep, or the active gear's line alone. */
export const ANTISQUAT_DISPLAY = { FULL_SWEEP: 0, ACTIVE_GEAR: 1 } as const;

export interface ChartBike {
  uid: string;
  name: string;
  /** Display colour; black when unset. */
  color: string;
  lineWidth: number;
  hasSensor: boolean;
  /** The stored results, or null before the first solve. */
  data: ClientSolveResult | null;
  cassette: readonly number[];
  /** Why the bike's curves are cut short or left out (a linkage that fails), or null. */
  problem?: string | null;
}

/**
 * plain: one line per bike and quantity; active / largest / smallest: the
 * lines of a per-cog sweep; lower / upper: its envelopes (never hit or
 * marked); target: an optimisation target curve.
 */
export type SeriesRole = 'plain' | 'active' | 'largest' | 'smallest' | 'lower' | 'upper' | 'target';

export interface ChartSeries {
  id: string;
  key: string;
  role: SeriesRole;
  bikeUid: string;
  bikeIndex: number;
  bikeName: string;
  /** The cog of a sweep line, else null. */
  teeth: number | null;
  color: string;
  alpha: number;
  width: number;
  dash: number[];
  /** One value per grid point; NaN is a gap. */
  y: Float64Array;
  /** Upper envelope: filled down to the lower one, its gradient from the envelope's maximum (`true`) or minimum. */
  fillFromMax?: boolean;
  /** Target markers: grid x values marked with a dot. */
  markers?: { x: number; y: number }[];
}

export interface ChartSeriesSet {
  xKey: string;
  yKeys: string[];
  /** x axis 0 … xMax. */
  xMax: number;
  grid: Float64Array;
  series: ChartSeries[];
}

export interface TargetCurve {
  /** The charted quantity the target belongs to. */
  yKey: string;
  x: readonly number[];
  y: readonly number[];
  markers: { x: number; y: number }[];
}

export interface SeriesInput {
  bikes: readonly ChartBike[];
  xKey: string;
  yKeys: readonly string[];
  staticMode: boolean;
  /** The active gear (1 = the largest cog). */
  gear: number;
  antisquatDisplay: number;
  pixelRatio: number;
  /** Target curves shown with the bikes, and the largest x they reach. */
  targets?: readonly TargetCurve[];
  targetRangeMax?: number | null;
  /** Curves already resampled, kept by results record (a new solve is a new record). */
  cache?: ResampleCache;
}

/** Resampled curves by results record, then by x key, quantity, cog and grid. */
export type ResampleCache = WeakMap<object, Map<string, Float64Array>>;

export function createResampleCache(): ResampleCache {
  return new WeakMap();
}

function cachedResample(
  cache: ResampleCache | undefined,
  data: ClientSolveResult,
  tag: string,
  grid: Float64Array,
  make: () => Float64Array,
): Float64Array {
  if (!cache) return make();
  let byTag = cache.get(data);
  if (!byTag) {
    byTag = new Map();
    cache.set(data, byTag);
  }
  const key = `${tag}|${grid.length}`;
  let hit = byTag.get(key);
  if (!hit) {
    hit = make();
    byTag.set(key, hit);
  }
  return hit;
}

const EMPTY: ChartSeriesSet = { xKey: '', yKeys: [], xMax: 0, grid: new Float64Array(0), series: [] };

function lastValue(list: readonly number[]): number {
  return list.length > 0 ? list[list.length - 1]! : Number.NaN;
}

/** Builds the series of the chart from the open bikes; bikes without results are skipped. */
export function buildSeries(input: SeriesInput): ChartSeriesSet {
  const { xKey, staticMode, pixelRatio } = input;
  const yKeys = [...input.yKeys];
  const ratio = pixelRatio > 0 && Number.isFinite(pixelRatio) ? pixelRatio : 1;
  const solved = input.bikes
    .map((bike, bikeIndex) => ({ bike, bikeIndex, data: bike.data ? withCurveBasis(bike.data, staticMode) : null }))
    .filter((b): b is { bike: ChartBike; bikeIndex: number; data: ClientSolveResult } => b.data !== null);

  let m = -Infinity;
  for (const { data } of solved) {
    const last = lastValue(curveOf(data, xKey));
    if (Number.isFinite(last)) m = Math.max(m, last);
  }
  if (input.targetRangeMax !== undefined && input.targetRangeMax !== null && Number.isFinite(input.targetRangeMax)) {
    m = Math.max(m, input.targetRangeMax);
  }
  if (!Number.isFinite(m)) return { ...EMPTY, xKey, yKeys };
  const xMax = axisMaximum(m);
  const grid = Float64Array.from(chartGrid(xMax));
  const series: ChartSeries[] = [];

  yKeys.forEach((key, keyIndex) => {
    const dash = [...(DASH_PATTERNS[yKeys.length === 1 ? 0 : keyIndex % DASH_PATTERNS.length] ?? DASH_PATTERNS[0]!)];
    for (const { bike, bikeIndex, data } of solved) {
      if ((key === 'leverage_daq' || key === 'leverage_daq_shock') && !bike.hasSensor) continue;
      const xs = curveOf(data, xKey);
      const color = bike.color || '#000000';
      const width = (bike.lineWidth * 2) / ratio;
      const base = { key, bikeUid: bike.uid, bikeIndex, bikeName: bike.name, color, alpha: 1, width, dash };
      const cogs = cogsLargestFirst(bike.cassette);
      const activeTeeth = isPerCogKey(key) ? cogOfGear(bike.cassette, input.gear) : null;

      if (isAntisquatKey(key) && input.antisquatDisplay === ANTISQUAT_DISPLAY.FULL_SWEEP) {
        const sweep = perCogSeries(data, key);
        const largest = cogs[0];
        const smallest = cogs[cogs.length - 1];
        if (sweep && activeTeeth !== null && largest !== undefined && smallest !== undefined && sweep.has(largest) && sweep.has(smallest) && sweep.has(activeTeeth)) {
          const onGrid = new Map<number, Float64Array>();
          for (const [teeth, ys] of sweep) onGrid.set(teeth, cachedResample(input.cache, data, `${xKey}|${key}|${teeth}`, grid, () => resampleOnGrid(xs, ys, grid)));
          const lower = new Float64Array(grid.length).fill(Number.NaN);
          const upper = new Float64Array(grid.length).fill(Number.NaN);
          for (let g = 0; g < grid.length; g++) {
            let lo = Infinity;
            let hi = -Infinity;
            for (const ys of onGrid.values()) {
              const v = ys[g]!;
              if (!Number.isFinite(v)) continue;
              if (v < lo) lo = v;
              if (v > hi) hi = v;
            }
            if (lo <= hi) {
              lower[g] = lo;
              upper[g] = hi;
            }
          }
          const large = onGrid.get(largest)!;
          const small = onGrid.get(smallest)!;
          const id = `${key}:${bike.uid}`;
          series.push(
            { ...base, id: `${id}:largest`, role: 'largest', teeth: largest, y: large },
            { ...base, id: `${id}:active`, role: 'active', teeth: activeTeeth, dash: [...ACTIVE_COG_DASH], y: onGrid.get(activeTeeth)! },
            { ...base, id: `${id}:smallest`, role: 'smallest', teeth: smallest, alpha: SMALLEST_COG_ALPHA, width: width / 2, y: small },
            { ...base, id: `${id}:lower`, role: 'lower', teeth: null, width: 0, y: lower },
            { ...base, id: `${id}:upper`, role: 'upper', teeth: null, width: 0, y: upper, fillFromMax: meanOf(large) > meanOf(small) },
          );
          continue;
        }
      }
      const y = cachedResample(input.cache, data, `${xKey}|${key}|${activeTeeth ?? ''}|plain`, grid, () => resampleOnGrid(xs, curveForCog(data, key, activeTeeth), grid));
      series.push({ ...base, id: `${key}:${bike.uid}`, role: 'plain', teeth: null, y });
    }
  });

  for (const target of input.targets ?? []) {
    if (!yKeys.includes(target.yKey)) continue;
    series.push({
      id: `target:${target.yKey}`,
      key: target.yKey,
      role: 'target',
      bikeUid: '',
      bikeIndex: input.bikes.length,
      bikeName: 'Target',
      teeth: null,
      color: TARGET_COLOR,
      alpha: 1,
      width: 2 / ratio,
      dash: [],
      y: resampleOnGrid(target.x, target.y, grid),
      markers: xKey === 'd_shock' ? [] : target.markers,
    });
  }
  return { xKey, yKeys, xMax, grid, series };
}

/** Mean of the finite values (NaN when there are none). */
function meanOf(values: Float64Array): number {
  let sum = 0;
  let n = 0;
  for (const v of values) {
    if (!Number.isFinite(v)) continue;
    sum += v;
    n++;
  }
  return n === 0 ? Number.NaN : sum / n;
}

/** Envelope lines are drawn only as the fill between them. */
export function isEnvelope(series: ChartSeries): boolean {
  return series.role === 'lower' || series.role === 'upper';
}

/** A "#rrggbb" (or "#rgb") colour at an alpha; other colours are kept as they are. */
export function withAlpha(color: string, alpha: number): string {
  let hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(color)?.[1];
  if (!hex) return color;
  if (hex.length === 3) hex = [...hex].map((c) => c + c).join('');
  const n = Number.parseInt(hex, 16);
  return `rgba(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255}, ${alpha})`;
}
