// The selection of kinematic points: a primary point and the selected
// points in order.

export interface PointSelection {
  primary: number | null;
  points: number[];
}

export const emptySelection = (): PointSelection => ({ primary: null, points: [] });

export const isSelected = (s: PointSelection, point: number) => s.points.includes(point);

/** Pointer down on a point: a multi-point selection that holds it stays, else the point alone. */
export function pressPoint(s: PointSelection, point: number): PointSelection {
  if (s.points.length > 1 && s.points.includes(point)) return { primary: point, points: [...s.points] };
  return { primary: point, points: [point] };
}

/** Control or command click: adds the point as primary, or removes it (the last remaining point becomes primary). */
export function togglePoint(s: PointSelection, point: number): PointSelection {
  if (!s.points.includes(point)) return { primary: point, points: [...s.points, point] };
  const points = s.points.filter((p) => p !== point);
  const primary = s.primary === point ? (points[points.length - 1] ?? null) : s.primary;
  return { primary, points };
}

/** The points a selection box caught: they replace the selection, or with `add` join it. */
export function boxSelect(s: PointSelection, hits: readonly number[], add: boolean): PointSelection {
  if (add) {
    const points = [...s.points, ...hits.filter((p) => !s.points.includes(p))];
    const primary = s.primary !== null && points.includes(s.primary) ? s.primary : (hits[0] ?? s.primary);
    return { primary: primary ?? null, points };
  }
  const points = [...hits];
  const primary = s.primary !== null && points.includes(s.primary) ? s.primary : (points[0] ?? null);
  return { primary, points };
}

/** The selection without the points that can no longer be dragged; empty when any selected point went. */
export function keepDraggable(s: PointSelection, draggable: readonly number[]): PointSelection {
  return s.points.every((p) => draggable.includes(p)) ? s : emptySelection();
}

/** Points whose positions lie inside the box spanned by two corners. */
export function pointsInBox(points: readonly { point: number; at: readonly [number, number] }[], a: readonly number[], b: readonly number[]): number[] {
  const [x0, x1] = [Math.min(a[0]!, b[0]!), Math.max(a[0]!, b[0]!)];
  const [y0, y1] = [Math.min(a[1]!, b[1]!), Math.max(a[1]!, b[1]!)];
  return points.filter(({ at }) => at[0] >= x0 && at[0] <= x1 && at[1] >= y0 && at[1] <= y1).map((p) => p.point);
}
