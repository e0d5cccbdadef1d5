// Which rows of a long table to draw: those inside the scrolled view plus a
// margin on each side. Rows have one height; the rows above and below the
// window are stood in for by empty space of their height, so the scroll bar
// and the scroll position are those of the whole table.

export interface RowWindowInput {
  /** How far the rows are scrolled past the top of the view (px; negative while the header shows). */
  scrolled: number;
  /** The view's height (px). */
  viewport: number;
  /** One row's height (px). */
  rowHeight: number;
  /** Rows in the table. */
  total: number;
  /** Rows drawn beyond each edge of the view. */
  margin: number;
}

export interface RowWindow {
  /** The first row drawn. */
  first: number;
  /** One past the last row drawn. */
  end: number;
  /** Space standing in for the rows above (px). */
  above: number;
  /** Space standing in for the rows below (px). */
  below: number;
}

export function rowWindow({ scrolled, viewport, rowHeight, total, margin }: RowWindowInput): RowWindow {
  const height = Number.isFinite(rowHeight) && rowHeight > 0 ? rowHeight : 1;
  const count = Math.max(0, Math.floor(total));
  const top = Math.floor(Math.max(0, Number.isFinite(scrolled) ? scrolled : 0) / height);
  const shown = Math.ceil(Math.max(0, Number.isFinite(viewport) ? viewport : 0) / height) + 1;
  // Scrolled past the end (rows just deleted): the last rows stay drawn.
  const first = Math.max(0, Math.min(top, count - shown) - margin);
  const end = Math.min(count, top + shown + margin);
  const firstDrawn = Math.min(first, end);
  return { first: firstDrawn, end, above: firstDrawn * height, below: (count - end) * height };
}
