// Polygon measures and corner rounding of the program's own: areas,
// orientation, point location in a shape, and fillets on polylines.
import { ARC_TOLERANCE_MM, pointInPolygon, type Inside } from './clip';
import type { Polygon, Shape, Vec } from './types';
import { along, cross, dot, isFiniteVec, sub } from './vector';

/** Shoelace area: positive for counter-clockwise points (y up). */
export function signedArea(polygon: readonly Vec[]): number {
  let sum = 0;
  const n = polygon.length;
  for (let i = 0; i < n; i++) {
    const a = polygon[i]!;
    const b = polygon[(i + 1) % n]!;
    sum += a[0] * b[1] - b[0] * a[1];
  }
  return sum / 2;
}

/** Filled area of a shape whose holes run clockwise. */
export function shapeArea(shape: Shape): number {
  let sum = 0;
  for (const polygon of shape) sum += signedArea(polygon);
  return sum;
}

/** Polygons of fewer than 3 points dropped and clockwise ones turned round. */
export function normalise(shape: Shape): Shape {
  return shape
    .filter((polygon) => polygon.length >= 3)
    .map((polygon) => (signedArea(polygon) < 0 ? [...polygon].reverse() : polygon));
}

/** Whether a shape holds a hole (a clockwise polygon). */
export function hasHoles(shape: Shape): boolean {
  return shape.some((polygon) => signedArea(polygon) < 0);
}

/** Where p lies against a shape: on an edge, or inside by the non-zero rule. */
export function pointInShape(p: Vec, shape: Shape): Inside {
  let winding = 0;
  for (const polygon of shape) {
    const where = pointInPolygon(p, polygon);
    if (where === 'on') return 'on';
    if (where === 'inside') winding += signedArea(polygon) < 0 ? -1 : 1;
  }
  return winding !== 0 ? 'inside' : 'outside';
}

/** [minX, minY, maxX, maxY] of a shape; null when it has no points. */
export function bounds(shape: Shape): [number, number, number, number] | null {
  let box: [number, number, number, number] | null = null;
  for (const polygon of shape) {
    for (const [x, y] of polygon) {
      if (!box) box = [x, y, x, y];
      else {
        box[0] = Math.min(box[0], x);
        box[1] = Math.min(box[1], y);
        box[2] = Math.max(box[2], x);
        box[3] = Math.max(box[3], y);
      }
    }
  }
  return box;
}

/** Corners turning less than this (rad), or this close to a full reversal, stay sharp. */
const MIN_TURN_RAD = 0.001;

/** Chords that keep an arc of this radius turning by `turn` within the arc tolerance. */
export function filletSegments(radius: number, turn: number): number {
  const step = Math.acos(1 - ARC_TOLERANCE_MM / Math.max(radius, ARC_TOLERANCE_MM));
  return Math.max(2, Math.ceil(Math.abs(turn) / step));
}

/**
 * The polyline with each corner replaced by an arc of radius r, or of the
 * largest radius whose tangent points stay within half of each adjacent
 * edge. A closed polyline rounds every corner, an open one its inner ones.
 *
 * At a corner turning by θ, an arc of radius ρ touches both edges at
 * ρ·tan(|θ|/2) from the corner; its centre lies ρ to the inner side of the
 * incoming edge's tangent point.
 */
export function fillet(points: readonly Vec[], r: number, closed: boolean): Polygon {
  if (!points.every((p) => isFiniteVec(p)) || !Number.isFinite(r)) return [];
  const n = points.length;
  if (n < 3 || !(r > 0)) return points.map((p): Vec => [p[0], p[1]]);
  const out: Polygon = [];
  for (let i = 0; i < n; i++) {
    const p = points[i]!;
    const isEnd = !closed && (i === 0 || i === n - 1);
    if (isEnd) {
      out.push([p[0], p[1]]);
      continue;
    }
    const prev = points[(i - 1 + n) % n]!;
    const next = points[(i + 1) % n]!;
    out.push(...roundCorner(prev, p, next, r));
  }
  return out;
}

function roundCorner(prev: Vec, p: Vec, next: Vec, r: number): Vec[] {
  const a = sub(p, prev);
  const b = sub(next, p);
  const la = Math.hypot(a[0], a[1]);
  const lb = Math.hypot(b[0], b[1]);
  if (la === 0 || lb === 0) return [[p[0], p[1]]];
  const turn = Math.atan2(cross(a, b), dot(a, b));
  const abs = Math.abs(turn);
  if (abs < MIN_TURN_RAD || abs > Math.PI - MIN_TURN_RAD) return [[p[0], p[1]]];
  const tanHalf = Math.tan(abs / 2);
  const radius = Math.min(r, Math.min(la, lb) / 2 / tanHalf);
  const t = radius * tanHalf;
  const ua: Vec = [a[0] / la, a[1] / la];
  const ub: Vec = [b[0] / lb, b[1] / lb];
  const from = along(p, ua, -t);
  const side = turn > 0 ? 1 : -1;
  const center: Vec = [from[0] - ua[1] * radius * side, from[1] + ua[0] * radius * side];
  const segments = filletSegments(radius, turn);
  const start = sub(from, center);
  const arc: Vec[] = [];
  for (let k = 0; k <= segments; k++) {
    const angle = (turn * k) / segments;
    const c = Math.cos(angle);
    const s = Math.sin(angle);
    arc.push([center[0] + start[0] * c - start[1] * s, center[1] + start[0] * s + start[1] * c]);
  }
  // The last point is the outgoing tangent point, exactly.
  arc[segments] = along(p, ub, t);
  return arc;
}
