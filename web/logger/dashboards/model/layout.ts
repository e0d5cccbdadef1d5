// The grid layout of a dashboard as pure functions: repair of a stored
// dashboard, moves (by target, by drag geometry and by keyboard), column
// gutters, row heights, and the texts that describe them.
import { isRecord, randomId } from '@/shared';
import { readSummary } from './defaults';
import {
  GRID_DIVISIONS,
  MAX_CELLS,
  MIN_SPAN,
  ROW_HEIGHT_MAX,
  ROW_HEIGHT_MIN,
  ROW_HEIGHT_STEP,
  daqDashboardSchema,
  daqPlotSchema,
  equalSpans,
  type DaqDashboard,
  type DaqPlot,
  type DashboardCell,
  type DashboardRow,
} from './schemas';

export type Layout = DashboardRow[];

const dashboardFrameSchema = daqDashboardSchema.omit({ plots: true });

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** A height snapped to the nearest 40 px step from 200 and clamped to 200..920. */
export function snapHeight(h: number): number {
  return clamp(ROW_HEIGHT_MIN + Math.round((h - ROW_HEIGHT_MIN) / ROW_HEIGHT_STEP) * ROW_HEIGHT_STEP, ROW_HEIGHT_MIN, ROW_HEIGHT_MAX);
}

/** The smallest step height that holds content of the given height. */
export function fitHeight(contentHeight: number): number {
  const steps = Math.ceil((contentHeight - ROW_HEIGHT_MIN) / ROW_HEIGHT_STEP);
  return clamp(ROW_HEIGHT_MIN + ROW_HEIGHT_STEP * Math.max(0, steps), ROW_HEIGHT_MIN, ROW_HEIGHT_MAX);
}

/** Drawn height of a row: its own, else none (fits content) with a summary in it, else 360. */
export function drawnHeight(row: DashboardRow, plots: Record<string, Pick<DaqPlot, 'type'>>): number | null {
  if (row.height !== null) return row.height;
  return row.cells.some((c) => plots[c.plotId]?.type === 'summary') ? null : 360;
}

const spansValid = (spans: readonly unknown[]): spans is number[] =>
  spans.every((s) => typeof s === 'number' && Number.isInteger(s) && s >= MIN_SPAN) &&
  (spans as number[]).reduce((a, b) => a + b, 0) === GRID_DIVISIONS;

function withEqualSpans(cells: readonly { plotId: string }[]): DashboardCell[] {
  const spans = equalSpans(cells.length);
  return cells.map((c, i) => ({ plotId: c.plotId, span: spans[i]! }));
}

/** Plots of a stored dashboard that read as valid plots (summary blocks read leniently). */
function repairPlots(raw: unknown): Record<string, DaqPlot> {
  const plots: Record<string, DaqPlot> = {};
  if (!isRecord(raw)) return plots;
  for (const [key, value] of Object.entries(raw)) {
    if (!isRecord(value)) continue;
    const candidate = value.summary === undefined ? { ...value, id: key } : { ...value, id: key, summary: readSummary(value.summary) };
    const read = daqPlotSchema.safeParse(candidate);
    if (read.success) plots[key] = read.data;
  }
  return plots;
}

/** The layout of stored rows over the given plots, repaired as described on `repairDashboard`. */
export function repairLayout(rawRows: unknown, plots: Record<string, unknown>, makeId: () => string = () => randomId(12)): Layout {
  const placed = new Set<string>();
  const rowIds = new Set<string>();
  const rows: Layout = [];
  const freshId = (wanted: string | null) => {
    let id = wanted && !rowIds.has(wanted) ? wanted : makeId();
    while (rowIds.has(id)) id = makeId();
    rowIds.add(id);
    return id;
  };
  for (const raw of Array.isArray(rawRows) ? rawRows : []) {
    if (!isRecord(raw)) continue;
    const cells: { plotId: string; span: unknown }[] = [];
    for (const cell of Array.isArray(raw.cells) ? raw.cells : []) {
      if (!isRecord(cell) || typeof cell.plotId !== 'string' || !(cell.plotId in plots) || placed.has(cell.plotId)) continue;
      placed.add(cell.plotId);
      cells.push({ plotId: cell.plotId, span: cell.span });
    }
    const height = typeof raw.height === 'number' && Number.isFinite(raw.height) ? snapHeight(raw.height) : null;
    for (let start = 0; start < cells.length; start += MAX_CELLS) {
      const piece = cells.slice(start, start + MAX_CELLS);
      const wanted = start === 0 && typeof raw.id === 'string' && raw.id ? raw.id : `row-${piece[0]!.plotId}`;
      const spans = piece.map((c) => c.span);
      rows.push({
        id: freshId(wanted),
        height,
        cells: spansValid(spans) ? piece.map((c, i) => ({ plotId: c.plotId, span: spans[i]! })) : withEqualSpans(piece),
      });
    }
  }
  for (const plotId of Object.keys(plots)) {
    if (placed.has(plotId)) continue;
    rows.push({ id: freshId(`row-${plotId}`), height: null, cells: [{ plotId, span: GRID_DIVISIONS }] });
  }
  return rows;
}

/**
 * Reads a stored dashboard: invalid plots go, cells of missing or already
 * placed plots go, heights snap, rows of more than four cells are cut, broken
 * spans are made equal and unplaced plots get rows of their own at the end.
 * A dashboard that still does not validate is left out (null).
 */
export function repairDashboard(raw: unknown, makeId?: () => string): DaqDashboard | null {
  if (!isRecord(raw)) return null;
  const plots = repairPlots(raw.plots);
  const layout = repairLayout(raw.layout, plots, makeId);
  // The plots were read above; only the dashboard's own fields are read here.
  const read = dashboardFrameSchema.safeParse({ ...raw, layout });
  return read.success ? { ...read.data, plots } : null;
}

/** Plots in layout order. */
export function orderedPlots(dashboard: Pick<DaqDashboard, 'plots' | 'layout'>): DaqPlot[] {
  return dashboard.layout.flatMap((row) => row.cells.map((c) => dashboard.plots[c.plotId]).filter((p): p is DaqPlot => !!p));
}

export function locate(layout: Layout, plotId: string): { row: number; index: number } | null {
  for (let row = 0; row < layout.length; row++) {
    const index = layout[row]!.cells.findIndex((c) => c.plotId === plotId);
    if (index >= 0) return { row, index };
  }
  return null;
}

// ---------------------------------------------------------------- moves

/** Into row `row` at `index` (counted without the moved plot), or a new row before row `before`. */
export type MoveTarget = { kind: 'into'; row: number; index: number } | { kind: 'newRow'; before: number };

const sameLayout = (a: Layout, b: Layout) => JSON.stringify(a) === JSON.stringify(b);

/** The layout after the move, or null when the move is refused or changes nothing. */
export function movePlot(layout: Layout, plotId: string, target: MoveTarget, newRowId: () => string = () => randomId(12)): Layout | null {
  const from = locate(layout, plotId);
  if (!from) return null;
  const source = layout[from.row]!;
  const rows = layout.map((r) => ({ ...r, cells: r.cells.map((c) => ({ ...c })) }));
  let next: Layout;
  if (target.kind === 'into') {
    if (target.row < 0 || target.row >= rows.length) return null;
    if (target.row === from.row) {
      const cells = rows[from.row]!.cells;
      const [moved] = cells.splice(from.index, 1);
      cells.splice(clamp(target.index, 0, cells.length), 0, moved!);
      next = rows;
    } else {
      const dest = rows[target.row]!;
      if (dest.cells.length >= MAX_CELLS) return null;
      const inserted = [...dest.cells];
      inserted.splice(clamp(target.index, 0, inserted.length), 0, { plotId, span: 0 });
      dest.cells = withEqualSpans(inserted);
      next = removeFrom(rows, from.row, plotId);
    }
  } else {
    const before = clamp(target.before, 0, rows.length);
    if (source.cells.length === 1 && (before === from.row || before === from.row + 1)) return null;
    const row: DashboardRow = { id: uniqueRowId(layout, newRowId), height: null, cells: [{ plotId, span: GRID_DIVISIONS }] };
    const marker = rows[before] ?? null;
    const without = removeFrom(rows, from.row, plotId);
    const at = marker ? without.indexOf(marker) : without.length;
    without.splice(at, 0, row);
    next = without;
  }
  return sameLayout(next, layout) ? null : next;
}

function uniqueRowId(layout: Layout, make: () => string): string {
  let id = make();
  while (layout.some((r) => r.id === id)) id = make();
  return id;
}

/** Takes the plot out of row `row`: the others take equal spans, an emptied row goes. */
function removeFrom(rows: Layout, row: number, plotId: string): Layout {
  const left = rows[row]!.cells.filter((c) => c.plotId !== plotId);
  if (!left.length) return rows.filter((_, i) => i !== row);
  rows[row]!.cells = withEqualSpans(left);
  return rows;
}

/** Removes a plot from the layout (its row's other cells take equal spans; an emptied row goes). */
export function removePlotFromLayout(layout: Layout, plotId: string): Layout {
  const at = locate(layout, plotId);
  if (!at) return layout;
  return removeFrom(layout.map((r) => ({ ...r, cells: [...r.cells] })), at.row, plotId);
}

/** A new full-width row with the plot at the end of the layout. */
export function appendPlotRow(layout: Layout, plotId: string, newRowId: () => string = () => randomId(12)): Layout {
  return [...layout, { id: uniqueRowId(layout, newRowId), height: null, cells: [{ plotId, span: GRID_DIVISIONS }] }];
}

// ---------------------------------------------------------------- drag targets

export interface CellBox {
  plotId: string;
  left: number;
  right: number;
  top: number;
  bottom: number;
}
export interface RowBox {
  top: number;
  bottom: number;
  cells: CellBox[];
}

const EDGE_BAND = 0.2;

/**
 * The target of a plot dragged with its centre at (x, y) over rows drawn at
 * the given boxes, or null when dropping there would change nothing.
 */
export function dragTarget(layout: Layout, boxes: readonly RowBox[], plotId: string, x: number, y: number): MoveTarget | null {
  const target = rawDragTarget(layout, boxes, plotId, x, y);
  return target && movePlot(layout, plotId, target, () => 'probe') ? target : null;
}

function rawDragTarget(layout: Layout, boxes: readonly RowBox[], plotId: string, x: number, y: number): MoveTarget {
  for (let r = 0; r < boxes.length; r++) {
    const box = boxes[r]!;
    if (y < box.top || y > box.bottom) continue;
    const height = box.bottom - box.top;
    if (y < box.top + EDGE_BAND * height) return { kind: 'newRow', before: r };
    if (y > box.bottom - EDGE_BAND * height) return { kind: 'newRow', before: r + 1 };
    const own = layout[r]?.cells.some((c) => c.plotId === plotId);
    if (!own && (layout[r]?.cells.length ?? 0) >= MAX_CELLS) {
      return { kind: 'newRow', before: y < box.top + height / 2 ? r : r + 1 };
    }
    const others = box.cells.filter((c) => c.plotId !== plotId);
    const wraps = new Set(box.cells.map((c) => Math.round(c.top))).size > 1;
    const index = others.filter((c) => (wraps ? (c.top + c.bottom) / 2 < y : (c.left + c.right) / 2 < x)).length;
    return { kind: 'into', row: r, index };
  }
  const below = boxes.findIndex((b) => b.top > y);
  return { kind: 'newRow', before: below < 0 ? boxes.length : below };
}

/**
 * The layout as shown while dragging: the move's result, with a hollow row
 * where the plot's row was when that row vanishes.
 */
export function dragPreview(layout: Layout, plotId: string, target: MoveTarget | null): { rows: Layout; hollow: number | null } {
  if (!target) return { rows: layout, hollow: null };
  const moved = movePlot(layout, plotId, target, () => '__drag-new');
  if (!moved) return { rows: layout, hollow: null };
  const from = locate(layout, plotId)!;
  if (layout[from.row]!.cells.length > 1) return { rows: moved, hollow: null };
  // The old row vanished: keep its place, counted among the rows that stay.
  const rowsBefore = layout.slice(0, from.row).map((r) => r.id);
  let hollow = moved.filter((r) => rowsBefore.includes(r.id)).length;
  if (target.kind === 'newRow' && target.before <= from.row) hollow += 1;
  return { rows: moved, hollow };
}

// ---------------------------------------------------------------- keyboard

export type ArrowKey = 'ArrowLeft' | 'ArrowRight' | 'ArrowUp' | 'ArrowDown';

function cellCentre(row: DashboardRow, index: number): number {
  const start = row.cells.slice(0, index).reduce((a, c) => a + c.span, 0);
  return start + row.cells[index]!.span / 2;
}

/** The keyboard move of a plot (Alt with an arrow), or null when it cannot move that way. */
export function keyboardMove(layout: Layout, plotId: string, key: ArrowKey): Layout | null {
  const at = locate(layout, plotId);
  if (!at) return null;
  const row = layout[at.row]!;
  const hasRoom = (r: number) => (layout[r]?.cells.length ?? MAX_CELLS) < MAX_CELLS;
  let target: MoveTarget;
  if (key === 'ArrowLeft' || key === 'ArrowRight') {
    const step = key === 'ArrowLeft' ? -1 : 1;
    const index = at.index + step;
    if (index >= 0 && index < row.cells.length) target = { kind: 'into', row: at.row, index };
    else {
      const other = at.row + step;
      if (hasRoom(other)) target = { kind: 'into', row: other, index: step < 0 ? layout[other]!.cells.length : 0 };
      else target = { kind: 'newRow', before: step < 0 ? at.row : at.row + 1 };
    }
  } else {
    const step = key === 'ArrowUp' ? -1 : 1;
    const other = at.row + step;
    if (hasRoom(other)) {
      const centre = cellCentre(row, at.index);
      const otherRow = layout[other]!;
      const index = otherRow.cells.filter((_, i) => cellCentre(otherRow, i) < centre).length;
      target = { kind: 'into', row: other, index };
    } else if (layout[other]) target = { kind: 'newRow', before: step < 0 ? other : other + 1 };
    else target = { kind: 'newRow', before: step < 0 ? 0 : layout.length };
  }
  return movePlot(layout, plotId, target);
}

// ---------------------------------------------------------------- resizing

/** Spans after moving the gutter between cells `gutter` and `gutter + 1` by whole divisions. */
export function moveGutter(spans: readonly number[], gutter: number, divisions: number): number[] {
  const out = [...spans];
  if (gutter < 0 || gutter + 1 >= out.length) return out;
  const delta = clamp(Math.trunc(divisions), MIN_SPAN - out[gutter]!, out[gutter + 1]! - MIN_SPAN);
  out[gutter] = out[gutter]! + delta;
  out[gutter + 1] = out[gutter + 1]! - delta;
  return out;
}

/** Whole divisions that a pointer distance makes across a row of the given width and cell gap. */
export function divisionsFor(distance: number, rowWidth: number, gap: number): number {
  return Math.round(distance / ((rowWidth + gap) / GRID_DIVISIONS));
}

const HANDLE_DEAD_ZONE = 3;

/** The height a row handle drag gives: ignored under 3 px, spread over the row's visual lines, snapped. */
export function dragHeight(startHeight: number, distance: number, lines: number): number {
  if (Math.abs(distance) < HANDLE_DEAD_ZONE) return snapHeight(startHeight);
  return snapHeight(startHeight + distance / Math.max(1, lines));
}

export function setRowHeight(layout: Layout, rowIndex: number, height: number | null): Layout {
  return layout.map((r, i) => (i === rowIndex ? { ...r, height } : r));
}

export function setRowSpans(layout: Layout, rowIndex: number, spans: readonly number[]): Layout {
  return layout.map((r, i) => (i === rowIndex ? { ...r, cells: r.cells.map((c, j) => ({ ...c, span: spans[j] ?? c.span })) } : r));
}

// ---------------------------------------------------------------- texts

const gcd = (a: number, b: number): number => (b ? gcd(b, a % b) : a);

export function spanLabel(span: number): string {
  if (span === GRID_DIVISIONS) return 'Full width';
  const d = gcd(span, GRID_DIVISIONS);
  return `${span / d}/${GRID_DIVISIONS / d}`;
}

export const heightLabel = (height: number | null): string => (height === null ? 'Fits content' : `${height}px`);

export const moveAnnouncement = (plot: string, row: number, position: number) => `Moved ${plot} to row ${row}, position ${position}`;
export const heightAnnouncement = (row: number, height: number | null) =>
  height === null ? `Row ${row} fits its content` : `Row ${row} height ${height}px`;
export const widthsAnnouncement = (row: number, spans: readonly number[]) => `Row ${row} widths ${spans.map(spanLabel).join(', ')}`;
