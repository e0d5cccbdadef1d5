// Polygon booleans and offsetting on a 0.01 mm integer grid with non-zero
// filling. This module is the only user of the clipping library: shapes go
// in and come out as model millimetres, and nothing it is given makes it
// throw (unusable polygons are left out).
import {
  Clipper,
  ClipperOffset,
  EndType,
  FillRule,
  JoinType,
  PointInPolygonResult,
  type Path64,
  type Paths64,
} from 'clipper2-ts';
import type { Shape, Vec } from './types';

/** Grid units per millimetre. */
const GRID_PER_MM = 100;
/** Miter joins are cut off beyond this many times the offset. */
const MITER_LIMIT = 4;
/** Largest gap between an arc and the chords that stand for it, mm. */
export const ARC_TOLERANCE_MM = 0.05;
/**
 * Coordinates beyond this (mm) are refused: the grid values would pass the
 * range where doubles still hold whole numbers exactly.
 */
const MAX_COORD_MM = 1e9;

export type Join = 'miter' | 'round' | 'square';
export type End = 'polygon' | 'butt' | 'round';

const JOINS: Record<Join, JoinType> = { miter: JoinType.Miter, round: JoinType.Round, square: JoinType.Square };
const ENDS: Record<End, EndType> = { polygon: EndType.Polygon, butt: EndType.Butt, round: EndType.Round };

function usable(v: number): boolean {
  return Number.isFinite(v) && Math.abs(v) <= MAX_COORD_MM;
}

/** A polygon or path on the grid; null when any of its points is unusable. */
function toPath(points: readonly Vec[]): Path64 | null {
  const path: Path64 = [];
  for (const p of points) {
    if (!usable(p[0]) || !usable(p[1])) return null;
    path.push({ x: Math.round(p[0] * GRID_PER_MM), y: Math.round(p[1] * GRID_PER_MM) });
  }
  return path;
}

function toPaths(shape: readonly (readonly Vec[])[], minPoints: number): Paths64 {
  const paths: Paths64 = [];
  for (const polygon of shape) {
    if (polygon.length < minPoints) continue;
    const path = toPath(polygon);
    if (path) paths.push(path);
  }
  return paths;
}

function fromPaths(paths: Paths64): Shape {
  return paths.filter((p) => p.length >= 3).map((p) => p.map((q): Vec => [q.x / GRID_PER_MM, q.y / GRID_PER_MM]));
}

function inflate(paths: Paths64, delta: number, join: JoinType, end: EndType): Paths64 {
  if (paths.length === 0) return [];
  if (join === JoinType.Round && end === EndType.Polygon) return roundOffset(paths, delta * GRID_PER_MM);
  const co = new ClipperOffset(MITER_LIMIT, ARC_TOLERANCE_MM * GRID_PER_MM);
  co.addPaths(paths, join, end);
  const out: Paths64 = [];
  co.execute(delta * GRID_PER_MM, out);
  return out;
}

/**
 * Round-joined offset of closed paths by d grid units, built here and
 * cleaned by one union, as the library's own offsetter does. It differs at
 * corners the offset cuts into (convex corners when shrinking, concave ones
 * when growing): where both edges are long enough, such a corner becomes
 * the single point where the two offset edges meet, instead of a loop out
 * to the corner and back that the union then has to remove. On polygons
 * that stand for arcs (every disc and rounded corner) that is most
 * corners, and the union is many times cheaper without the loops. A round
 * join that one chord serves within the arc tolerance is likewise one
 * point where the offset edges meet.
 *
 * Edge normals point right of the direction of travel, which is outward
 * for counter-clockwise outlines and clockwise holes alike.
 */
function roundOffset(input: Paths64, d: number): Paths64 {
  if (Math.abs(d) < 0.5) return input;
  const reversed = ClipperOffset.getLowestPathInfo(input).isNegArea;
  const paths = reversed ? input.map((p) => [...p].reverse()) : input;
  const tolerance = ARC_TOLERANCE_MM * GRID_PER_MM;
  const stepsPerRad = Math.PI / Math.acos(1 - Math.min(tolerance, Math.abs(d)) / Math.abs(d)) / (2 * Math.PI);
  const raw: Paths64 = [];
  for (const path of paths) {
    const pts = withoutRepeats(path);
    const n = pts.length;
    if (n < 3) continue;
    const nx: number[] = [];
    const ny: number[] = [];
    const len: number[] = [];
    for (let i = 0; i < n; i++) {
      const a = pts[i]!;
      const b = pts[(i + 1) % n]!;
      const l = Math.hypot(b.x - a.x, b.y - a.y);
      nx.push((b.y - a.y) / l);
      ny.push(-(b.x - a.x) / l);
      len.push(l);
    }
    const out: Path64 = [];
    for (let j = 0, k = n - 1; j < n; k = j, j++) {
      const p = pts[j]!;
      const sinA = nx[k]! * ny[j]! - ny[k]! * nx[j]!;
      const cosA = nx[k]! * nx[j]! + ny[k]! * ny[j]!;
      const push = (x: number, y: number) => out.push({ x: Math.round(x), y: Math.round(y) });
      const meet = () => {
        const q = d / (1 + cosA);
        push(p.x + (nx[k]! + nx[j]!) * q, p.y + (ny[k]! + ny[j]!) * q);
      };
      if (cosA > -0.999 && sinA * d < 0) {
        // The offset cuts into this corner: its edges meet, unless one is too
        // short to reach the meeting point, when the loop is left to the union.
        const reach = (Math.abs(d) * Math.abs(sinA)) / (1 + cosA);
        if (2 * reach <= Math.min(len[k]!, len[j]!)) meet();
        else {
          push(p.x + nx[k]! * d, p.y + ny[k]! * d);
          out.push(p);
          push(p.x + nx[j]! * d, p.y + ny[j]! * d);
        }
        continue;
      }
      const angle = Math.atan2(sinA, cosA);
      const steps = Math.ceil(stepsPerRad * Math.abs(angle));
      if (steps <= 1 && cosA > 0) {
        meet();
        continue;
      }
      // An arc round the corner from one edge's offset to the other's.
      for (let i = 0; i <= steps; i++) {
        const t = (angle * i) / steps;
        const c = Math.cos(t);
        const s = Math.sin(t);
        push(p.x + (nx[k]! * c - ny[k]! * s) * d, p.y + (nx[k]! * s + ny[k]! * c) * d);
      }
    }
    raw.push(out);
  }
  return Clipper.union(raw, FillRule.Positive);
}

function withoutRepeats(path: Path64): Path64 {
  const out: Path64 = [];
  for (const p of path) {
    const last = out[out.length - 1];
    if (!last || last.x !== p.x || last.y !== p.y) out.push(p);
  }
  while (out.length > 1 && out[0]!.x === out[out.length - 1]!.x && out[0]!.y === out[out.length - 1]!.y) out.pop();
  return out;
}

/**
 * Grows (delta > 0) or shrinks a shape, or with an end other than
 * "polygon" thickens its polygons as open paths by delta either side.
 */
export function offset(shape: Shape, delta: number, join: Join = 'miter', end: End = 'polygon'): Shape {
  if (!Number.isFinite(delta)) return [];
  const closed = end === 'polygon';
  if (!closed && !(delta > 0)) return [];
  return fromPaths(inflate(toPaths(shape, closed ? 3 : 1), delta, JOINS[join], ENDS[end]));
}

/** An open path thickened by r either side, miter joins, the given ends. */
export function thickLine(path: readonly Vec[], r: number, end: Exclude<End, 'polygon'> = 'butt'): Shape {
  if (!(r > 0) || !Number.isFinite(r) || path.length === 0) return [];
  const p = toPath(path);
  if (!p) return [];
  return fromPaths(inflate([p], r, JoinType.Miter, ENDS[end]));
}

/** Everything covered by any of the shapes. */
export function union(...shapes: Shape[]): Shape {
  const paths = toPaths(shapes.flat(), 3);
  if (paths.length === 0) return [];
  return fromPaths(Clipper.union(paths, FillRule.NonZero));
}

/** What of `a` lies outside `b`. */
export function difference(a: Shape, b: Shape): Shape {
  const subject = toPaths(a, 3);
  if (subject.length === 0) return [];
  const clip = toPaths(b, 3);
  if (clip.length === 0) return fromPaths(Clipper.union(subject, FillRule.NonZero));
  return fromPaths(Clipper.difference(subject, clip, FillRule.NonZero));
}

/** What `a` and `b` both cover. */
export function intersection(a: Shape, b: Shape): Shape {
  const subject = toPaths(a, 3);
  const clip = toPaths(b, 3);
  if (subject.length === 0 || clip.length === 0) return [];
  return fromPaths(Clipper.intersect(subject, clip, FillRule.NonZero));
}

/**
 * The union with every corner rounded to radius r, convex and concave alike:
 * grown by r, shrunk by r (which rounds the concave corners), shrunk by r
 * and grown by r (which rounds the convex ones).
 */
export function roundedUnion(shapes: Shape[], r = 4): Shape {
  const paths = toPaths(shapes.flat(), 3);
  if (paths.length === 0) return [];
  let out = Clipper.union(paths, FillRule.NonZero);
  if (!(r > 0) || !Number.isFinite(r)) return fromPaths(out);
  for (const step of [r, -r, -r, r]) {
    out = inflate(out, step, JoinType.Round, EndType.Polygon);
  }
  return fromPaths(out);
}

export type Inside = 'inside' | 'on' | 'outside';

/** Where p lies against a polygon, judged on the grid. */
export function pointInPolygon(p: Vec, polygon: readonly Vec[]): Inside {
  const pt = toPath([p]);
  const path = polygon.length >= 3 ? toPath(polygon) : null;
  if (!pt || !path) return 'outside';
  const r = Clipper.pointInPolygon(pt[0]!, path);
  return r === PointInPolygonResult.IsInside ? 'inside' : r === PointInPolygonResult.IsOn ? 'on' : 'outside';
}
