// The three coordinate systems: where the ground is drawn and how the bike
// layers are turned and moved so that the wheels stand on it.
import { commonTangent } from '@/bike/numeric';
import { distance, isFiniteVec, sub, type Vec } from '@/bike/shapes';

export const COORDINATE_SYSTEMS = ['Frame Reference', 'BB Reference', 'Ground Reference'] as const;
export interface GroundInput {
  coordinateSystem: number;
  frontAxle: Vec;
  rearAxle: Vec;
  frontRadius: number;
  rearRadius: number;
  /** The bottom bracket of the shown state. */
  bb: Vec;
  /** The selected size's `bbHeight`. */
  bbHeight: number;
}

export interface GroundLayout {
  /** Ground segments in model coordinates: two in frame reference, one otherwise. */
  segments: [Vec, Vec][];
  /** Model turn (rad, anticlockwise) of the bike layers about the origin. */
  rotation: number;
  /** Model lift (mm) of the bike layers after the turn. */
  lift: number;
}

const NONE: GroundLayout = { segments: [], rotation: 0, lift: 0 };

/** The lower common tangent of two circles: its touch points on the first and the second. */
export function lowerTangent(c1: Vec, r1: number, c2: Vec, r2: number): [Vec, Vec] | null {
  const d = distance(c1, c2);
  if (!(d > Math.abs(r1 - r2))) return null;
  // Left of the direction from the right-hand circle to the left-hand one lies below.
  const rightFirst = c1[0] >= c2[0];
  const [a, b] = rightFirst ? commonTangent(c1, c2, r1, r2) : commonTangent(c2, c1, r2, r1);
  const touch: [Vec, Vec] = rightFirst ? [a as Vec, b as Vec] : [b as Vec, a as Vec];
  return touch.every((p) => isFiniteVec(p)) ? touch : null;
}

/** Perpendicular distance from p to the line through a and b, positive above it. */
export function heightAbove(p: Vec, a: Vec, b: Vec): number {
  const d = sub(b, a);
  const len = Math.hypot(d[0], d[1]);
  if (len === 0) return Number.NaN;
  const cross = d[0] * (p[1] - a[1]) - d[1] * (p[0] - a[0]);
  return Math.abs(cross / len);
}

export function groundLayout(input: GroundInput): GroundLayout {
  const { frontAxle: fa, rearAxle: ra, frontRadius: rf, rearRadius: rr } = input;
  if (input.coordinateSystem === 0) {
    const under = (c: Vec, r: number): [Vec, Vec] | null =>
      isFiniteVec(c) && Number.isFinite(r) ? [[c[0] - r, c[1] - r], [c[0] + r, c[1] - r]] : null;
    return { segments: [under(ra, rr), under(fa, rf)].filter((s): s is [Vec, Vec] => s !== null), rotation: 0, lift: 0 };
  }
  if (!isFiniteVec(fa) || !isFiniteVec(ra)) return NONE;
  const touch = lowerTangent(fa, rf, ra, rr);
  if (!touch) return NONE;
  const [tf, tr] = touch;
  const along = sub(tf, tr);
  const len = Math.hypot(along[0], along[1]);
  if (len === 0) return NONE;
  const u: Vec = [along[0] / len, along[1] / len];
  const reach = distance(fa, ra) + rr;
  const segment: [Vec, Vec] = [
    [tr[0] + u[0] * reach, tr[1] + u[1] * reach],
    [tf[0] - u[0] * reach, tf[1] - u[1] * reach],
  ];
  const rotation = -Math.atan2(u[1], u[0]);
  let lift = 0;
  if (input.coordinateSystem === 2) {
    const h = heightAbove(input.bb, tr, tf);
    if (Number.isFinite(h) && Number.isFinite(input.bbHeight)) lift = h - input.bbHeight;
  }
  return { segments: [segment], rotation, lift };
}

/** A model point as the displayed frame shows it (the bike layers' turn and lift applied). */
export function displayedPoint(p: Vec, layout: Pick<GroundLayout, 'rotation' | 'lift'>): Vec {
  const c = Math.cos(layout.rotation);
  const s = Math.sin(layout.rotation);
  return [p[0] * c - p[1] * s, p[0] * s + p[1] * c + layout.lift];
}
