// The shown travel state: which sweep state a travel fraction shows, the
// one-state sweep used when the solver cannot sweep the bike, the warning of
// a sweep that stopped short, and the front axle of the front travel.
import { PointId, type BikeDefinition } from '@/bike/schema';
import { sweepStateForTravel, type TravelSweep } from '@/bike/solver';
import { distance, isFiniteVec, type Vec } from '@/bike/shapes';

/** The state a rear travel fraction (0 to 1) shows. */
export function shownStateIndex(sweep: TravelSweep, fraction: number): number {
  if (sweep.shockLengths.length <= 1) return 0;
  return sweepStateForTravel(sweep, Number.isFinite(fraction) ? fraction : 0);
}

/** Shock displacement of a state from state 0, positive into the stroke. */
export function stateTravel(sweep: TravelSweep, index: number): number {
  const length = sweep.shockLengths[index];
  const first = sweep.shockLengths[0];
  if (!Number.isInteger(index) || length === undefined || first === undefined) {
    throw new Error(`Travel sweep state ${index} out of range`);
  }
  return (first - length) * sweep.shockDir;
}

/**
 * The one-state sweep of the bike's own points, drawn when the solver cannot
 * sweep the bike: no link moves, no instant centre, error flag set.
 */
export function staticSweep(bike: Pick<BikeDefinition, 'points' | 'solverInfo'>): TravelSweep {
  const points = bike.points.map((p): [number, number] => [p[0], p[1]]);
  const start = points[PointId.SHOCK_START] as Vec;
  const end = points[PointId.SHOCK_END] as Vec;
  return {
    shockLengths: [isFiniteVec(start) && isFiniteVec(end) ? distance(start, end) : 0],
    points: [points],
    transforms: [[]],
    instantCenters: [[Number.NaN, Number.NaN]],
    shockStroke: bike.solverInfo.shockStroke,
    shockDir: 1,
    error: true,
    termination: 'full',
  };
}

/** A number with one decimal at most, without trailing zeros. */
export function oneDecimal(v: number): string {
  const r = Math.round(v * 10) / 10;
  return String(Object.is(r, -0) ? 0 : r);
}

/** The warning of a sweep that stopped before the full stroke, or null. */
export function sweepWarning(sweep: TravelSweep): string | null {
  if (!sweep.error) return null;
  const lengths = sweep.shockLengths;
  if (lengths.length <= 1 && sweep.termination === 'full') return null;
  const covered = Math.abs((lengths[lengths.length - 1] ?? 0) - (lengths[0] ?? 0));
  const stroke = sweep.shockStroke;
  if (!(covered < stroke)) return null;
  const what = sweep.termination === 'inversion' ? 'Shock inversion' : 'Linkage lock';
  return `${what} found at ${oneDecimal(covered)} of ${oneDecimal(stroke)} mm`;
}

/** The instant centre of a state, or null when it is not a number. */
export function instantCentre(sweep: TravelSweep, index: number): Vec | null {
  const c = sweep.instantCenters[index];
  return isFiniteVec(c) ? [c[0], c[1]] : null;
}

/** Row of the results nearest a shock displacement; -1 without results. */
export function nearestResultRow(dShock: readonly number[] | undefined, travel: number): number {
  if (!dShock || dShock.length === 0 || !Number.isFinite(travel)) return -1;
  let best = -1;
  let gap = Infinity;
  for (let i = 0; i < dShock.length; i++) {
    const g = Math.abs(dShock[i]! - travel);
    if (g < gap) {
      gap = g;
      best = i;
    }
  }
  return best;
}
