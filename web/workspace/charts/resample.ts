// The charts' x grid and the resampling of a curve onto it, with gaps where
// the curve has no finite values.
import { cubicSpline, range, roundTo } from '@/bike/numeric';

export const GRID_STEP_MM = 0.5;

/** The x axis maximum for a largest final x value m: round(m / 5 + 0.5) × 5, halves up. */
export function axisMaximum(m: number): number {
  return roundTo(m / 5 + 0.5, 0) * 5;
}

/** The grid 0, 0.5, … max, each value rounded to one decimal. */
export function chartGrid(max: number): number[] {
  return range([0, max], GRID_STEP_MM, 1);
}

const isFinitePair = (xs: ArrayLike<number>, ys: ArrayLike<number>, i: number) =>
  Number.isFinite(xs[i]) && Number.isFinite(ys[i]);

/** First index of an ascending grid at or above v. */
function firstAtOrAbove(grid: ArrayLike<number>, v: number): number {
  let lo = 0;
  let hi = grid.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (grid[mid]! < v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * Monotone cubic Hermite interpolation (Fritsch–Carlson slopes) of the
 * samples from..to (inclusive, x ascending) at the grid points inside them.
 */
function fillHermiteRun(xs: ArrayLike<number>, ys: ArrayLike<number>, from: number, to: number, grid: ArrayLike<number>, out: Float64Array): void {
  const n = to - from + 1;
  const h = new Float64Array(n - 1);
  const delta = new Float64Array(n - 1);
  for (let k = 0; k < n - 1; k++) {
    h[k] = xs[from + k + 1]! - xs[from + k]!;
    delta[k] = h[k]! === 0 ? 0 : (ys[from + k + 1]! - ys[from + k]!) / h[k]!;
  }
  const m = new Float64Array(n);
  m[0] = delta[0]!;
  m[n - 1] = delta[n - 2]!;
  for (let k = 1; k < n - 1; k++) {
    const a = delta[k - 1]!;
    const b = delta[k]!;
    if (a * b <= 0) m[k] = 0;
    else {
      const w1 = 2 * h[k]! + h[k - 1]!;
      const w2 = h[k]! + 2 * h[k - 1]!;
      m[k] = (w1 + w2) / (w1 / a + w2 / b);
    }
  }
  const x0 = xs[from]!;
  const x1 = xs[to]!;
  let seg = 0;
  for (let g = firstAtOrAbove(grid, x0); g < grid.length && grid[g]! <= x1; g++) {
    const x = grid[g]!;
    while (seg < n - 2 && x > xs[from + seg + 1]!) seg++;
    const d = h[seg]!;
    const ya = ys[from + seg]!;
    const yb = ys[from + seg + 1]!;
    if (d === 0) {
      out[g] = ya;
      continue;
    }
    const t = (x - xs[from + seg]!) / d;
    const t2 = t * t;
    const t3 = t2 * t;
    out[g] = (2 * t3 - 3 * t2 + 1) * ya + (t3 - 2 * t2 + t) * d * m[seg]! + (-2 * t3 + 3 * t2) * yb + (t3 - t2) * d * m[seg + 1]!;
  }
}

/**
 * The curve (xs, ys) on the grid: through the natural cubic spline when every
 * pair is finite; otherwise each run of at least two finite pairs gets its
 * own cubic Hermite spline and only grid points inside a run get a value.
 * Grid points without a value are NaN, which the charts draw as gaps.
 */
export function resampleOnGrid(xs: ArrayLike<number>, ys: ArrayLike<number>, grid: ArrayLike<number>): Float64Array {
  const n = Math.min(xs.length, ys.length);
  const out = new Float64Array(grid.length).fill(Number.NaN);
  if (n < 2) return out;
  let allFinite = true;
  for (let i = 0; i < n && allFinite; i++) allFinite = isFinitePair(xs, ys, i);
  if (allFinite) {
    const spline = cubicSpline(Array.from(xs).slice(0, n), Array.from(ys).slice(0, n));
    for (let g = 0; g < grid.length; g++) out[g] = spline.at(grid[g]!);
    return out;
  }
  let i = 0;
  while (i < n) {
    if (!isFinitePair(xs, ys, i)) {
      i++;
      continue;
    }
    let j = i;
    while (j + 1 < n && isFinitePair(xs, ys, j + 1)) j++;
    if (j > i) fillHermiteRun(xs, ys, i, j, grid, out);
    i = j + 1;
  }
  return out;
}

/** The value of a grid series at x by straight-line interpolation between grid points; NaN in a gap or outside. */
export function valueAtX(grid: ArrayLike<number>, ys: ArrayLike<number>, x: number): number {
  const n = Math.min(grid.length, ys.length);
  if (n === 0 || !(x >= grid[0]!) || !(x <= grid[n - 1]!)) return Number.NaN;
  const hi = Math.min(firstAtOrAbove(grid, x), n - 1);
  if (grid[hi] === x) return ys[hi]!;
  const lo = hi - 1;
  if (lo < 0) return Number.NaN;
  const x0 = grid[lo]!;
  const x1 = grid[hi]!;
  const t = x1 === x0 ? 0 : (x - x0) / (x1 - x0);
  return ys[lo]! + (ys[hi]! - ys[lo]!) * t;
}
