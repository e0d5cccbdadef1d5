// Rounding and small list routines.

/** Shifts the decimal point of v by `places` without binary error (2.345 → 234.5). */
function shiftDecimal(v: number, places: number): number {
  const [mantissa, exponent] = String(v).split('e');
  return Number(`${mantissa}e${Number(exponent ?? 0) + places}`);
}

/**
 * v rounded to d decimals, halves upward (towards +∞), taken on the decimal
 * value as written: roundTo(2.345, 2) is 2.35 and roundTo(−2.5, 0) is −2.
 */
export function roundTo(v: number, d: number): number {
  if (!Number.isFinite(v)) return v;
  const shifted = shiftDecimal(v, d);
  if (!Number.isFinite(shifted)) return v;
  // Math.round takes halves towards +∞, which is the rule wanted here.
  return shiftDecimal(Math.round(shifted), -d);
}

/** The number written with d decimals and read back; text is read as a number first. */
export function roundFixed(v: number | string, d: number): number {
  return Number(Number(v).toFixed(d));
}

/** Columns as rows; [] without rows or with an empty first row. */
export function transpose<T>(rows: readonly (readonly T[])[]): T[][] {
  const first = rows[0];
  if (!first || first.length === 0) return [];
  return first.map((_, c) => rows.map((row) => row[c] as T));
}

export function zipWith<A, B, R>(a: readonly A[], b: readonly B[], fn: (x: A, y: B) => R): R[] {
  if (a.length < b.length) throw new Error('Vectors must be of equal length');
  return a.map((x, i) => fn(x, b[i] as B));
}

/**
 * start, start + step, ... while not above end + step / 2; each value rounded to
 * `decimals` when given, the running value itself kept unrounded.
 */
export function range([start, end]: readonly [number, number], step: number, decimals?: number): number[] {
  const out: number[] = [];
  if (!(step > 0) || !Number.isFinite(start) || !Number.isFinite(end)) return out;
  const limit = end + step / 2;
  for (let v = start; v <= limit; v += step) {
    out.push(decimals === undefined ? v : roundTo(v, decimals));
  }
  return out;
}

/** Index of the value nearest to target, the first on a tie; −1 for an empty list. */
export function nearestIndex(values: readonly number[], target: number): number {
  let best = -1;
  let bestGap = Infinity;
  values.forEach((v, i) => {
    const gap = Math.abs(v - target);
    if (gap < bestGap) {
      best = i;
      bestGap = gap;
    }
  });
  return best;
}

export function dot(a: readonly number[], b: readonly number[]): number {
  if (a.length !== b.length) throw new Error('Vectors must be the same length for a dot product');
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += a[i]! * b[i]!;
  return sum;
}

/**
 * [0, running sum of the trapezoids]; lists of different lengths are reported
 * on the console and integrated over the shorter one.
 */
export function cumulativeTrapezoid(xs: readonly number[], ys: readonly number[]): number[] {
  if (xs.length !== ys.length) console.error('Vectors must be of equal length');
  const n = Math.min(xs.length, ys.length);
  if (n === 0) return [];
  const out = [0];
  let sum = 0;
  for (let i = 1; i < n; i++) {
    sum += ((xs[i]! - xs[i - 1]!) * (ys[i]! + ys[i - 1]!)) / 2;
    out.push(sum);
  }
  return out;
}
