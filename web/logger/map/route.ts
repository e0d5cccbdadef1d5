// The recorded GPS route as the map draws it: the valid fixes in time order,
// simplified to at most 1,000 points and smoothed by corner cutting, with the
// position at a time and cuts of the route to a time range.

export interface RoutePoint {
  /** Seconds from the recording's start. */
  t: number;
  lat: number;
  lon: number;
}

export const MAX_SIMPLIFIED_POINTS = 1_000;
export const SMOOTHING_PASSES = 2;
const METRES_PER_DEGREE = 111_195;
const FIRST_TOLERANCE_M = 2;
const TOLERANCE_DOUBLINGS = 12;
const CORNER_CUT_M = 6;

/** A (time, value) series as the engine answers it. */
export interface XYSeries {
  x: ArrayLike<number>;
  y: ArrayLike<number>;
}

/** Latitude and longitude series of one recording joined into fixes (longitude read at the latitude's times). */
export function joinFixes(lat: XYSeries, lon: XYSeries): RoutePoint[] {
  const n = Math.min(lat.x.length, lat.y.length);
  const m = Math.min(lon.x.length, lon.y.length);
  const out: RoutePoint[] = [];
  let j = 0;
  for (let i = 0; i < n; i++) {
    const t = lat.x[i]!;
    if (!Number.isFinite(t)) continue;
    while (j + 1 < m && lon.x[j + 1]! <= t) j++;
    let value = NaN;
    if (m > 0 && lon.x[j] === t) value = lon.y[j]!;
    else if (m > 1 && j + 1 < m && lon.x[j]! <= t) {
      const t0 = lon.x[j]!;
      const t1 = lon.x[j + 1]!;
      value = t1 > t0 ? lon.y[j]! + ((t - t0) / (t1 - t0)) * (lon.y[j + 1]! - lon.y[j]!) : lon.y[j]!;
    }
    out.push({ t, lat: lat.y[i]!, lon: value });
  }
  return out;
}

/** Fixes with a finite time and a position on the globe, in time order, each position once in a row. */
export function validFixes(points: readonly RoutePoint[]): RoutePoint[] {
  const out: RoutePoint[] = [];
  let last: RoutePoint | null = null;
  for (const p of points) {
    if (!Number.isFinite(p.t) || !(Math.abs(p.lat) <= 90) || !(Math.abs(p.lon) <= 180)) continue;
    if (last && (p.t < last.t || (p.lat === last.lat && p.lon === last.lon))) continue;
    out.push(p);
    last = p;
  }
  return out;
}

/** Local metres (equirectangular about the first point's latitude). */
function projector(first: RoutePoint): (p: RoutePoint) => [number, number] {
  const kx = Math.cos((first.lat * Math.PI) / 180) * METRES_PER_DEGREE;
  return (p) => [p.lon * kx, p.lat * METRES_PER_DEGREE];
}

/**
 * Douglas–Peucker, measuring each point against the position on the segment
 * at its time fraction. The split tree is built once: a point survives a
 * tolerance when its own split distance and all its ancestors' exceed it, so
 * each tolerance tried afterwards is one pass over these values. A part whose
 * farthest point lies within the first tolerance is not split further: none
 * of its points can survive any tolerance tried.
 */
function significance(points: readonly RoutePoint[]): Float64Array {
  const n = points.length;
  const project = projector(points[0]!);
  const xs = new Float64Array(n);
  const ys = new Float64Array(n);
  const ts = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    [xs[i], ys[i]] = project(points[i]!);
    ts[i] = points[i]!.t;
  }
  const keep = new Float64Array(n);
  keep[0] = Infinity;
  keep[n - 1] = Infinity;
  const floor2 = FIRST_TOLERANCE_M * FIRST_TOLERANCE_M;
  const stack: number[] = [0, n - 1, Infinity];
  while (stack.length) {
    const cap = stack.pop()!;
    const b = stack.pop()!;
    const a = stack.pop()!;
    if (b - a < 2) continue;
    const ta = ts[a]!;
    const span = ts[b]! - ta;
    const perSecond = span > 0 ? 1 / span : 0;
    const ax = xs[a]!;
    const ay = ys[a]!;
    const dx = xs[b]! - ax;
    const dy = ys[b]! - ay;
    let best = -1;
    let at = a + 1;
    for (let k = a + 1; k < b; k++) {
      const f = (ts[k]! - ta) * perSecond;
      const ex = xs[k]! - (ax + f * dx);
      const ey = ys[k]! - (ay + f * dy);
      const d = ex * ex + ey * ey;
      if (d > best) {
        best = d;
        at = k;
      }
    }
    if (best <= floor2) continue;
    const s = Math.min(Math.sqrt(best), cap);
    keep[at] = s;
    stack.push(a, at, s, at, b, s);
  }
  return keep;
}

/** At most `max` points of the route (every point when it fits already). */
export function simplifyRoute(points: readonly RoutePoint[], max = MAX_SIMPLIFIED_POINTS): RoutePoint[] {
  if (points.length <= max) return points.slice();
  const keep = significance(points);
  let tolerance = FIRST_TOLERANCE_M;
  for (let i = 0; i <= TOLERANCE_DOUBLINGS; i++, tolerance *= 2) {
    let count = 0;
    for (let k = 0; k < keep.length; k++) if (keep[k]! > tolerance) count++;
    if (count <= max) return points.filter((_, k) => keep[k]! > tolerance);
  }
  const step = Math.ceil(points.length / (max - 1));
  const out: RoutePoint[] = [];
  for (let k = 0; k < points.length - 1; k += step) out.push(points[k]!);
  out.push(points[points.length - 1]!);
  return out;
}

function lerp(a: RoutePoint, b: RoutePoint, f: number): RoutePoint {
  return { t: a.t + f * (b.t - a.t), lat: a.lat + f * (b.lat - a.lat), lon: a.lon + f * (b.lon - a.lon) };
}

/** Corner cutting: each segment gives points at c and 1 − c of its length (c at most 6 m, at most a quarter). */
export function smoothRoute(points: readonly RoutePoint[], passes = SMOOTHING_PASSES): RoutePoint[] {
  if (points.length < 3) return points.slice();
  const project = projector(points[0]!);
  let line = points.slice();
  for (let pass = 0; pass < passes; pass++) {
    const next: RoutePoint[] = [line[0]!];
    for (let i = 0; i + 1 < line.length; i++) {
      const a = line[i]!;
      const b = line[i + 1]!;
      const [ax, ay] = project(a);
      const [bx, by] = project(b);
      const length = Math.hypot(bx - ax, by - ay);
      const c = length > 0 ? Math.min(0.25, CORNER_CUT_M / length) : 0.25;
      next.push(lerp(a, b, c), lerp(a, b, 1 - c));
    }
    next.push(line[line.length - 1]!);
    line = next;
  }
  return line;
}

/** The drawn route of a recording's fixes. */
export function prepareRoute(fixes: readonly RoutePoint[]): RoutePoint[] {
  return smoothRoute(simplifyRoute(validFixes(fixes)));
}

/** Index of the last point at or before t (−1 before the first). */
function indexAtOrBefore(route: readonly RoutePoint[], t: number): number {
  let lo = 0;
  let hi = route.length - 1;
  if (!route.length || t < route[0]!.t) return -1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (route[mid]!.t <= t) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** Where the route was at time t: interpolated between the fixes around it; null before the first or for no time. */
export function positionAt(route: readonly RoutePoint[], t: number): RoutePoint | null {
  if (!Number.isFinite(t)) return null;
  const i = indexAtOrBefore(route, t);
  if (i < 0) return null;
  const a = route[i]!;
  const b = route[i + 1];
  if (!b || b.t <= a.t) return { ...a, t };
  return { ...lerp(a, b, (t - a.t) / (b.t - a.t)), t };
}

/** The route between two times, starting and ending with interpolated points. */
export function cutRoute(route: readonly RoutePoint[], from: number, to: number): RoutePoint[] {
  if (route.length < 2) return [];
  const first = route[0]!.t;
  const last = route[route.length - 1]!.t;
  const a = Math.max(from, first);
  const b = Math.min(to, last);
  if (!(a < b)) return [];
  const out: RoutePoint[] = [positionAt(route, a)!];
  for (let i = indexAtOrBefore(route, a) + 1; i < route.length && route[i]!.t < b; i++) {
    if (route[i]!.t > a) out.push(route[i]!);
  }
  out.push(positionAt(route, b)!);
  return out;
}

export interface RouteParts {
  /** Parts drawn as the route outside the selection (each of at least two points). */
  outside: RoutePoint[][];
  selected: RoutePoint[];
}

/** The route split by the selected range; a range over the whole recording selects all of it. */
export function splitBySelection(route: readonly RoutePoint[], range: readonly [number, number], duration: number): RouteParts {
  const [a, b] = range;
  if (a <= 0 && b >= duration) return { outside: [], selected: route.slice() };
  const outside = [cutRoute(route, -Infinity, a), cutRoute(route, b, Infinity)].filter((part) => part.length >= 2);
  return { outside, selected: cutRoute(route, a, b) };
}
