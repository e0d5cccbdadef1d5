// The yoke that extends a shock behind its end eye.
import { CORNER_RADIUS, PIVOT_DIAMETER, PIVOT_SURROUND, SHOCK_EXTENSION } from './constants';
import { roundedUnion, thickLine } from './clip';
import { disc } from './primitives';
import type { Circle, Shape, Vec } from './types';
import { along, distance, isFiniteVec, unit } from './vector';

export interface ShockYoke {
  /** Where the shock's end eye sits on the yoke, L behind the mount. */
  eye: Vec;
  /** Direction of the shock from its start to its end, rad. */
  rotation: number;
  /** The yoke in its own frame: eye at the origin, the mount at (L, 0). */
  shape: Shape;
  /** The pin the shock eye turns on, in the same frame. */
  pivot: Circle;
}

/**
 * A yoke of length L between the shock's end eye and its mount: a bar
 * butt-ended 13 mm behind the eye, a boss round the mount, corners rounded.
 * None below the shortest extension, for a non-finite length or for shock
 * ends that coincide.
 */
export function shockYoke(start: Vec, end: Vec, length: number): ShockYoke | null {
  if (!isFiniteVec(start) || !isFiniteVec(end) || distance(start, end) === 0) return null;
  if (!Number.isFinite(length) || length < SHOCK_EXTENSION.minLength) return null;
  const u = unit(start, end);
  const half = SHOCK_EXTENSION.yokeHalfWidth;
  const bar = thickLine([[-half, 0], [length, 0]], half, 'butt');
  const mount = disc([length, 0], PIVOT_DIAMETER / 2 + PIVOT_SURROUND);
  return {
    eye: along(end, u, -length),
    rotation: Math.atan2(u[1], u[0]),
    shape: roundedUnion([bar, mount], CORNER_RADIUS),
    pivot: { center: [0, 0], radius: SHOCK_EXTENSION.pivotDiameter / 2 },
  };
}
