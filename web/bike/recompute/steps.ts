// The recompute steps of a bike: the values that follow from its inputs
// (derived geometry rows and placed points, the shock and sensor ends held at
// a fixed length, the flip-chip solution), each run after a change whose
// paths hold one of the step's trigger words.
import type { BikeDefinition } from '../schema/bike';
import type { ChipSolution } from '../schema/solverInfo';
import { pinnedShockEye } from '../schema/solverInfo';
import type { PointPair } from '../schema/points';
import { distance } from '../numeric/geometry';
import { roundTo } from '../numeric/numbers';
import { triggersMatch, type Path } from '../history/mutator';
import { solverFacade, solverReport, type SolverReport } from '../solver';

export type RecomputeStepName = 'compute-geo' | 'compute-shock-point' | 'compute-daq-point' | 'compute-modified-geo';

export interface RecomputeStep {
  name: RecomputeStepName;
  triggers: readonly string[];
  /** Writes the step's values straight into the bike. */
  effect: (bike: BikeDefinition) => void;
}

/** The solver calls the geometry steps need. */
export interface GeometryFacade {
  computeGeometry(bike: BikeDefinition): Record<string, unknown>;
  computeLinkage(bike: BikeDefinition): ChipSolution;
}

export interface RecomputeSteps {
  steps: readonly RecomputeStep[];
  /** Runs every step in order on the bike. */
  deriveBike(bike: BikeDefinition): void;
  /** The solver's derived geometry for the bike without storing it, or null when the call fails. */
  derivedGeometryOrNull(bike: BikeDefinition): Record<string, unknown> | null;
  /** The steps whose triggers match the changed paths, in order. */
  stepsFor(paths: readonly Path[]): RecomputeStep[];
}

export const STEP_TRIGGERS: Readonly<Record<RecomputeStepName | 'solve-bike', readonly string[]>> = {
  'compute-geo': ['geometry', 'points', 'drivetrainInfo', 'selectedSize'],
  'compute-shock-point': ['geometry', 'points', 'solverInfo', 'selectedSize'],
  'compute-daq-point': ['geometry', 'points', 'solverInfo', 'selectedSize'],
  'compute-modified-geo': ['geometry', 'points', 'drivetrainInfo', 'solverInfo', 'selectedSize'],
  'solve-bike': ['geometry', 'points', 'drivetrainInfo', 'solverInfo', 'selectedSize'],
};

/** The geometry rows the solver derives, one value per size. */
export const DERIVED_GEOMETRY_ROWS = [
  'cs',
  'bbHeight',
  'stack',
  'fc',
  'seatedFit',
  'trail',
  'wheelbase',
  'htt',
  'cogX',
  'cogY',
] as const;

const PLACED_POINTS: readonly (readonly [string, number])[] = [
  ['bbPoint', 0],
  ['rearWheelPoint', 1],
  ['frontWheelPoint', 19],
];

/** Two points held at a fixed distance: the pinned point stays, the free one is placed. */
export interface FixedLengthPair {
  kind: 'shock' | 'daq';
  pin: number;
  free: number;
  length: number;
}

/** The bike's fixed-length pairs: the shock when its length is fixed, then the sensor when it is used. */
export function fixedLengthPairs(bike: Pick<BikeDefinition, 'solverInfo'>): FixedLengthPair[] {
  const s = bike.solverInfo;
  const pairs: FixedLengthPair[] = [];
  if (s.shockLengthFixed === 1) {
    const pin = pinnedShockEye(s);
    pairs.push({ kind: 'shock', pin, free: pin === 2 ? 3 : 2, length: s.shockLength + s.shockExtLength });
  }
  if (s.usesDAQ === 1) pairs.push({ kind: 'daq', pin: 14, free: 15, length: s.daqLength });
  return pairs;
}

/** `point` moved along the ray from `pin` to lie `length` from it (pin + [length, 0] when they coincide). */
export function placeAtLength(pin: readonly number[], point: readonly number[], length: number): PointPair {
  const d = distance(pin, point);
  if (d === 0) return [pin[0]! + length, pin[1]!];
  if (Math.abs(d - length) <= 1e-9) return [point[0]!, point[1]!];
  return [pin[0]! + ((point[0]! - pin[0]!) * length) / d, pin[1]! + ((point[1]! - pin[1]!) * length) / d];
}

const samePair = (a: readonly number[] | undefined, b: readonly number[]) => a?.[0] === b[0] && a?.[1] === b[1];

/** Writes changed points (as a new list) and changed settings into the bike; unchanged values are left alone. */
function storePlaced(
  bike: BikeDefinition,
  points: Map<number, PointPair>,
  settings: Partial<BikeDefinition['solverInfo']>,
): void {
  const changedPoints = [...points].filter(([i, p]) => !samePair(bike.points[i], p));
  if (changedPoints.length > 0) {
    const next = bike.points.map((p) => [p[0], p[1]] as PointPair);
    for (const [i, p] of changedPoints) next[i] = p;
    bike.points = next;
  }
  const info = bike.solverInfo as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(settings)) if (!Object.is(info[key], value)) info[key] = value;
}

/** Keeps the shock eyes apart: a fixed length moves the free eye, a free length follows the eyes. */
export function rotateShockPoint(bike: BikeDefinition): void {
  const s = bike.solverInfo;
  const pin = pinnedShockEye(s);
  const free = pin === 2 ? 3 : 2;
  const pinned = bike.points[pin]!;
  let freePoint: PointPair = [bike.points[free]![0], bike.points[free]![1]];
  let shockLength = s.shockLength;
  let shockExtLength = s.shockExtLength;
  if (distance(pinned, freePoint) < 0.01) {
    if (shockLength < 0.1) shockLength = 0.1;
    freePoint = [pinned[0] + shockLength, pinned[1]];
    shockExtLength = 0;
  }
  if (s.shockLengthFixed === 1) {
    freePoint = placeAtLength(pinned, freePoint, shockLength + shockExtLength);
  } else {
    shockExtLength = roundTo(distance(pinned, freePoint) - shockLength, 2);
  }
  storePlaced(bike, new Map([[free, freePoint]]), { shockLength, shockExtLength });
}

/** Keeps the free sensor end (point 15) at the sensor length from point 14. */
export function rotateDaqPoint(bike: BikeDefinition): void {
  const s = bike.solverInfo;
  if (s.usesDAQ !== 1) return;
  const start = bike.points[14]!;
  const end = bike.points[15]!;
  let daqLength = s.daqLength;
  let placed: PointPair;
  if (distance(start, end) < 0.01) {
    if (daqLength < 0.1) daqLength = 0.1;
    placed = [start[0] + daqLength, end[1]];
  } else {
    placed = placeAtLength(start, end, daqLength);
  }
  storePlaced(bike, new Map([[15, placed]]), { daqLength });
}

function isPair(v: unknown): v is [number | null, number | null] {
  return Array.isArray(v) && v.length === 2 && v.every((n) => n === null || typeof n === 'number');
}

/** A derived row as numbers; the engine writes non-finite values as null. */
function numericRow(v: unknown): number[] | null {
  if (!Array.isArray(v) || !v.every((n) => n === null || typeof n === 'number')) return null;
  return v.map((n) => (typeof n === 'number' ? n : NaN));
}

const identity = <T>(v: T): T => v;

export const GEOMETRY_FEATURE = 'Geometry calculation';
export const CHIP_FEATURE = 'Flip chip calculation';

/**
 * The four geometry steps over a solver facade (the page's by default, whose
 * reporter drops a solver that has not started and repeats of one failure).
 * `unwrap` gives the plain form of an observable bike for the solver
 * (identity for plain data).
 */
export function createRecomputeSteps({
  facade = solverFacade,
  reporter = solverReport,
  unwrap = identity,
}: {
  facade?: GeometryFacade;
  reporter?: SolverReport;
  unwrap?: <T>(value: T) => T;
} = {}): RecomputeSteps {
  const derivedGeometryOrNull = (bike: BikeDefinition): Record<string, unknown> | null => {
    try {
      return facade.computeGeometry(unwrap(bike));
    } catch (err) {
      reporter.error({ feature: GEOMETRY_FEATURE, err, input: unwrap(bike) });
      return null;
    }
  };

  const computeGeo = (bike: BikeDefinition): void => {
    const answer = derivedGeometryOrNull(bike);
    if (!answer) return;
    for (const row of DERIVED_GEOMETRY_ROWS) {
      const values = numericRow(answer[row]);
      const stored = bike.geometry[row];
      const same = stored?.length === values?.length && values?.every((v, i) => Object.is(v, stored![i]));
      if (values && !same) bike.geometry[row] = values;
    }
    const points = new Map<number, PointPair>();
    for (const [key, index] of PLACED_POINTS) {
      const p = answer[key];
      if (isPair(p)) points.set(index, [p[0] ?? NaN, p[1] ?? NaN]);
    }
    storePlaced(bike, points, {});
  };

  const computeModifiedGeo = (bike: BikeDefinition): void => {
    let solution: ChipSolution;
    try {
      solution = facade.computeLinkage(unwrap(bike));
    } catch {
      return;
    }
    bike.solverInfo.chipSolution = solution;
    if (solution.error) reporter.debug('Invalid Chip Config', CHIP_FEATURE);
  };

  const steps: RecomputeStep[] = [
    { name: 'compute-geo', triggers: STEP_TRIGGERS['compute-geo'], effect: computeGeo },
    { name: 'compute-shock-point', triggers: STEP_TRIGGERS['compute-shock-point'], effect: rotateShockPoint },
    { name: 'compute-daq-point', triggers: STEP_TRIGGERS['compute-daq-point'], effect: rotateDaqPoint },
    { name: 'compute-modified-geo', triggers: STEP_TRIGGERS['compute-modified-geo'], effect: computeModifiedGeo },
  ];

  return {
    steps,
    deriveBike(bike) {
      for (const step of steps) step.effect(bike);
    },
    derivedGeometryOrNull,
    stepsFor(paths) {
      return steps.filter((step) => triggersMatch(step.triggers, paths));
    },
  };
}
