// The spring and sag model: from the rider's load and the sag target (or a
// fixed rate) it finds the coil rate or air pressure, then fills the spring
// curves of a solve result (spring force, wheel force, wheel rate, smoothed
// wheel rate, energy) and the sag that results.
import { resultMember, type ClientSolveResult } from '../solver/result';
import type { BikeDefinition } from '../schema/bike';
import { geometryAtSize } from '../schema/geometry';
import { cumulativeTrapezoid, nearestIndex, roundTo } from '../numeric/numbers';
import { cubicSpline, derivative, polyFit, type Resampled } from '../numeric/curves';
import {
  RateType,
  SpringType,
  defaultSpringSettings,
  type SpringCurveData,
  type SpringModel,
  type SpringSettings,
} from './springRecords';

/** What the page keeps beside an open bike: its last result and its spring. */
export interface BikeResult {
  /** The last solved result, with the cassette it was solved for (`solvedCassette`). */
  kinematicData: ClientSolveResult | null;
  dynamicData: Record<string, unknown> | null;
  spring: SpringModel | null;
  springSettings: SpringSettings;
}

/** Which leverage the spring model works on: ground-normal ("ground") or vertical-force ("static"). */
export type CurveBasis = 'ground' | 'static';

export const SPRING_CURVES = ['spring_force', 'wheel_force', 'wheel_rate', 'wheel_rate_smooth', 'energy'] as const;

export function defaultBikeResult(): BikeResult {
  return { kinematicData: null, dynamicData: null, spring: null, springSettings: defaultSpringSettings() };
}

/** A curve of the result as numbers; engine nulls and anything else read as NaN. */
export function curveOf(data: Readonly<ClientSolveResult> | null | undefined, key: string): number[] {
  const list = data ? resultMember(data, key) : undefined;
  if (!Array.isArray(list)) return [];
  return list.map((v) => (typeof v === 'number' ? v : NaN));
}

/** The leverage curve of a basis: `leverage_h` for "ground", `leverage` for "static"; [] without data. */
export function basisLeverage(data: ClientSolveResult | null | undefined, basis: CurveBasis): number[] {
  return curveOf(data, basis === 'static' ? 'leverage' : 'leverage_h');
}

const num = (v: unknown): number => (typeof v === 'number' ? v : NaN);

/** a / b, or `fallback` when b is zero (a division that would give an infinity or NaN). */
function ratio(a: number, b: number, fallback: number): number {
  return b === 0 ? fallback : a / b;
}

interface SpringInUse {
  shockStroke: number;
  basePressure: number;
  data: SpringCurveData;
}

/** The force of curve `index` at displacement `key` (one decimal), NaN when absent. */
function curveForce(data: SpringCurveData, key: string, index: number): number {
  return num(data[key]?.[index]);
}

function withoutSpring(result: BikeResult): BikeResult {
  const settings: SpringSettings = { ...result.springSettings, displaySag: NaN, wheelTravel: NaN, shockTravel: NaN };
  const kin = result.kinematicData;
  if (!kin) return { ...result, springSettings: settings };
  const held = curveOf(kin, 'wheel_force').some((v) => v !== 0);
  if (!held) return { ...result, springSettings: settings };
  const zeros = () => new Array<number>(curveOf(kin, 'leverage').length).fill(0);
  const cleared: ClientSolveResult = { ...kin };
  for (const key of SPRING_CURVES) cleared[key] = zeros();
  return { ...result, kinematicData: cleared, springSettings: settings };
}

/**
 * The spline through the samples on a 0.1 mm grid from the first to the last
 * whole tenth the samples span (a travel of 52.3 mm ends the grid at 52.3,
 * not one step short through the binary error of 52.3 / 0.1). Grid values are
 * k / 10, the nearest doubles to their one-decimal texts. Samples without a
 * finite first or last x give an empty grid.
 */
function resampleTenths(xs: readonly number[], ys: readonly number[]): Resampled {
  const m = Math.min(xs.length, ys.length);
  const first = xs[0];
  const last = xs[m - 1];
  const out: Resampled = { x: [], y: [] };
  if (m === 0 || first === undefined || last === undefined || !Number.isFinite(first) || !Number.isFinite(last)) {
    return out;
  }
  const spline = cubicSpline(xs.slice(0, m), ys.slice(0, m));
  const hi = Math.floor(roundTo(last * 10, 6));
  for (let k = Math.ceil(roundTo(first * 10, 6)); k <= hi; k++) {
    const x = k / 10;
    out.x.push(x);
    out.y.push(spline.at(x));
  }
  return out;
}

/**
 * Fills the spring curves and the spring settings' outputs of a result from
 * the bike's spring. `leverage` is the curve of the page's basis, one value
 * per `d_shock` sample. Divisions by a zero travel or a zero force never
 * leave an infinity or NaN: the rate stays as it was and sags read as 0.
 */
export function applySpringModel({
  bike,
  bikeResult,
  leverage,
}: {
  bike: BikeDefinition;
  bikeResult: BikeResult;
  leverage: readonly number[];
}): BikeResult {
  const kin = bikeResult.kinematicData;
  const s: SpringSettings = { ...defaultSpringSettings(), ...bikeResult.springSettings };
  const dShock = curveOf(kin, 'd_shock');
  const d = dShock[dShock.length - 1];
  const simpleCoil = s.springType === SpringType.SIMPLE_COIL;

  const base: SpringInUse | null = simpleCoil
    ? { shockStroke: d ?? 0, basePressure: 0, data: {} }
    : bikeResult.spring
      ? { shockStroke: bikeResult.spring.shockStroke, basePressure: bikeResult.spring.basePressure, data: bikeResult.spring.data }
      : null;
  const curveIndex = simpleCoil ? 0 : Number.isFinite(s.spacerIdx) ? s.spacerIdx : 0;

  if (!kin || !d || !base) return withoutSpring({ ...bikeResult, springSettings: s });

  // Rear wheel load.
  let m: number;
  try {
    const g = geometryAtSize(bike.geometry, bike.selectedSize);
    m = (1 - ratio(g.cogX + g.rc, g.wheelbase, 1)) * g.riderWeight;
  } catch {
    m = NaN;
  }

  const g = Math.min(d, base.shockStroke);
  const linear = simpleCoil || base.basePressure === 0;
  let data = base.data;
  if (simpleCoil) {
    data = {};
    for (let tenths = 0; tenths <= Math.round(g * 10); tenths++) data[(tenths / 10).toFixed(1)] = [0];
  }

  const count = dShock.filter((v) => v <= g).length;
  const L = dShock.slice(0, count);
  const R = curveOf(kin, 'd_shockRaw').slice(0, count);
  const W = curveOf(kin, 'd_wheel_vert').slice(0, count);
  const lev = Array.from({ length: count }, (_, i) => num(leverage[i]));
  const E = W.length > 0 ? W[W.length - 1]! : 0;

  let N = linear ? s.coilRate : s.airRate;
  let shockSagFound = NaN;
  let wheelSagFound = NaN;

  if (s.rateType !== RateType.FIXED_RATE) {
    const wheel = resampleTenths(L, W);
    const idx =
      s.rateType === RateType.WHEEL_SAG ? nearestIndex(wheel.y, E * s.wheelSag) : nearestIndex(wheel.x, g * s.shockSag);
    if (idx >= 0) {
      const x = wheel.x[idx]!;
      // The leverage on the same spline grid, taken only where it is needed.
      const needed = m * cubicSpline(L, lev).at(x);
      const f = curveForce(data, x.toFixed(1), curveIndex);
      // A rate from a zero travel or a zero curve force is undefined: keep the stored one.
      const found = linear ? ratio(needed - f, x, NaN) : ratio(needed, f, NaN) * base.basePressure;
      const zeroDivisor = linear ? x === 0 : f === 0;
      if (!zeroDivisor) N = found;
      shockSagFound = ratio(x, g, 0);
      wheelSagFound = ratio(num(wheel.y[idx]), E, 0);
    }
  }

  const springForce: number[] = [];
  let previousBase = NaN;
  for (let i = 0; i < count; i++) {
    const k = L[i]!;
    const c = curveForce(data, k.toFixed(1), curveIndex);
    let force: number;
    if (linear) {
      force = R[i]! * N + c;
    } else {
      const baseForce = ratio(N, base.basePressure, 0) * c;
      force = baseForce;
      if (i > 0) {
        const step = R[i]! - R[i - 1]!;
        // Equal raw samples carry no slope.
        if (step !== 0) force += ((baseForce - previousBase) / step) * (R[i]! - k);
      }
      previousBase = baseForce;
    }
    springForce.push(force);
  }
  const wheelForce = springForce.map((f, i) => ratio(f, lev[i]!, 0));
  // Without wheel travel there is no rate to take: the rates read as 0.
  const wheelRate = E === 0 ? W.map(() => 0) : derivative(W, wheelForce);

  let wheelRateSmooth: number[];
  if (E === 0) {
    wheelRateSmooth = W.map(() => 0);
  } else {
    const grid = resampleTenths(W, wheelForce);
    wheelRateSmooth =
      grid.x.length > 0 ? polyFit(grid.x, derivative(grid.x, grid.y), Math.floor(E / 10), W) : W.map(() => NaN);
  }
  const energy = cumulativeTrapezoid(L, springForce).map((e) => e / 1000);

  if (s.rateType === RateType.FIXED_RATE) {
    const wheel = resampleTenths(L, W);
    const force = resampleTenths(L, wheelForce);
    const idx = nearestIndex(force.y, m);
    if (idx >= 0) {
      shockSagFound = ratio(num(force.x[idx]), g, 0);
      wheelSagFound = ratio(num(wheel.y[idx]), E, 0);
    }
  }

  const settings: SpringSettings = { ...s, wheelTravel: E, shockTravel: g };
  settings.shockSag =
    s.rateType === RateType.SHOCK_SAG && Math.abs(shockSagFound - s.shockSag) <= 0.001
      ? s.shockSag
      : roundTo(shockSagFound, 3);
  settings.wheelSag =
    s.rateType === RateType.WHEEL_SAG && Math.abs(wheelSagFound - s.wheelSag) <= 0.001
      ? s.wheelSag
      : roundTo(wheelSagFound, 3);
  settings.displaySag = s.rateType === RateType.SHOCK_SAG ? wheelSagFound : shockSagFound;
  if (linear) settings.coilRate = N;
  else settings.airRate = N;

  const kinematicData: ClientSolveResult = {
    ...kin,
    spring_force: springForce,
    wheel_force: wheelForce,
    wheel_rate: wheelRate,
    wheel_rate_smooth: wheelRateSmooth,
    energy,
  };
  return { ...bikeResult, kinematicData, springSettings: settings };
}

/**
 * The result update of an open bike: the result with one value set, its
 * kinematic data copied and the spring model applied again on the basis's
 * leverage.
 */
export function withResultValue<K extends keyof BikeResult>(
  bike: BikeDefinition,
  result: BikeResult,
  key: K,
  value: BikeResult[K],
  basis: CurveBasis,
): BikeResult {
  const next: BikeResult = { ...result, [key]: value };
  if (next.kinematicData) next.kinematicData = { ...next.kinematicData };
  return applySpringModel({ bike, bikeResult: next, leverage: basisLeverage(next.kinematicData, basis) });
}
