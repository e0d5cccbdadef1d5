// Plane vector operations on [x, y] pairs.
import type { Vec } from './types';

export function add(a: Vec, b: Vec): Vec {
  return [a[0] + b[0], a[1] + b[1]];
}

export function sub(a: Vec, b: Vec): Vec {
  return [a[0] - b[0], a[1] - b[1]];
}

export function scale(a: Vec, k: number): Vec {
  return [a[0] * k, a[1] * k];
}

/** a + d·k: the point k along direction d from a. */
export function along(a: Vec, d: Vec, k: number): Vec {
  return [a[0] + d[0] * k, a[1] + d[1] * k];
}

export function dot(a: Vec, b: Vec): number {
  return a[0] * b[0] + a[1] * b[1];
}

/** The 2-D cross product a × b (positive when b lies counter-clockwise of a). */
export function cross(a: Vec, b: Vec): number {
  return a[0] * b[1] - a[1] * b[0];
}

export function distance(a: Vec, b: Vec): number {
  return Math.hypot(b[0] - a[0], b[1] - a[1]);
}

/** Unit direction from a to b; [0, 0] for coincident points. */
export function unit(a: Vec, b: Vec): Vec {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const n = Math.hypot(dx, dy);
  return n === 0 ? [0, 0] : [dx / n, dy / n];
}

/** v turned a quarter turn counter-clockwise. */
export function leftPerp(v: Vec): Vec {
  return [-v[1], v[0]];
}

export function rotate(v: Vec, angle: number): Vec {
  const c = Math.cos(angle);
  const s = Math.sin(angle);
  return [v[0] * c - v[1] * s, v[0] * s + v[1] * c];
}

/** p turned by `angle` about `center`. */
export function rotateAbout(p: Vec, center: Vec, angle: number): Vec {
  return add(center, rotate(sub(p, center), angle));
}

/** The point of segment ab closest to p. */
export function closestOnSegment(p: Vec, a: Vec, b: Vec): Vec {
  const d = sub(b, a);
  const len2 = dot(d, d);
  if (len2 === 0) return [a[0], a[1]];
  const t = Math.min(1, Math.max(0, dot(sub(p, a), d) / len2));
  return along(a, d, t);
}

export function isFiniteVec(v: readonly number[] | null | undefined): v is Vec {
  return !!v && v.length >= 2 && Number.isFinite(v[0]) && Number.isFinite(v[1]);
}

/** Where a rigid motion takes p. */
export function applyMotion(m: { about: Vec; rot: number; disp: Vec }, p: Vec): Vec {
  return add(rotateAbout(p, m.about, m.rot), m.disp);
}

/** Where p came from under a rigid motion. */
export function undoMotion(m: { about: Vec; rot: number; disp: Vec }, p: Vec): Vec {
  return rotateAbout(sub(p, m.disp), m.about, -m.rot);
}
