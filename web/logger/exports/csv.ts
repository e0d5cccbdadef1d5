// The processed channels of a recording as CSV text (RFC 4180 quoting, CRLF
// line ends), built as a list of UTF-8 pieces of 10,000 rows so that a long
// recording is never held as one string.
import type { ProcessReport, SeriesData, TimeRange } from '../client';
import { CHANNEL_CATALOGUE, type ChannelInfo } from '../dashboards/model/catalogue';

export const ROWS_PER_PIECE = 10_000;
export const NOTHING_TO_EXPORT = 'Nothing to export yet';
export const EXPORT_FAILED = 'Could not export the recording';
export const CHANGED_TEXT = 'The recording changed during the export';
export const NO_RATE_TEXT = 'The recording has no sample rate';
export const NOT_FULL_RATE_TEXT = 'The exported data is not at the full sample rate';
export const NO_SHARED_BASE_TEXT = 'The exported channels do not share a time base';

const CATALOGUE = new Map(CHANNEL_CATALOGUE.map((c, i) => [c.key, { info: c, order: i }]));
const NOT_EXPORTED = new Set(['time', 'distance']);

/** The channels to export: known ones in catalogue order, then unknown ones in the report's order. */
export function exportColumns(channels: readonly string[]): string[] {
  const unique = [...new Set(channels)].filter((k) => !NOT_EXPORTED.has(k));
  const known = unique.filter((k) => CATALOGUE.has(k)).sort((a, b) => CATALOGUE.get(a)!.order - CATALOGUE.get(b)!.order);
  return [...known, ...unique.filter((k) => !CATALOGUE.has(k))];
}

/** A cell as RFC 4180 wants it: quoted, with inner quotes doubled, when it holds a quote, comma, CR or LF. */
export function csvCell(text: string): string {
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

function columnTitle(key: string, info: ChannelInfo | undefined): string {
  if (!info) return key;
  return info.unit ? `${info.label} (${info.unit})` : info.label;
}

/** Decimals of the time column: enough to tell samples apart, at least 3. */
export function timeDecimals(rateHz: number): number {
  return rateHz > 0 ? Math.max(3, Math.ceil(Math.log10(rateHz))) : 3;
}

/** The two ASCII digits of each number below 100. */
const DIGIT_PAIRS = new Uint8Array(200);
for (let n = 0; n < 100; n++) {
  DIGIT_PAIRS[2 * n] = 48 + Math.floor(n / 10);
  DIGIT_PAIRS[2 * n + 1] = 48 + (n % 10);
}

/** How many digits 0 <= n < 2^31 has. */
function digitCount(n: number): number {
  if (n < 100_000) {
    if (n < 100) return n < 10 ? 1 : 2;
    if (n < 1000) return 3;
    return n < 10_000 ? 4 : 5;
  }
  if (n < 10_000_000) return n < 1_000_000 ? 6 : 7;
  if (n < 100_000_000) return 8;
  return n < 1_000_000_000 ? 9 : 10;
}

/** Text of code units below 128 at `at`; answers the index after it. */
function putAscii(bytes: Uint8Array, at: number, text: string): number {
  for (let k = 0; k < text.length; k++) bytes[at++] = text.charCodeAt(k);
  return at;
}

/**
 * Writes finite `value` at `at` with `decimals` digits after the point
 * (`scale` = 10 ** decimals) and answers the index after it. The value is
 * rounded to a whole number of its last digit, halves away from zero, as
 * toFixed rounds: for a 32-bit float the product with the scale is exact, so
 * the rounding is too. A value that rounds to zero has no sign. At most
 * `decimals` + 24 bytes are written.
 */
function putFixed(bytes: Uint8Array, at: number, value: number, decimals: number, scale: number): number {
  const scaled = Math.round(Math.abs(value) * scale);
  const wholeValue = Math.floor(scaled / scale);
  if (!(wholeValue < 2147483648 && scaled < Number.MAX_SAFE_INTEGER && scale <= 1e9)) {
    return putWide(bytes, at, value, decimals, scale, scaled);
  }
  // The usual case: the whole part and the decimals each fit 32 bits, and
  // their digits are written right to left, two at a time. (The remainder
  // of a float is far slower than 32-bit integer steps.)
  if (value < 0 && scaled !== 0) bytes[at++] = 45; // "-"
  let whole = wholeValue | 0;
  let fraction = (scaled - wholeValue * scale) | 0;
  const end = at + digitCount(whole);
  let k = end;
  while (whole >= 100) {
    const next = (whole / 100) | 0;
    const pair = (whole - next * 100) << 1;
    whole = next;
    bytes[--k] = DIGIT_PAIRS[pair + 1]!;
    bytes[--k] = DIGIT_PAIRS[pair]!;
  }
  if (whole >= 10) {
    bytes[--k] = DIGIT_PAIRS[(whole << 1) + 1]!;
    bytes[--k] = DIGIT_PAIRS[whole << 1]!;
  } else bytes[--k] = 48 + whole;
  if (decimals === 0) return end;
  bytes[end] = 46; // "."
  const last = end + 1 + decimals;
  k = last;
  for (let count = decimals; count >= 2; count -= 2) {
    const next = (fraction / 100) | 0;
    const pair = (fraction - next * 100) << 1;
    fraction = next;
    bytes[--k] = DIGIT_PAIRS[pair + 1]!;
    bytes[--k] = DIGIT_PAIRS[pair]!;
  }
  if (k > end + 1) bytes[--k] = 48 + fraction;
  return last;
}

/** putFixed for a whole part past 32 bits, kept apart so that the usual case stays small. */
function putWide(bytes: Uint8Array, at: number, value: number, decimals: number, scale: number, scaled: number): number {
  if (!(scaled < Number.MAX_SAFE_INTEGER)) return putAscii(bytes, at, value.toFixed(decimals));
  if (value < 0) bytes[at++] = 45;
  let whole = Math.floor(scaled / scale);
  let fraction = scaled - whole * scale;
  let digits = 1;
  for (let w = whole; w >= 10; w = Math.floor(w / 10)) digits++;
  let k = (at += digits);
  do {
    bytes[--k] = 48 + (whole % 10);
    whole = Math.floor(whole / 10);
  } while (whole > 0);
  if (decimals === 0) return at;
  bytes[at++] = 46; // "."
  for (let d = decimals - 1; d >= 0; d--) {
    bytes[at + d] = 48 + (fraction % 10);
    fraction = Math.floor(fraction / 10);
  }
  return at + decimals;
}

/** The spacing of 32-bit floats at |x|. */
function float32Step(x: number): number {
  const a = Math.abs(x);
  if (a < 2 ** -126) return 2 ** -149;
  return 2 ** (Math.floor(Math.log2(a)) - 23);
}

export interface SeriesExtent {
  length: number;
  first: number;
  last: number;
}

/**
 * The index of the first exported row at `rateHz`. The longest series sets
 * it, and its end must fall on the last full-rate sample: times are 32-bit
 * floats, so the end is checked within the float's resolution there (never
 * tighter than half a sample). Every other non-empty series must start on
 * the same sample.
 */
export function timeBaseStart(series: readonly SeriesExtent[], rateHz: number): number {
  if (!(rateHz > 0)) throw new Error(NO_RATE_TEXT);
  const longest = series.reduce<SeriesExtent | null>((best, s) => (s.length > (best?.length ?? 0) ? s : best), null);
  if (!longest) return 0;
  const start = Math.round(longest.first * rateHz);
  const endIndex = longest.last * rateHz;
  const slack = Math.max(0.5, float32Step(longest.last) * rateHz);
  if (Math.abs(endIndex - (start + longest.length - 1)) > slack) throw new Error(NOT_FULL_RATE_TEXT);
  for (const s of series) {
    if (s.length > 0 && Math.round(s.first * rateHz) !== start) throw new Error(NO_SHARED_BASE_TEXT);
  }
  return start;
}

/** What the export reads of a processed run. */
export interface CsvSource {
  report: ProcessReport;
  /** Full-rate series, not cached. */
  series: (key: string, range: TimeRange, maxPoints: number) => Promise<SeriesData>;
  /** True once the run's processing is no longer `report`. */
  changed: () => boolean;
  /** Told after each column read (done, of total). */
  onProgress?: (done: number, total: number) => void;
  /** Told once every column is read, before the text is written. */
  onRead?: () => void;
}

const extent = (s: SeriesData): SeriesExtent => ({ length: s.x.length, first: s.x[0] ?? 0, last: s.x[s.x.length - 1] ?? 0 });

/** The CSV pieces of the run's processed channels as UTF-8 (the header first), or null when there is nothing to export. */
export async function processedCsvPieces(source: CsvSource): Promise<Uint8Array[] | null> {
  const { report } = source;
  const duration = report.durationS;
  if (!(duration > 0)) return null;
  const keys = exportColumns(report.channels);
  if (!keys.length) return null;
  const { rateHz } = report;
  if (!(rateHz > 0)) throw new Error(NO_RATE_TEXT);
  const budget = Math.ceil(duration * rateHz) + 2;
  const columns: Float32Array[] = [];
  const extents: SeriesExtent[] = [];
  for (const key of keys) {
    const s = await source.series(key, [0, duration], budget);
    if (source.changed()) throw new Error(CHANGED_TEXT);
    // A copy of the values alone lets the reply's time half go.
    columns.push(s.y.slice());
    extents.push(extent(s));
    source.onProgress?.(columns.length, keys.length);
  }
  source.onRead?.();
  const start = timeBaseStart(extents, rateHz);
  const offsets = extents.map((e) => (e.length ? Math.round(e.first * rateHz) - start : 0));
  const rows = Math.max(...extents.map((e) => e.length));
  const header = ['Time (s)', ...keys.map((k) => columnTitle(k, CATALOGUE.get(k)?.info))].map(csvCell).join(',') + '\r\n';
  const decimals = keys.map((k) => (CATALOGUE.get(k)?.info.precision ?? 3) + 1);
  const scales = decimals.map((d) => 10 ** d);
  const tDecimals = timeDecimals(rateHz);
  const tScale = 10 ** tDecimals;
  const pieces: Uint8Array[] = [new TextEncoder().encode(header)];
  // A row's widest form (every cell at its widest, commas, CRLF) bounds one
  // piece, written into a buffer kept for the whole export.
  const rowBytes = tDecimals + 24 + decimals.reduce((n, d) => n + d + 25, 0) + 2;
  const buffer = new Uint8Array(Math.min(rows, ROWS_PER_PIECE) * rowBytes);
  const width = columns.length;
  for (let from = 0; from < rows; from += ROWS_PER_PIECE) {
    const to = Math.min(rows, from + ROWS_PER_PIECE);
    let at = 0;
    for (let i = from; i < to; i++) {
      at = putFixed(buffer, at, (start + i) / rateHz, tDecimals, tScale);
      for (let c = 0; c < width; c++) {
        buffer[at++] = 44; // ","
        const column = columns[c]!;
        const j = i - offsets[c]!;
        if (j < 0 || j >= column.length) continue;
        const v = column[j]!;
        // Finite values only: NaN and infinities give an empty cell.
        if (v - v === 0) at = putFixed(buffer, at, v, decimals[c]!, scales[c]!);
      }
      buffer[at++] = 13;
      buffer[at++] = 10;
    }
    pieces.push(buffer.slice(0, at));
  }
  return pieces;
}
