// The chart's own hit test: the nearest line segment within a radius of the
// pointer, in screen pixels, over series sampled on one ascending x grid.

export const HIT_RADIUS_PX = 15;

export interface SegmentHit {
  /** Index of the hit series in the list handed in. */
  series: number;
  /** The segment's end point nearer to the pointer. */
  point: number;
  distance: number;
}

/** First index of an ascending list at or above v. */
function firstAtOrAbove(values: ArrayLike<number>, v: number): number {
  let lo = 0;
  let hi = values.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (values[mid]! < v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * The nearest segment of any series within `radius` px of (x, y). `gridPx`
 * holds the grid's x pixels (ascending), `seriesPy` each series' y pixels
 * (NaN: no point there; null: a series that is never hit). Only segments
 * whose x span comes within the radius are measured.
 */
export function nearestSegment(
  gridPx: ArrayLike<number>,
  seriesPy: readonly (ArrayLike<number> | null)[],
  x: number,
  y: number,
  radius = HIT_RADIUS_PX,
): SegmentHit | null {
  const n = gridPx.length;
  if (n < 2) return null;
  const first = Math.max(0, firstAtOrAbove(gridPx, x - radius) - 1);
  const last = Math.min(n - 2, firstAtOrAbove(gridPx, x + radius));
  let best: SegmentHit | null = null;
  for (let s = 0; s < seriesPy.length; s++) {
    const py = seriesPy[s];
    if (!py) continue;
    for (let k = first; k <= last; k++) {
      const ax = gridPx[k]!;
      const ay = py[k]!;
      const bx = gridPx[k + 1]!;
      const by = py[k + 1]!;
      if (!Number.isFinite(ay) || !Number.isFinite(by)) continue;
      const dx = bx - ax;
      const dy = by - ay;
      const len2 = dx * dx + dy * dy;
      const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((x - ax) * dx + (y - ay) * dy) / len2));
      const d = Math.hypot(x - ax - t * dx, y - ay - t * dy);
      if (d > radius || (best && d >= best.distance)) continue;
      const nearA = Math.hypot(x - ax, y - ay) <= Math.hypot(x - bx, y - by);
      best = { series: s, point: nearA ? k : k + 1, distance: d };
    }
  }
  return best;
}
