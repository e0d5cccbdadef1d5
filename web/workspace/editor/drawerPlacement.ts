// A drawer that would stick out of the tab row is shifted back by the overhang.
export interface Span {
  left: number;
  right: number;
}

/** The horizontal shift that keeps `drawer` inside `row` (left edge first when it is wider). */
export function keepInside(row: Span, drawer: Span): number {
  if (drawer.left < row.left) return row.left - drawer.left;
  if (drawer.right > row.right) return Math.max(row.left - drawer.left, row.right - drawer.right);
  return 0;
}
