// The spring page's table: reading a force-curve CSV, finding its header row,
// cleaning and resampling the rows every 0.1 mm, the lb/in conversion, an
// interpolated curve between two others and the column edits. Everything here
// is pure; the page shows the messages it returns.
import Papa from 'papaparse';
import { UnitFactors } from '@/bike/spring';

export type Cell = string | number;
export type Level = 'warn' | 'error';
export interface Note {
  text: string;
  level: Level;
}

export interface SpringTable {
  rows: Cell[][];
  headers: string[];
  headerErrors: (string | null)[];
  /** Index of the file's header row among `rows`, -1 when there is none. */
  headerRow: number;
  processed: boolean;
  converted: boolean;
}

export const MAX_CSV_BYTES = 2_097_152;
export const DISPLACEMENT_HEADER = 'Disp. (mm)';

export const SpringTexts = {
  noFile: 'No file selected.',
  notCsv: 'Please choose a .csv file.',
  tooLarge: 'File size exceeds 2 MB limit.',
  unreadable: 'That file could not be read as a CSV.',
  noData: 'That file has no data to import.',
  noPositive: 'No positive travel found, so there is no curve to build.',
  zeroCopied: "No 0 mm row found, so the first row's forces were copied to 0 mm.",
  negativeDropped: 'Negative displacements were dropped and the force at 0 mm was interpolated.',
  gaps: 'Some rows are far apart, so large gaps were interpolated.',
  noValidRows: 'No valid rows found to process.',
  pickCurves: 'Pick two different curves to interpolate between.',
  duplicateName: 'Duplicate rate curve name.',
  nameRequired: 'Rate curve name is required.',
} as const;

export function skippedRowsText(n: number): string {
  return n === 1 ? '1 incomplete or non-numeric row was skipped.' : `${n} incomplete or non-numeric rows were skipped.`;
}

/** The file check before reading: a message, or null when the file may be read. */
export function checkSpringFile(file: { name: string; size: number } | null | undefined): Note | null {
  if (!file) return { text: SpringTexts.noFile, level: 'warn' };
  if (!file.name.toLowerCase().endsWith('.csv')) return { text: SpringTexts.notCsv, level: 'error' };
  if (file.size > MAX_CSV_BYTES) return { text: SpringTexts.tooLarge, level: 'error' };
  return null;
}

/** Reads CSV text: "," only, RFC 4180 quoting, empty lines skipped, a leading byte-order mark dropped. */
export function parseCsv(text: string): { rows: string[][] } | { error: string } {
  const body = text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  // Binary content (a picture, a workbook) is not text a CSV can hold.
  if (body.includes('\u0000')) return { error: 'binary content' };
  const parsed = Papa.parse<string[]>(body, { delimiter: ',', skipEmptyLines: true, header: false });
  const fatal = parsed.errors.find((e) => e.type === 'Quotes');
  if (fatal) return { error: `${fatal.code} at row ${fatal.row ?? '?'}` };
  return { rows: parsed.data };
}

const isBlank = (cell: Cell | undefined): boolean =>
  cell === undefined || (typeof cell === 'string' && (cell === '' || cell.trim() === ''));

/** The length of a row without its trailing blank cells. */
export function trimmedLength(row: readonly Cell[]): number {
  let end = row.length;
  while (end > 0 && isBlank(row[end - 1])) end--;
  return end;
}

/** The row length that occurs most often (the longer one on a tie), 0 without rows. */
export function expectedLength(rows: readonly Cell[][]): number {
  const counts = new Map<number, number>();
  for (const row of rows) {
    const n = trimmedLength(row);
    if (n > 0) counts.set(n, (counts.get(n) ?? 0) + 1);
  }
  let best = 0;
  let bestCount = 0;
  for (const [n, c] of counts) {
    if (c > bestCount || (c === bestCount && n > best)) {
      best = n;
      bestCount = c;
    }
  }
  return best;
}

/** Error texts of the header names: the displacement column needs none, each curve a unique name. */
export function headerErrorsOf(headers: readonly string[]): (string | null)[] {
  return headers.map((name, i) => {
    if (i === 0) return null;
    const key = name.trim();
    if (key === '') return SpringTexts.nameRequired;
    return headers.some((other, j) => j !== i && j > 0 && other.trim() === key) ? SpringTexts.duplicateName : null;
  });
}

function withHeaders(table: Omit<SpringTable, 'headerErrors'>): SpringTable {
  return { ...table, headerErrors: headerErrorsOf(table.headers) };
}

/** The table of freshly read CSV rows, or the message why there is none. */
export function tableFromRows(rows: string[][]): { table: SpringTable } | { error: Note } {
  const expected = expectedLength(rows);
  const headerRow = expected === 0 ? -1 : rows.findIndex((r) => trimmedLength(r) === expected);
  if (headerRow < 0) return { error: { text: SpringTexts.noData, level: 'error' } };
  let width = 0;
  for (const r of rows) width = Math.max(width, r.length);
  // The rows are the reader's own: short ones are padded in place.
  for (const r of rows) while (r.length < width) r.push('');
  const headers = rows[headerRow]!.map((c) => String(c).trim());
  return { table: withHeaders({ rows, headers, headerRow, processed: false, converted: false }) };
}

/** CSV text to a table; the error carries the toast. */
export function readSpringCsv(text: string): { table: SpringTable } | { error: Note; detail?: string } {
  const parsed = parseCsv(text);
  if ('error' in parsed) return { error: { text: SpringTexts.unreadable, level: 'error' }, detail: parsed.error };
  return tableFromRows(parsed.rows);
}

/** A cell as a number; blank or non-numeric text gives NaN. */
const numberOf = (cell: Cell): number => {
  if (typeof cell === 'number') return cell;
  if (cell === '') return NaN;
  const v = +cell;
  // `+` reads blank text as 0.
  return v === 0 && cell.trim() === '' ? NaN : v;
};

const round = (v: number, digits: number): number => {
  const f = 10 ** digits;
  const r = Math.round(v * f) / f;
  return Object.is(r, -0) ? 0 : r;
};

const HALF_STEP = 0.05;

/**
 * Resamples the sorted points every 0.1 mm from `start` to `end` by straight
 * lines. A sample keeps using the current segment until it lies half a step
 * or more past that segment's end; the last segment carries on past the data.
 */
export function resampleTenths(points: readonly { x: number; f: number[] }[], start: number, end: number): Cell[][] {
  const out: Cell[][] = [];
  const curves = points[0]?.f.length ?? 0;
  let j = 0;
  const first = Math.round(start * 10);
  const last = Math.round(end * 10);
  for (let k = first; k <= last; k++) {
    const x = k / 10;
    while (j < points.length - 2 && round(x - points[j + 1]!.x, 9) >= HALF_STEP) j++;
    const a = points[j]!;
    const b = points[Math.min(j + 1, points.length - 1)]!;
    const row: Cell[] = [round(x, 1)];
    for (let c = 0; c < curves; c++) {
      const t = b.x === a.x ? 0 : (x - a.x) / (b.x - a.x);
      row.push(round(a.f[c]! + (b.f[c]! - a.f[c]!) * t, 3));
    }
    out.push(row);
  }
  return out;
}

export interface ProcessOutcome {
  /** The processed table, or null when nothing was built. */
  table: SpringTable | null;
  notes: Note[];
}

/** Cleans, sorts and resamples the table's rows every 0.1 mm from 0 mm. */
export function processTable(table: SpringTable): ProcessOutcome {
  const notes: Note[] = [];
  if (table.rows.length === 0) return { table: null, notes };
  const expected = expectedLength(table.rows);
  let skipped = 0;
  const valid: { x: number; f: number[] }[] = [];
  const input = table.rows;
  for (let i = 0; i < input.length; i++) {
    const row = input[i]!;
    const x = numberOf(row[0] ?? '');
    let ok = Number.isFinite(x) && trimmedLength(row) === expected;
    const f = new Array<number>(Math.max(0, expected - 1));
    for (let c = 1; ok && c < expected; c++) {
      const v = numberOf(row[c]!);
      ok = Number.isFinite(v);
      f[c - 1] = v;
    }
    if (!ok) {
      if (i !== table.headerRow) skipped++;
      continue;
    }
    valid.push({ x, f });
  }
  const skippedNote = (): Note[] => (skipped > 0 ? [{ text: skippedRowsText(skipped), level: 'warn' }] : []);
  if (valid.length === 0) {
    return { table: null, notes: [...skippedNote(), { text: SpringTexts.noValidRows, level: 'error' }] };
  }
  // Measured files are mostly in order already.
  let ordered = true;
  for (let i = 1; ordered && i < valid.length; i++) ordered = valid[i]!.x >= valid[i - 1]!.x;
  if (!ordered) valid.sort((a, b) => a.x - b.x);
  const points = valid.filter((p, i) => i === 0 || Math.abs(p.x - valid[i - 1]!.x) > 1e-6);
  const lastX = points[points.length - 1]!.x;
  if (lastX < 0) return { table: null, notes: [...skippedNote(), { text: SpringTexts.noPositive, level: 'error' }] };

  const firstRounded = round(points[0]!.x, 1);
  let gapped = false;
  for (let i = 1; i < points.length; i++) {
    if (points[i - 1]!.x >= 0 && points[i]!.x - points[i - 1]!.x > 1.5) gapped = true;
  }
  if (firstRounded > 0) {
    points.unshift({ x: 0, f: [...points[0]!.f] });
    notes.push({ text: SpringTexts.zeroCopied, level: 'warn' });
  } else if (firstRounded < 0) {
    notes.push({ text: SpringTexts.negativeDropped, level: 'warn' });
  }
  if (gapped) notes.push({ text: SpringTexts.gaps, level: 'warn' });
  notes.push(...skippedNote());

  const rows = resampleTenths(points, 0, round(lastX, 1));
  const headers = [DISPLACEMENT_HEADER, ...table.headers.slice(1, expected)];
  while (headers.length < expected) headers.push('');
  return {
    table: withHeaders({ rows, headers, headerRow: -1, processed: true, converted: table.converted }),
    notes,
  };
}

/** Converts inches and pounds to millimetres and newtons once, then processes. */
export function convertTable(table: SpringTable): ProcessOutcome {
  if (table.converted) return { table, notes: [] };
  const rows = table.rows.map((row) =>
    row.map((cell, c) => {
      const v = numberOf(cell);
      return Number.isFinite(v) ? v * (c === 0 ? UnitFactors.in_to_mm : UnitFactors.lb_to_N) : cell;
    }),
  );
  return processTable({ ...table, rows, converted: true });
}

/** The interpolation share: a number 0…100, above 1 read as a percentage. */
export function interpolationFraction(text: string | number): number | null {
  const v = typeof text === 'number' ? text : text.trim() === '' ? NaN : Number(text);
  if (!Number.isFinite(v) || v < 0 || v > 100) return null;
  return v > 1 ? v / 100 : v;
}

/** Adds a curve between two others, right after the one further left. */
export function interpolateColumn(
  table: SpringTable,
  name: string,
  from: number,
  to: number,
  percent: string | number,
): { table: SpringTable } | { error: Note } {
  const fraction = interpolationFraction(percent);
  const width = table.headers.length;
  const isCurve = (c: number) => Number.isInteger(c) && c >= 1 && c < width;
  if (name.trim() === '' || !isCurve(from) || !isCurve(to) || from === to || fraction === null) {
    return { error: { text: SpringTexts.pickCurves, level: 'warn' } };
  }
  const a = Math.min(from, to);
  const b = Math.max(from, to);
  const rows = table.rows.map((row) => {
    const va = numberOf(row[a] ?? '');
    const vb = numberOf(row[b] ?? '');
    const value: Cell = Number.isFinite(va) && Number.isFinite(vb) ? round(va + (vb - va) * fraction, 5) : '';
    return [...row.slice(0, a + 1), value, ...row.slice(a + 1)];
  });
  const headers = [...table.headers.slice(0, a + 1), name.trim(), ...table.headers.slice(a + 1)];
  const headerRow = table.headerRow;
  if (headerRow >= 0) rows[headerRow]![a + 1] = name.trim();
  return { table: withHeaders({ ...table, rows, headers }) };
}

function swapped<T>(list: readonly T[], i: number, j: number): T[] {
  const copy = [...list];
  [copy[i], copy[j]] = [copy[j]!, copy[i]!];
  return copy;
}

/** Swaps a curve column with its neighbour; the displacement column never moves. */
export function moveColumn(table: SpringTable, column: number, step: -1 | 1): SpringTable {
  const target = column + step;
  const width = table.headers.length;
  if (column < 1 || target < 1 || column >= width || target >= width) return table;
  return withHeaders({
    ...table,
    rows: table.rows.map((row) => swapped(row, column, target)),
    headers: swapped(table.headers, column, target),
  });
}

/** Removes a curve column. */
export function deleteColumn(table: SpringTable, column: number): SpringTable {
  if (column < 1 || column >= table.headers.length) return table;
  const drop = <T>(list: readonly T[]) => list.filter((_, i) => i !== column);
  return withHeaders({ ...table, rows: table.rows.map(drop), headers: drop(table.headers) });
}

/** Renames a column; the errors follow the new names. */
export function renameColumn(table: SpringTable, column: number, name: string): SpringTable {
  if (column < 0 || column >= table.headers.length) return table;
  const headers = table.headers.map((h, i) => (i === column ? name : h));
  return withHeaders({ ...table, headers });
}

/** The table of a saved spring: one row per displacement, counted as processed and converted. */
export function tableOfSpring(spring: { volumeSpacers: string[]; data: Record<string, number[]> }): SpringTable {
  const rows = Object.entries(spring.data)
    .map(([key, forces]): Cell[] => [Number(key), ...forces])
    .sort((a, b) => (a[0] as number) - (b[0] as number));
  return withHeaders({
    rows,
    headers: [DISPLACEMENT_HEADER, ...spring.volumeSpacers],
    headerRow: -1,
    processed: true,
    converted: true,
  });
}
