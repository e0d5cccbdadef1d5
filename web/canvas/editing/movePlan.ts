// What a drag or nudge moves: points translated by the delta, and the free
// ends of fixed-length pairs that swing on an arc about their pin.
import type { FixedLengthPair } from '@/bike/recompute';
import type { Vec } from '@/bike/shapes';
import type { PointSelection } from './selection';

export interface PointMovePlan {
  translated: number[];
  onArc: FixedLengthPair[];
}

/**
 * A selected free point whose pin is not selected goes on the arc; the free
 * partner of every selected pin moves with it; every other selected point is
 * translated.
 */
export function buildMovePlan(selection: PointSelection, pairs: readonly FixedLengthPair[]): PointMovePlan {
  const selected = new Set(selection.points);
  const translated: number[] = [];
  const onArc: FixedLengthPair[] = [];
  const add = (p: number) => {
    if (!translated.includes(p)) translated.push(p);
  };
  for (const p of selection.points) {
    const asFree = pairs.find((pair) => pair.free === p && !selected.has(pair.pin));
    if (asFree) {
      if (!onArc.includes(asFree)) onArc.push(asFree);
      continue;
    }
    add(p);
    for (const pair of pairs) if (pair.pin === p) add(pair.free);
  }
  return { translated, onArc };
}

/** Every point the plan reads a start position of: translated points, and each arc's free point and pin. */
export function planPoints(plan: PointMovePlan): number[] {
  const out = [...plan.translated];
  for (const pair of plan.onArc) for (const p of [pair.free, pair.pin]) if (!out.includes(p)) out.push(p);
  return out;
}

export function startsOf(plan: PointMovePlan, points: readonly (readonly number[])[]): Map<number, Vec> {
  const starts = new Map<number, Vec>();
  for (const p of planPoints(plan)) {
    const at = points[p];
    if (at) starts.set(p, [at[0]!, at[1]!]);
  }
  return starts;
}

export function startOf(starts: ReadonlyMap<number, Vec>, point: number): Vec {
  const at = starts.get(point);
  if (!at) throw new Error(`No start position for point ${point}`);
  return at;
}
