// Curve routines: natural cubic spline, resampling on a fixed step,
// finite-difference derivatives and least-squares polynomial smoothing.
import { range, roundTo } from './numbers';

export interface CubicSpline {
  /** Spline value at x; x at or below the first knot uses the first interval, beyond the last gives NaN. */
  at(x: number): number;
}

/**
 * Natural cubic spline through (xs, ys), xs ascending. The knot slopes solve a
 * tridiagonal system that is diagonally dominant in rows and columns, so
 * Gaussian elimination with partial pivoting never exchanges rows and reduces
 * to the forward sweep and back substitution done here.
 */
export function cubicSpline(xs: readonly number[], ys: readonly number[]): CubicSpline {
  const n = Math.min(xs.length, ys.length) - 1;
  const x = xs.slice(0, n + 1);
  const y = ys.slice(0, n + 1);
  const k = new Float64Array(Math.max(n + 1, 0));
  if (n >= 1) {
    const sub = new Float64Array(n + 1);
    const diag = new Float64Array(n + 1);
    const sup = new Float64Array(n + 1);
    const rhs = new Float64Array(n + 1);
    const h = (i: number) => x[i]! - x[i - 1]!;
    diag[0] = 2 / h(1);
    sup[0] = 1 / h(1);
    rhs[0] = (3 * (y[1]! - y[0]!)) / h(1) ** 2;
    for (let i = 1; i < n; i++) {
      const hi = h(i);
      const hn = h(i + 1);
      sub[i] = 1 / hi;
      diag[i] = 2 * (1 / hi + 1 / hn);
      sup[i] = 1 / hn;
      rhs[i] = 3 * ((y[i]! - y[i - 1]!) / hi ** 2 + (y[i + 1]! - y[i]!) / hn ** 2);
    }
    sub[n] = 1 / h(n);
    diag[n] = 2 / h(n);
    rhs[n] = (3 * (y[n]! - y[n - 1]!)) / h(n) ** 2;
    for (let i = 1; i <= n; i++) {
      const f = sub[i]! / diag[i - 1]!;
      diag[i] = diag[i]! - f * sup[i - 1]!;
      rhs[i] = rhs[i]! - f * rhs[i - 1]!;
    }
    k[n] = rhs[n]! / diag[n]!;
    for (let i = n - 1; i >= 0; i--) k[i] = (rhs[i]! - sup[i]! * k[i + 1]!) / diag[i]!;
  }
  return {
    at(v: number): number {
      if (n < 1) return n === 0 && v === x[0] ? y[0]! : NaN;
      if (!(v <= x[n]!)) return NaN;
      let lo = 1;
      let hi = n;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (x[mid]! < v) lo = mid + 1;
        else hi = mid;
      }
      const i = lo;
      const d = x[i]! - x[i - 1]!;
      const t = (v - x[i - 1]!) / d;
      const dy = y[i]! - y[i - 1]!;
      const a = k[i - 1]! * d - dy;
      const b = -k[i]! * d + dy;
      return (1 - t) * y[i - 1]! + t * y[i]! + t * (1 - t) * (a * (1 - t) + b * t);
    },
  };
}

export interface ResampleOptions {
  start?: number;
  end?: number;
  xPrecision?: number;
  yPrecision?: number;
}

export interface Resampled {
  x: number[];
  y: number[];
}

/** The spline through (xs, ys) sampled on a grid of `step`. */
export function resampleSpline(
  xs: readonly number[],
  ys: readonly number[],
  step: number,
  options: ResampleOptions & { replaceNaNWith?: number } = {},
): Resampled {
  const m = Math.min(xs.length, ys.length);
  const first = xs[0];
  const last = xs[m - 1];
  if (typeof first !== 'number' || typeof last !== 'number' || !Number.isFinite(first) || !Number.isFinite(last)) {
    throw new Error('xs must be an array of numbers');
  }
  const spline = cubicSpline(xs.slice(0, m), ys.slice(0, m));
  const start = options.start ?? Math.ceil(first / step) * step;
  const end = options.end ?? Math.floor(last / step) * step;
  const grid = range([start, end], step, options.xPrecision);
  if (grid.length > 0 && grid[grid.length - 1]! > end) grid[grid.length - 1] = end;
  const y = grid.map((gx) => {
    let v = spline.at(gx);
    if (options.yPrecision !== undefined) v = roundTo(v, options.yPrecision);
    if (Number.isNaN(v) && options.replaceNaNWith !== undefined) v = options.replaceNaNWith;
    return v;
  });
  return { x: grid, y };
}

/** Straight-line interpolation of (xs, ys) on a grid of `step`; past the data the last segment extrapolates. */
export function resampleLinear(
  xs: readonly number[],
  ys: readonly number[],
  step: number,
  options: ResampleOptions = {},
): Resampled {
  const m = Math.min(xs.length, ys.length);
  const start = options.start ?? xs[0];
  const end = options.end ?? xs[m - 1];
  const out: Resampled = { x: [], y: [] };
  if (m < 2 || start === undefined || end === undefined || !(step > 0)) return out;
  let seg = 0;
  const limit = end + step / 2;
  for (let gx = start; gx < limit; gx += step) {
    const x = options.xPrecision === undefined ? gx : roundTo(gx, options.xPrecision);
    while (seg < m - 2 && x >= xs[seg + 1]! + step / 2) seg++;
    const x0 = xs[seg]!;
    const x1 = xs[seg + 1]!;
    const y0 = ys[seg]!;
    const y1 = ys[seg + 1]!;
    let y = x1 === x0 ? y0 : y0 + ((y1 - y0) * (x - x0)) / (x1 - x0);
    if (options.yPrecision !== undefined) y = roundTo(y, options.yPrecision);
    out.x.push(x);
    out.y.push(y);
  }
  return out;
}

/**
 * Finite-difference weights (Fornberg's recursion) for the derivative of
 * `order` at x0 over all nodes.
 */
export function fornbergWeights(x0: number, nodes: readonly number[], order: number): number[] {
  const n = nodes.length;
  const m = order;
  const c: number[][] = Array.from({ length: n }, () => new Array<number>(m + 1).fill(0));
  if (n === 0) return [];
  const row = (i: number): number[] => {
    const r = c[i];
    if (!r) throw new Error(`Fornberg coefficient row l[${i}][${m}] is missing`);
    return r;
  };
  let c1 = 1;
  let c4 = nodes[0]! - x0;
  row(0)[0] = 1;
  for (let i = 1; i < n; i++) {
    const mn = Math.min(i, m);
    let c2 = 1;
    const c5 = c4;
    c4 = nodes[i]! - x0;
    for (let j = 0; j < i; j++) {
      const c3 = nodes[i]! - nodes[j]!;
      c2 *= c3;
      const rj = row(j);
      if (j === i - 1) {
        const ri = row(i);
        for (let k = mn; k >= 1; k--) ri[k] = (c1 * (k * rj[k - 1]! - c5 * rj[k]!)) / c2;
        ri[0] = (-c1 * c5 * rj[0]!) / c2;
      }
      for (let k = mn; k >= 1; k--) rj[k] = (c4 * rj[k]! - k * rj[k - 1]!) / c3;
      rj[0] = (c4 * rj[0]!) / c3;
    }
    c1 = c2;
  }
  return c.map((r, i) => {
    const w = r[m];
    if (w === undefined) throw new Error(`Fornberg coefficient row l[${i}][${m}] is missing`);
    return w;
  });
}

/**
 * dy/dx at every sample: central differences inside, five-point one-sided
 * stencils at both ends (NaN at the ends with fewer than five samples).
 */
export function derivative(xs: readonly number[], ys: readonly number[]): number[] {
  const len = Math.min(xs.length, ys.length);
  if (len === 0) return [];
  const out = new Array<number>(len).fill(NaN);
  for (let i = 1; i < len - 1; i++) out[i] = (ys[i + 1]! - ys[i - 1]!) / (xs[i + 1]! - xs[i - 1]!);
  if (len >= 5) {
    const headX = xs.slice(0, 5);
    const tailX = xs.slice(len - 5, len);
    const wHead = fornbergWeights(xs[0]!, headX, 1);
    const wTail = fornbergWeights(xs[len - 1]!, tailX, 1);
    out[0] = wHead.reduce((s, w, j) => s + w * ys[j]!, 0);
    out[len - 1] = wTail.reduce((s, w, j) => s + w * ys[len - 5 + j]!, 0);
  }
  return out;
}

/**
 * The least-squares polynomial of `degree` through (xs, ys), evaluated at
 * every value of `at`. A y that is absent counts as 0.
 *
 * The fit is computed in a well-conditioned form: x is mapped onto [−1, 1],
 * the basis is the Chebyshev polynomials on that interval, and the
 * overdetermined system is solved by Householder QR with column pivoting.
 * This gives the same polynomial as the normal equations in exact arithmetic
 * while staying accurate at high degrees (degree 16 over 160 mm and more),
 * where the normal equations of raw powers lose every digit. With fewer
 * distinct points than coefficients the degree is lowered to what the points
 * determine.
 */
export function polyFit(
  xs: readonly number[],
  ys: readonly (number | null | undefined)[],
  degree: number,
  at: readonly number[] = xs,
): number[] {
  const m = xs.length;
  if (m === 0) return at.map(() => NaN);
  let lo = Infinity;
  let hi = -Infinity;
  for (const x of xs) {
    if (x < lo) lo = x;
    if (x > hi) hi = x;
  }
  const distinct = new Set(xs).size;
  const deg = Math.max(0, Math.min(Math.floor(degree), distinct - 1));
  const mid = (lo + hi) / 2;
  const half = hi > lo ? (hi - lo) / 2 : 1;
  const scale = (x: number) => (x - mid) / half;
  const basis = (t: number, out: Float64Array) => {
    out[0] = 1;
    if (deg >= 1) out[1] = t;
    for (let j = 2; j <= deg; j++) out[j] = 2 * t * out[j - 1]! - out[j - 2]!;
  };
  const cols = deg + 1;
  // Column-major design matrix A (m × cols, column j from j·m on) and right-hand side b.
  const a = new Float64Array(m * cols);
  const b = new Float64Array(m);
  const rowBuf = new Float64Array(cols);
  for (let i = 0; i < m; i++) {
    basis(scale(xs[i]!), rowBuf);
    for (let j = 0; j < cols; j++) a[j * m + i] = rowBuf[j]!;
    const yi = ys[i];
    b[i] = typeof yi === 'number' ? yi : 0;
  }
  const coef = leastSquaresQR(a, b, m, cols);
  const out = new Array<number>(at.length);
  for (let p = 0; p < at.length; p++) {
    // Clenshaw summation of the Chebyshev series.
    const t = scale(at[p]!);
    let b1 = 0;
    let b2 = 0;
    for (let j = cols - 1; j >= 1; j--) {
      const b0 = coef[j]! + 2 * t * b1 - b2;
      b2 = b1;
      b1 = b0;
    }
    out[p] = coef[0]! + t * b1 - b2;
  }
  return out;
}

/**
 * Least-squares solution of A c = b (A column-major in one array, m × n) by
 * Householder QR with column pivoting. A is overwritten; the pivoting swaps
 * the columns' places in `at` rather than their values.
 */
export function leastSquaresQR(a: Float64Array, b: Float64Array, m: number, n: number): Float64Array {
  const perm = Array.from({ length: n }, (_, j) => j);
  const at = Array.from({ length: n }, (_, j) => j * m); // where the column in place j starts
  const norms = new Float64Array(n);
  for (let j = 0; j < n; j++) {
    let s = 0;
    for (let i = 0; i < m; i++) s += a[j * m + i]! * a[j * m + i]!;
    norms[j] = s;
  }
  const steps = Math.min(m, n);
  const diag = new Float64Array(steps);
  let rank = 0;
  let firstNorm = 0;
  for (let k = 0; k < steps; k++) {
    let best = k;
    for (let j = k + 1; j < n; j++) if (norms[j]! > norms[best]!) best = j;
    if (best !== k) {
      [at[k], at[best]] = [at[best]!, at[k]!];
      [norms[k], norms[best]] = [norms[best]!, norms[k]!];
      [perm[k], perm[best]] = [perm[best]!, perm[k]!];
    }
    const v = at[k]!;
    let alpha = 0;
    for (let i = k; i < m; i++) alpha += a[v + i]! * a[v + i]!;
    alpha = Math.sqrt(alpha);
    if (k === 0) firstNorm = alpha;
    if (alpha === 0 || alpha <= 1e-13 * firstNorm) break;
    if (a[v + k]! > 0) alpha = -alpha;
    // Householder vector v = x − alpha e_k, kept in column k from row k on.
    a[v + k] = a[v + k]! - alpha;
    let vnorm2 = 0;
    for (let i = k; i < m; i++) vnorm2 += a[v + i]! * a[v + i]!;
    // The reflection of every later column and of b; the columns go four at
    // a time (see reflectFour).
    let j = k + 1;
    for (; j + 4 <= n; j += 4) reflectFour(a, v, at[j]!, at[j + 1]!, at[j + 2]!, at[j + 3]!, k, m, vnorm2);
    for (; j < n; j++) reflectOne(a, v, a, at[j]!, k, m, vnorm2);
    reflectOne(a, v, b, 0, k, m, vnorm2);
    for (let l = k + 1; l < n; l++) {
      const x = a[at[l]! + k]!;
      norms[l] = norms[l]! - x * x;
    }
    diag[k] = alpha;
    rank = k + 1;
  }
  const c = new Float64Array(n);
  for (let k = rank - 1; k >= 0; k--) {
    let s = b[k]!;
    for (let l = k + 1; l < rank; l++) s -= a[at[l]! + k]! * c[l]!;
    c[k] = s / diag[k]!;
  }
  const out = new Float64Array(n);
  for (let k = 0; k < n; k++) out[perm[k]!] = c[k]!;
  return out;
}

/** x ← x − (2 v·x / v·v) v over rows k..m−1, v at offset `v` of `a`, x at offset `x` of `target`. */
function reflectOne(a: Float64Array, v: number, target: Float64Array, x: number, k: number, m: number, vnorm2: number) {
  let s = 0;
  for (let i = k; i < m; i++) s += a[v + i]! * target[x + i]!;
  const f = (2 * s) / vnorm2;
  for (let i = k; i < m; i++) target[x + i] = target[x + i]! - f * a[v + i]!;
}

/**
 * reflectOne on four columns of `a` at once. Each dot product is still summed
 * in row order on its own, so the results are reflectOne's to the last bit;
 * the four sums in one loop keep the adder busy where one sum would wait on
 * each addition in turn.
 */
function reflectFour(
  a: Float64Array,
  v: number,
  x0: number,
  x1: number,
  x2: number,
  x3: number,
  k: number,
  m: number,
  vnorm2: number,
) {
  let s0 = 0;
  let s1 = 0;
  let s2 = 0;
  let s3 = 0;
  for (let i = k; i < m; i++) {
    const vi = a[v + i]!;
    s0 += vi * a[x0 + i]!;
    s1 += vi * a[x1 + i]!;
    s2 += vi * a[x2 + i]!;
    s3 += vi * a[x3 + i]!;
  }
  const f0 = (2 * s0) / vnorm2;
  const f1 = (2 * s1) / vnorm2;
  const f2 = (2 * s2) / vnorm2;
  const f3 = (2 * s3) / vnorm2;
  for (let i = k; i < m; i++) {
    const vi = a[v + i]!;
    a[x0 + i] = a[x0 + i]! - f0 * vi;
    a[x1 + i] = a[x1 + i]! - f1 * vi;
    a[x2 + i] = a[x2 + i]! - f2 * vi;
    a[x3 + i] = a[x3 + i]! - f3 * vi;
  }
}
