// Lookup in a table of increasing values (seconds against metres, or back),
// as the distance axis and the run comparison read it.

export interface LookupOptions {
  /** Where the table holds the value over a stretch (a stop), take the stretch's last entry. */
  latest?: boolean;
}

/**
 * The y of `value` in the table (xs increasing, never decreasing): the last
 * interval whose start is below the value (with `latest`, at or below it; the
 * first interval when there is none), then linear inside it with the fraction
 * clamped to 0..1, so values outside the table give its first or last y. An
 * interval of zero width gives its end when the value is beyond its start
 * (with `latest`: at or beyond), else its start.
 */
export function lookupIncreasing(
  xs: ArrayLike<number>,
  ys: ArrayLike<number>,
  value: number,
  { latest = false }: LookupOptions = {},
): number {
  const n = Math.min(xs.length, ys.length);
  if (n === 0) return Number.NaN;
  if (n === 1) return ys[0]!;
  const before = (x: number) => (latest ? x <= value : x < value);
  // Binary search over interval starts 0 … n − 2 for the last one `before` the value.
  let lo = 0;
  let hi = n - 2;
  let found = 0;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (before(xs[mid]!)) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  const x0 = xs[found]!;
  const x1 = xs[found + 1]!;
  const y0 = ys[found]!;
  const y1 = ys[found + 1]!;
  if (x1 === x0) return (latest ? value >= x0 : value > x0) ? y1 : y0;
  const f = Math.min(1, Math.max(0, (value - x0) / (x1 - x0)));
  return y0 + f * (y1 - y0);
}
