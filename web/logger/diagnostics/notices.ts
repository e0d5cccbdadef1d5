// What the decoder and the processing found in a recording, as notices the
// page shows with a badge each, the run's overall level, and the facts of the
// diagnostics dialog. Pure: the inputs are the run's reports, its settings and
// the travel-map state.
import type { DecodeReport, ProcessReport } from '../client';
import type { TravelMap, TravelMapState } from '../travel/types';

export type NoticeLevel = 'info' | 'warning';
export type DiagnosticsLevel = 'info' | 'warning' | 'error';

export interface Notice {
  level: NoticeLevel;
  badge: string;
  text: string;
}

export interface DiagnosticsInput {
  decodeReport: DecodeReport | null;
  processReport: ProcessReport | null;
  /** The run's `invert` setting (the file's own device setting already applied). */
  invert: boolean;
  travelMap: TravelMapState | null;
}

const EN = new Intl.NumberFormat('en-US');
const fixed = (digits: number) => new Intl.NumberFormat('en-US', { minimumFractionDigits: digits, maximumFractionDigits: digits, useGrouping: true });
const ONE = fixed(1);
const TWO = fixed(2);

/** A count or reading with thousands separators (whole numbers). */
export const wholeText = (n: number): string => EN.format(Math.round(n));

export const FORMAT_NAMES: Record<DecodeReport['format'], string> = {
  v5: 'v5 (with header)',
  legacy: 'Legacy',
  byb: 'BYB Telemetry V2',
};

const TRIM_REASONS: Record<string, string> = {
  countWrap: 'sample counter wrapped',
  partialRow: 'partial row',
  nulPadding: 'empty padding',
  staleSectors: 'stale data after the log ended',
  invalid: 'unreadable rows',
};

const plural = (n: number, word: string) => `${wholeText(n)} ${word}${n === 1 ? '' : 's'}`;

function trimPart(trim: DecodeReport['trimmedHead'], where: 'start' | 'end'): string | null {
  if (!(trim.rows > 0) && !(trim.bytes > 0)) return null;
  // Bytes count only when no whole rows went.
  const count = trim.rows > 0 ? plural(trim.rows, 'row') : plural(trim.bytes, 'byte');
  const reason = trim.reason ? TRIM_REASONS[trim.reason] : undefined;
  return `${count} at the ${where}${reason ? ` (${reason})` : ''}`;
}

function trimNote(report: DecodeReport): string | null {
  const parts = [trimPart(report.trimmedHead, 'start'), trimPart(report.trimmedTail, 'end')].filter((p) => p !== null);
  return parts.length ? `Trimmed ${parts.join(' and ')}.` : null;
}

function adcNote({ adcBits }: DecodeReport): string | null {
  if (adcBits.used === adcBits.configured || adcBits.maxReading === null) return null;
  const reach = `Readings reach ${wholeText(adcBits.maxReading)}`;
  return adcBits.detected === null
    ? `${reach}, beyond the ${adcBits.configured}-bit setting. Using ${adcBits.used}-bit ADC for this recording.`
    : `${reach}, so this is a ${adcBits.detected}-bit sensor. Using ${adcBits.used}-bit ADC for this recording (the setting is ${adcBits.configured}).`;
}

function imuNote(level: ProcessReport['imuLevel']): string | null {
  switch (level.kind) {
    case 'applied':
      return `Levelled: ${Math.round(level.pitchDeg)}° pitch, ${Math.round(level.rollDeg)}° roll, ${Math.round(level.yawDeg)}° yaw`;
    case 'noStationarySamples':
      return 'No still moment to level from';
    case 'noFrameImu':
      return 'No frame IMU';
    default:
      return null;
  }
}

/** The slack under which the logger counts as running near its limit, µs. */
export const SLACK_LIMIT_US = 45;

function timingNote({ slackMicros }: DecodeReport): string | null {
  if (!slackMicros || !(slackMicros.min < SLACK_LIMIT_US)) return null;
  const min = wholeText(slackMicros.min);
  return slackMicros.min <= 0
    ? `The logger fell behind its sample schedule (minimum slack ${min} µs), so some samples were taken late and timing may be slightly off.`
    : `The logger came within ${min} µs of missing a sample deadline (under ${SLACK_LIMIT_US} µs), so it was running near its limit.`;
}

function rateNote({ detectedRateHz, configuredRateHz }: DecodeReport): string | null {
  if (detectedRateHz === null || !(configuredRateHz > 0)) return null;
  if (Math.abs(detectedRateHz - configuredRateHz) <= 0.02 * configuredRateHz) return null;
  return `The recording runs at about ${wholeText(detectedRateHz)} Hz, but the sample rate is set to ${wholeText(configuredRateHz)} Hz. The recording's own timing is used.`;
}

function saturationNotes({ saturation }: DecodeReport, invert: boolean): string[] {
  const out: string[] = [];
  for (const [name, rail] of [['Front', saturation.frontRail], ['Rear', saturation.rearRail]] as const) {
    if (!rail) continue;
    // The compressed end is the low rail when the sensor reads inverted.
    const share = invert ? rail.lowPct : rail.highPct;
    if (share > 1) {
      out.push(`${name} sensor is at its compressed limit for ${ONE.format(share)}% of samples, so bottom-outs may be hidden.`);
    }
  }
  const clipped = Object.entries(saturation.imuClippedPct ?? {}).filter(([, pct]) => pct > 0.1);
  if (clipped.length) {
    const list = clipped.map(([name, pct]) => `${name} ${TWO.format(pct)}%`).join(', ');
    out.push(`IMU clipped (${list}), so the biggest impacts are cut off.`);
  }
  return out;
}

/** The last sensor-side value a map covers; none for a fixed ratio. */
function mapEnd(map: TravelMap): number | null {
  const values = map.kind === 'leverageCurve' ? map.travel : map.kind === 'table' ? map.sensor : [];
  const last = values[values.length - 1];
  return typeof last === 'number' && Number.isFinite(last) ? last : null;
}

function sameMap(a: TravelMap, b: TravelMap): boolean {
  return a === b || JSON.stringify(a) === JSON.stringify(b);
}

/** The warning that the rear sensor ran past the end of its curve, or null. */
export function leverageNoticeText(processReport: ProcessReport | null, travelMap: TravelMapState | null): string | null {
  const max = processReport?.sensorMaxMm;
  if (typeof max !== 'number' || !Number.isFinite(max) || travelMap?.status !== 'ready') return null;
  const end = mapEnd(travelMap.map.sensor);
  if (end === null || max <= end + 2) return null;
  const [reached, stops] = [ONE.format(max), ONE.format(end)];
  return sameMap(travelMap.map.sensor, travelMap.map.shock)
    ? `The shock reached ${reached} mm, but the leverage curve stops at ${stops} mm. Travel past the end of the curve is held at its last value, so rear wheel travel, sag and bottom-outs read low. Check the rear sensor travel and zero, or use a curve that covers the full shock stroke.`
    : `The rear sensor reached ${reached} mm, but the bike's sensor curve stops at ${stops} mm. Travel past the end of the curve is held at its last value, so rear wheel and shock travel, sag and bottom-outs read low. Check the rear sensor travel and zero.`;
}

const WARNING_BADGES = new Set(['Timing', 'Sample rate', 'Saturation']);

/** The run's notices: the info ones first, then the warnings. */
export function diagnosticNotices(input: DiagnosticsInput): Notice[] {
  const { decodeReport: d, processReport: p } = input;
  const out: Notice[] = [];
  const add = (level: NoticeLevel, badge: string, text: string | null) => {
    if (text) out.push({ level, badge, text });
  };
  if (d) {
    add('info', 'Note', trimNote(d));
    add('info', 'ADC bits', adcNote(d));
    if (d.device) add('info', 'Device', `The file sets Invert ADC ${d.device.invert ? 'on' : 'off'} for this recording.`);
  }
  if (p) add('info', 'IMU', imuNote(p.imuLevel));
  if (d) {
    add('warning', 'Timing', timingNote(d));
    add('warning', 'Sample rate', rateNote(d));
    for (const text of saturationNotes(d, input.invert)) add('warning', 'Saturation', text);
  }
  add('warning', 'Leverage', leverageNoticeText(p, input.travelMap));
  return out;
}

/** The run's level: error with an error, warning with a leverage notice or a decode warning, else info. */
export function overallLevel(notices: readonly Notice[], run: { status: string; error: string | null; hasDecodeReport: boolean }): DiagnosticsLevel {
  if (run.status === 'error' || run.error) return 'error';
  const warned = notices.some((n) => n.badge === 'Leverage' || (run.hasDecodeReport && WARNING_BADGES.has(n.badge)));
  return warned ? 'warning' : 'info';
}

/** A duration as h:mm:ss from an hour on, else m:ss (whole seconds, never negative). */
export function durationText(seconds: number): string {
  const total = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

const rateText = (hz: number | null) => (hz === null || !Number.isFinite(hz) ? '—' : `${wholeText(hz)} Hz`);

/** The rows of the dialog's "File" section. */
export function fileFacts(d: DecodeReport, durationS: number): [string, string][] {
  return [
    ['Format', FORMAT_NAMES[d.format] ?? d.format],
    ['Duration', durationText(durationS)],
    ['Rows', wholeText(d.rows)],
    ['Skipped rows', wholeText(d.skippedRows)],
    ['Gaps', wholeText(d.gapCount)],
    ['Configured rate', rateText(d.configuredRateHz)],
    ['Detected rate', rateText(d.detectedRateHz)],
    ['ADC bits', `${d.adcBits.used}${d.adcBits.detected !== null && d.adcBits.used === d.adcBits.detected ? ' (detected)' : ''}`],
  ];
}

const mm = (v: number) => (Number.isFinite(v) ? ONE.format(v) : '—');

/** The dialog's "Processing" table: rows of [label, front, rear, shock]. */
export function processingRows(p: ProcessReport): [string, string, string, string][] {
  return [
    ['Travel (mm)', mm(p.totalTravel.front), mm(p.totalTravel.rear), mm(p.totalTravel.shock)],
    ['Zero (mm)', mm(p.zero.frontMm), mm(p.zero.rearMm), '—'],
    ['Strokes', wholeText(p.strokeCounts.front), wholeText(p.strokeCounts.rear), wholeText(p.strokeCounts.shock)],
  ];
}
