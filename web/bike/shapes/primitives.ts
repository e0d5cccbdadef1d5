// Primitive shapes (hulls of discs, tubes, bands) and pivot bookkeeping.
import { PIVOT_SURROUND } from './constants';
import { ARC_TOLERANCE_MM, union } from './clip';
import { normalise } from './polygon';
import type { Circle, Pivot, Shape, Vec } from './types';
import { along, cross, distance, isFiniteVec, leftPerp, sub, unit } from './vector';

/** Pivots closer than this (mm) are one pivot. */
export const PIVOT_MATCH_MM = 0.5;
/** Consecutive tube circles closer than this (mm) are one circle. */
const MIN_TUBE_STEP_MM = 0.001;

export function bossRadius(pivot: Pivot): number {
  return pivot.diameter / 2 + (pivot.surround ?? PIVOT_SURROUND);
}

/** The pivot's bore: a disc of half its diameter. */
export function bore(pivot: Pivot): Shape {
  return disc(pivot.point, pivot.diameter / 2);
}

/** The pivot's boss: a disc of its boss radius. */
export function boss(pivot: Pivot): Shape {
  return disc(pivot.point, bossRadius(pivot));
}

function usableCircle(c: Circle): boolean {
  return isFiniteVec(c.center) && Number.isFinite(c.radius) && c.radius >= 0;
}

/** Points on a circle, close enough that chords stay within the arc tolerance. */
export function circlePoints(c: Circle): Vec[] {
  if (c.radius <= ARC_TOLERANCE_MM) return [[c.center[0], c.center[1]]];
  const steps = Math.max(8, Math.ceil(Math.PI / Math.acos(1 - ARC_TOLERANCE_MM / c.radius)));
  const out: Vec[] = [];
  for (let i = 0; i < steps; i++) {
    const a = (2 * Math.PI * i) / steps;
    out.push([c.center[0] + c.radius * Math.cos(a), c.center[1] + c.radius * Math.sin(a)]);
  }
  return out;
}

/**
 * The points of circlePoints(c) whose angle lies within `half` (plus one
 * step) of the direction `toward`.
 */
function gridArc(c: Circle, toward: number, half: number, out: Vec[]): void {
  const grid = circlePoints(c);
  const steps = grid.length;
  const step = (2 * Math.PI) / steps;
  const limit = half + step;
  for (let i = 0; i < steps; i++) {
    let off = (step * i - toward) % (2 * Math.PI);
    if (off > Math.PI) off -= 2 * Math.PI;
    if (off < -Math.PI) off += 2 * Math.PI;
    if (Math.abs(off) <= limit) out.push(grid[i]!);
  }
}

/**
 * The hull of two discs, as the hull of their sampled points, found from
 * the points near each far arc only: with centres d apart the outer
 * tangents touch both circles at ±acos((ra − rb) / d) from the direction
 * a → b. Discs of one centre and radius share their sample points
 * wherever they are used, so their outlines coincide instead of crossing.
 */
function pairHull(a: Circle, b: Circle): Shape {
  const d = distance(a.center, b.center);
  if (d <= Math.abs(a.radius - b.radius)) return hullOf(circlePoints(a.radius >= b.radius ? a : b));
  const phi = Math.atan2(b.center[1] - a.center[1], b.center[0] - a.center[0]);
  const beta = Math.acos((a.radius - b.radius) / d);
  const points: Vec[] = [];
  gridArc(b, phi, beta, points);
  gridArc(a, phi + Math.PI, Math.PI - beta, points);
  return hullOf(points);
}

/**
 * Indices of the convex hull of points, counter-clockwise, without points
 * that lie on an edge (monotone chain: both halves built over the points
 * sorted by x, then y).
 */
export function hullIndices(points: readonly Vec[]): number[] {
  const order = points.map((_, i) => i).sort((i, j) => points[i]![0] - points[j]![0] || points[i]![1] - points[j]![1]);
  if (order.length < 3) return order;
  const turn = (o: number, a: number, b: number) => cross(sub(points[a]!, points[o]!), sub(points[b]!, points[o]!));
  const half = (ids: readonly number[]) => {
    const out: number[] = [];
    for (const i of ids) {
      while (out.length >= 2 && turn(out[out.length - 2]!, out[out.length - 1]!, i) <= 0) out.pop();
      out.push(i);
    }
    out.pop();
    return out;
  };
  return [...half(order), ...half([...order].reverse())];
}

/**
 * A disc of radius r: the circle's sample points, which is what offsetting
 * the centre by r with round joins gives. Every disc and hull of discs of
 * one centre and radius uses the same points, so their outlines coincide.
 */
export function disc(center: Vec, r: number): Shape {
  if (!isFiniteVec(center) || !Number.isFinite(r) || r <= ARC_TOLERANCE_MM) return [];
  return [circlePoints({ center, radius: r })];
}

/** Convex hull of points as a counter-clockwise polygon; [] under three points off one line. */
export function hullOf(points: readonly Vec[]): Shape {
  if (points.length < 3 || !points.every((p) => isFiniteVec(p))) return [];
  const ids = hullIndices(points);
  return ids.length < 3 ? [] : [ids.map((i): Vec => [points[i]![0], points[i]![1]])];
}

/** The convex hull of the discs; empty when any circle is unusable. */
export function hullOfCircles(circles: readonly Circle[]): Shape {
  if (circles.length === 0 || !circles.every(usableCircle)) return [];
  if (circles.length === 2) return pairHull(circles[0]!, circles[1]!);
  return hullOf(circles.flatMap(circlePoints));
}

/** The hull of the pivots' boss discs. */
export function pivotHull(pivots: readonly Pivot[]): Shape {
  return hullOfCircles(pivots.map((p) => ({ center: p.point, radius: bossRadius(p) })));
}

/** A rectangle halfWidth either side of the segment from `from` to `to`. */
export function band(from: Vec, to: Vec, halfWidth: number): Shape {
  if (!isFiniteVec(from) || !isFiniteVec(to) || !(halfWidth > 0) || !Number.isFinite(halfWidth)) return [];
  if (distance(from, to) === 0) return [];
  const n = leftPerp(unit(from, to));
  return normalise([[along(from, n, -halfWidth), along(to, n, -halfWidth), along(to, n, halfWidth), along(from, n, halfWidth)]]);
}

export type TubeEnd = 'round' | 'butt';

/** The two points across a tube end, square to the direction of travel. */
function flatEnd(c: Circle, towards: Vec): Vec[] {
  const n = leftPerp(unit(c.center, towards));
  return [along(c.center, n, c.radius), along(c.center, n, -c.radius)];
}

/**
 * The hull of each pair of consecutive circles, united. A butt end stands
 * the end circle in by the two points across the tube, which cuts the
 * end flat; a single circle is a disc.
 */
export function tubeChain(circles: readonly Circle[], ends: { start?: TubeEnd; end?: TubeEnd } = {}): Shape {
  if (!circles.every(usableCircle)) return [];
  const chain: Circle[] = [];
  for (const c of circles) {
    const last = chain[chain.length - 1];
    if (!last || distance(last.center, c.center) >= MIN_TUBE_STEP_MM) chain.push(c);
  }
  if (chain.length === 0) return [];
  if (chain.length === 1) return disc(chain[0]!.center, chain[0]!.radius);
  const pieces: Shape[] = [];
  for (let i = 0; i + 1 < chain.length; i++) {
    const a = chain[i]!;
    const b = chain[i + 1]!;
    const pa = i === 0 && ends.start === 'butt' ? flatEnd(a, b.center) : circlePoints(a);
    const last = i + 2 === chain.length;
    const pb = last && ends.end === 'butt' ? flatEnd(b, a.center) : circlePoints(b);
    pieces.push(hullOf([...pa, ...pb]));
  }
  return pieces.length === 1 ? pieces[0]! : union(...pieces);
}

/** Cumulative length along a path at each of its points. */
function stations(path: readonly Vec[]): number[] {
  const out = [0];
  for (let i = 1; i < path.length; i++) out.push(out[i - 1]! + distance(path[i - 1]!, path[i]!));
  return out;
}

/** A tube along the path whose radius runs linearly with length from r0 to r1. */
export function taperedPath(
  path: readonly Vec[],
  r0: number,
  r1: number,
  ends: { start?: TubeEnd; end?: TubeEnd } = {},
): Shape {
  if (path.length === 0 || !path.every((p) => isFiniteVec(p))) return [];
  const s = stations(path);
  const total = s[s.length - 1]!;
  const circles = path.map((center, i) => ({
    center,
    radius: total > 0 ? r0 + ((r1 - r0) * s[i]!) / total : r0,
  }));
  return tubeChain(circles, ends);
}

/** The pivots with duplicates removed: larger diameters first, none within 0.5 mm of a kept one. */
export function dedupePivots(pivots: readonly Pivot[]): Pivot[] {
  const order = pivots
    .map((p, i) => ({ p, i }))
    .filter(({ p }) => isFiniteVec(p.point) && Number.isFinite(p.diameter))
    .sort((a, b) => b.p.diameter - a.p.diameter || a.i - b.i);
  const kept: Pivot[] = [];
  for (const { p } of order) {
    if (!kept.some((k) => distance(k.point, p.point) <= PIVOT_MATCH_MM)) kept.push(p);
  }
  return kept;
}

/** The deduplicated pivot within 0.5 mm of a position. */
export function pivotAt(pivots: readonly Pivot[], point: Vec): Pivot | undefined {
  if (!isFiniteVec(point)) return undefined;
  return dedupePivots(pivots).find((p) => distance(p.point, point) <= PIVOT_MATCH_MM);
}

/** The two pivots farthest apart; the first pair found wins a tie. */
export function farthestPair(pivots: readonly Pivot[]): [Pivot, Pivot] | null {
  let best: [Pivot, Pivot] | null = null;
  let bestDistance = -1;
  for (let i = 0; i < pivots.length; i++) {
    for (let j = i + 1; j < pivots.length; j++) {
      const d = distance(pivots[i]!.point, pivots[j]!.point);
      if (d > bestDistance) {
        bestDistance = d;
        best = [pivots[i]!, pivots[j]!];
      }
    }
  }
  return best;
}
