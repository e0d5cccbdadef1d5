// The processed channels of a recording as CSV text (RFC 4180 quoting, CRLF
// line ends), built as a list of UTF-8 pieces of 10,000 rows so that a long
// recording is never held as one string.
import type { ProcessReport, SeriesData, TimeRange } from '../client';
import { CHANNEL_CATALOGUE, type ChannelInfo } from '../dashboards/model/catalogue';

export const CSV_TYPE = 'text/csv;charset=utf-8';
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

/** Bytes of CSV text written in place: digits go straight into the buffer. */
class ByteText {
  bytes: Uint8Array;
  at = 0;

  constructor(capacity: number) {
    this.bytes = new Uint8Array(capacity);
  }

  /** Makes room for `n` more bytes. */
  room(n: number): void {
    if (this.at + n <= this.bytes.length) return;
    const grown = new Uint8Array(Math.max(this.bytes.length * 2, this.at + n));
    grown.set(this.bytes.subarray(0, this.at));
    this.bytes = grown;
  }

  /** Text of code units below 128. */
  ascii(text: string): void {
    this.room(text.length);
    for (let k = 0; k < text.length; k++) this.bytes[this.at++] = text.charCodeAt(k);
  }

  /** One byte; room for it must have been made. */
  byte(code: number): void {
    this.bytes[this.at++] = code;
  }

  /**
   * `value` with `decimals` digits after the point, as toFixed writes it but
   * without its cost: the value is rounded to a whole number of its last
   * digit and the point put in. A value that rounds to zero has no sign.
   * Room for `decimals` + 18 bytes must have been made.
   */
  fixed(value: number, decimals: number, scale: number): void {
    const scaled = Math.round(Math.abs(value) * scale);
    if (!(scaled < Number.MAX_SAFE_INTEGER)) return this.ascii(value.toFixed(decimals));
    const bytes = this.bytes;
    if (value < 0 && scaled !== 0) bytes[this.at++] = 45; // "-"
    if (scaled < 2147483648) {
      // The usual case in 32-bit integer steps: the digits of the scaled
      // value, right to left, with the point put in after `decimals` of them.
      let n = scaled | 0;
      let length = 1;
      for (let w = n; w >= 10; w = (w / 10) | 0) length++;
      let at = (this.at += Math.max(length, decimals + 1) + (decimals > 0 ? 1 : 0));
      for (let k = 0; k < decimals; k++) {
        bytes[--at] = 48 + (n % 10);
        n = (n / 10) | 0;
      }
      if (decimals > 0) bytes[--at] = 46; // "."
      do {
        bytes[--at] = 48 + (n % 10);
        n = (n / 10) | 0;
      } while (n > 0);
      return;
    }
    let whole = Math.floor(scaled / scale);
    let fraction = scaled - whole * scale;
    let digits = 1;
    for (let w = whole; w >= 10; w = Math.floor(w / 10)) digits++;
    let at = (this.at += digits);
    do {
      bytes[--at] = 48 + (whole % 10);
      whole = Math.floor(whole / 10);
    } while (whole > 0);
    if (decimals === 0) return;
    bytes[this.at++] = 46; // "."
    for (let k = decimals - 1; k >= 0; k--) {
      bytes[this.at + k] = 48 + (fraction % 10);
      fraction = Math.floor(fraction / 10);
    }
    this.at += decimals;
  }

  /** The written bytes, in a buffer of their own size. */
  take(): Uint8Array {
    return this.bytes.slice(0, this.at);
  }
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
  const rate = report.rateHz;
  if (!(rate > 0)) throw new Error(NO_RATE_TEXT);
  const budget = Math.ceil(duration * rate) + 2;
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
  const start = timeBaseStart(extents, rate);
  const offsets = extents.map((e) => (e.length ? Math.round(e.first * rate) - start : 0));
  const rows = Math.max(...extents.map((e) => e.length));
  const header = ['Time (s)', ...keys.map((k) => columnTitle(k, CATALOGUE.get(k)?.info))].map(csvCell).join(',') + '\r\n';
  const decimals = keys.map((k) => (CATALOGUE.get(k)?.info.precision ?? 3) + 1);
  const scales = decimals.map((d) => 10 ** d);
  const tDecimals = timeDecimals(rate);
  const tScale = 10 ** tDecimals;
  const pieces: Uint8Array[] = [new TextEncoder().encode(header)];
  for (let from = 0; from < rows; from += ROWS_PER_PIECE) {
    const to = Math.min(rows, from + ROWS_PER_PIECE);
    const out = new ByteText((to - from) * (columns.length + 1) * 12);
    // A row's widest form: every cell with its sign, 18 digits, point and decimals.
    const rowBytes = (tDecimals + 20) + decimals.reduce((n, d) => n + d + 20, 0) + 2;
    for (let i = from; i < to; i++) {
      out.room(rowBytes);
      out.fixed((start + i) / rate, tDecimals, tScale);
      for (let c = 0; c < columns.length; c++) {
        out.byte(44); // ","
        const v = columns[c]![i - offsets[c]!];
        if (v !== undefined && Number.isFinite(v)) out.fixed(v, decimals[c]!, scales[c]!);
      }
      out.byte(13);
      out.byte(10);
    }
    pieces.push(out.take());
  }
  return pieces;
}
