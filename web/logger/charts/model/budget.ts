// How many points a chart asks for: its width in whole 16 px steps (taken
// down, so a slowly growing chart does not re-request on every pixel), times
// the chart's factor, clamped to 64..8,000.

export const POINT_FACTORS = Object.freeze({ timeSeries: 1, comparison: 2, overview: 0.5, scatter: 3 });
export const MIN_POINTS = 64;
export const MAX_POINTS = 8000;

export function pointBudget(widthPx: number, factor: number): number {
  const width = Number.isFinite(widthPx) && widthPx > 0 ? Math.floor(widthPx / 16) * 16 : 0;
  const points = Math.round(width * (Number.isFinite(factor) ? factor : 1));
  return Math.min(MAX_POINTS, Math.max(MIN_POINTS, points));
}
