// Snapping of dragged points to the drag-snap grid, and the arc of a
// fixed-length pair.
import type { FixedLengthPair } from '@/bike/recompute';
import type { Vec } from '@/bike/shapes';

const round6 = (v: number) => Math.round(v * 1e6) / 1e6;

/** v on the grid of `step` (rounded to 6 decimals); a step of 0 or less leaves v. */
export function snap(v: number, step: number): number {
  if (!(step > 0)) return v;
  return round6(Math.round(v / step) * step);
}

/** A drag delta snapped per axis so that start + delta lands on the grid. */
export function snapDelta(start: Vec, delta: Vec, step: number): Vec {
  if (!(step > 0)) return delta;
  return [snap(start[0] + delta[0], step) - start[0], snap(start[1] + delta[1], step) - start[1]];
}

/**
 * The free point of a pair dragged towards `target`: on the ray from its
 * pin towards the target, at the pair's length (pin + [length, 0] when they
 * coincide).
 */
export function arcPoint(pin: Vec, target: Vec, length: number): Vec {
  const dx = target[0] - pin[0];
  const dy = target[1] - pin[1];
  const d = Math.hypot(dx, dy);
  if (d === 0 || !Number.isFinite(d)) return [pin[0] + length, pin[1]];
  return [pin[0] + (dx * length) / d, pin[1] + (dy * length) / d];
}

/** The dotted guide of a pair's free end: 65 points over ±30° about its direction, at the pair's length. */
export const GUIDE_ARC_POINTS = 65;
export const GUIDE_ARC_SPAN_DEG = 30;

export function guideArc(pin: Vec, free: Vec, pair: Pick<FixedLengthPair, 'length'>): Vec[] {
  const mid = Math.atan2(free[1] - pin[1], free[0] - pin[0]);
  const span = (GUIDE_ARC_SPAN_DEG * Math.PI) / 180;
  const out: Vec[] = [];
  for (let i = 0; i < GUIDE_ARC_POINTS; i++) {
    const a = mid - span + (2 * span * i) / (GUIDE_ARC_POINTS - 1);
    out.push([pin[0] + Math.cos(a) * pair.length, pin[1] + Math.sin(a) * pair.length]);
  }
  return out;
}
