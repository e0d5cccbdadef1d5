// The processed channels of a recording as CSV text (RFC 4180 quoting, CRLF
// line ends), built as a list of pieces of 10,000 rows so that a long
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
}

const extent = (s: SeriesData): SeriesExtent => ({ length: s.x.length, first: s.x[0] ?? 0, last: s.x[s.x.length - 1] ?? 0 });

/** The CSV pieces of the run's processed channels (the header first), or null when there is nothing to export. */
export async function processedCsvPieces(source: CsvSource): Promise<string[] | null> {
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
    columns.push(s.y);
    extents.push(extent(s));
    source.onProgress?.(columns.length, keys.length);
  }
  const start = timeBaseStart(extents, rate);
  const offsets = extents.map((e) => (e.length ? Math.round(e.first * rate) - start : 0));
  const rows = Math.max(...extents.map((e) => e.length));
  const header = ['Time (s)', ...keys.map((k) => columnTitle(k, CATALOGUE.get(k)?.info))].map(csvCell).join(',') + '\r\n';
  const decimals = keys.map((k) => (CATALOGUE.get(k)?.info.precision ?? 3) + 1);
  const tDecimals = timeDecimals(rate);
  const pieces = [header];
  for (let from = 0; from < rows; from += ROWS_PER_PIECE) {
    const to = Math.min(rows, from + ROWS_PER_PIECE);
    let text = '';
    for (let i = from; i < to; i++) {
      text += ((start + i) / rate).toFixed(tDecimals);
      for (let c = 0; c < columns.length; c++) {
        const v = columns[c]![i - offsets[c]!];
        text += v !== undefined && Number.isFinite(v) ? `,${v.toFixed(decimals[c]!)}` : ',';
      }
      text += '\r\n';
    }
    pieces.push(text);
  }
  return pieces;
}
