// Colouring the route by a channel: how each kind of channel is summed up per
// route segment, the scale shared by both runs, the colour ramp, and the
// legend's texts.
import { CHANNEL_CATALOGUE, channelInfo, type ChannelGroup } from '../dashboards/model';
import type { RoutePoint, XYSeries } from './route';

export type ColourMode = 'share' | 'signed' | 'vibration' | 'mean';

export const RAMP = ['#2c7bb6', '#00a6ca', '#f9d057', '#f29e2e', '#d7191c'] as const;
const SIGNED_KEYS = new Set(['balance', 'lat_g', 'long_g', 'pitch_rate', 'roll_rate']);
const MIN_VIBRATION_WINDOW_S = 0.25;

export function colourMode(key: string): ColourMode {
  const info = channelInfo(key);
  if (info?.group === 'brake') return 'share';
  if (info?.group === 'velocity' || SIGNED_KEYS.has(key)) return 'signed';
  if (key.startsWith('acc_') || key.startsWith('gyro_')) return 'vibration';
  return 'mean';
}

const RAMP_RGB = RAMP.map((hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)));

/** The ramp at a position 0..1 (clamped); a position that is not a number takes the middle. */
export function rampColour(position: number): string {
  const f = Number.isFinite(position) ? Math.min(1, Math.max(0, position)) : 0.5;
  const scaled = f * (RAMP_RGB.length - 1);
  const i = Math.min(RAMP_RGB.length - 2, Math.floor(scaled));
  const u = scaled - i;
  const [a, b] = [RAMP_RGB[i]!, RAMP_RGB[i + 1]!];
  const hex = (k: number) => Math.round(a[k]! + u * (b[k]! - a[k]!)).toString(16).padStart(2, '0');
  return `#${hex(0)}${hex(1)}${hex(2)}`;
}

export type Scale = readonly [number, number];

/** Colour of a value on a scale; the middle colour without width or value. */
export function valueColour(value: number | null, [lo, hi]: Scale): string {
  if (value === null || !(hi > lo)) return rampColour(NaN);
  return rampColour((value - lo) / (hi - lo));
}

/** Sorted samples with prefix sums for quick window statistics. */
interface Samples {
  t: Float64Array;
  sum: Float64Array;
  sq: Float64Array;
  v: Float64Array;
}

function samplesOf(series: XYSeries): Samples {
  const pairs: [number, number][] = [];
  const n = Math.min(series.x.length, series.y.length);
  for (let i = 0; i < n; i++) {
    const t = series.x[i]!;
    const v = series.y[i]!;
    if (Number.isFinite(t) && Number.isFinite(v)) pairs.push([t, v]);
  }
  pairs.sort((a, b) => a[0] - b[0]);
  const t = new Float64Array(pairs.length);
  const v = new Float64Array(pairs.length);
  const sum = new Float64Array(pairs.length + 1);
  const sq = new Float64Array(pairs.length + 1);
  pairs.forEach(([x, y], i) => {
    t[i] = x;
    v[i] = y;
    sum[i + 1] = sum[i]! + y;
    sq[i + 1] = sq[i]! + y * y;
  });
  return { t, v, sum, sq };
}

/** First index with t >= x (or > x when `after`). */
function bound(t: Float64Array, x: number, after = false): number {
  let lo = 0;
  let hi = t.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (after ? t[mid]! <= x : t[mid]! < x) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

function medianPositiveStep(t: Float64Array): number {
  const steps: number[] = [];
  for (let i = 1; i < t.length; i++) if (t[i]! > t[i - 1]!) steps.push(t[i]! - t[i - 1]!);
  if (!steps.length) return 0;
  steps.sort((a, b) => a - b);
  const m = steps.length >> 1;
  return steps.length % 2 ? steps[m]! : (steps[m - 1]! + steps[m]!) / 2;
}

/** One value per segment of the route (null where the samples give none). */
export function segmentValues(route: readonly RoutePoint[], series: XYSeries, mode: ColourMode): (number | null)[] {
  const s = samplesOf(series);
  const out: (number | null)[] = [];
  const w = Math.max(MIN_VIBRATION_WINDOW_S, 4 * medianPositiveStep(s.t));
  for (let i = 0; i + 1 < route.length; i++) {
    const t1 = route[i]!.t;
    const t2 = route[i + 1]!.t;
    const mid = (t1 + t2) / 2;
    if (mode === 'vibration') {
      const a = bound(s.t, Math.min(t1, mid - w));
      const b = bound(s.t, Math.max(t2, mid + w), true);
      const n = b - a;
      if (n < 3) {
        out.push(null);
        continue;
      }
      const mean = (s.sum[b]! - s.sum[a]!) / n;
      out.push(Math.sqrt(Math.max(0, (s.sq[b]! - s.sq[a]!) / n - mean * mean)));
      continue;
    }
    const a = bound(s.t, t1);
    const b = bound(s.t, t2, true);
    if (b > a) {
      out.push((s.sum[b]! - s.sum[a]!) / (b - a));
      continue;
    }
    if (!s.t.length) {
      out.push(null);
      continue;
    }
    // No sample inside: the one nearest the middle.
    const k = bound(s.t, mid);
    const before = k > 0 ? k - 1 : k;
    const after = Math.min(k, s.t.length - 1);
    out.push(Math.abs(s.t[before]! - mid) <= Math.abs(s.t[after]! - mid) ? s.v[before]! : s.v[after]!);
  }
  return out;
}

function percentile(sorted: readonly number[], p: number): number {
  const at = (p / 100) * (sorted.length - 1);
  const i = Math.floor(at);
  const j = Math.min(sorted.length - 1, i + 1);
  return sorted[i]! + (at - i) * (sorted[j]! - sorted[i]!);
}

/** The scale over the values of both routes: 0..1 for shares, else the 5th to 95th percentile (symmetric about 0 for signed channels). */
export function colourScale(values: readonly (number | null)[], mode: ColourMode): Scale {
  if (mode === 'share') return [0, 1];
  const finite = values.filter((v): v is number => v !== null && Number.isFinite(v)).sort((a, b) => a - b);
  if (!finite.length) return [0, 0];
  const lo = percentile(finite, 5);
  const hi = percentile(finite, 95);
  if (mode === 'signed') {
    const m = Math.max(Math.abs(lo), Math.abs(hi));
    return [-m, m];
  }
  return [lo, hi];
}

/** A scale end with at most the channel's decimals (none from 100 up, one from 10) and its unit. */
export function formatScaleValue(value: number, key: string): string {
  const info = channelInfo(key);
  const magnitude = Math.abs(value);
  const wanted = magnitude >= 100 ? 0 : magnitude >= 10 ? 1 : 2;
  const text = value.toFixed(Math.min(wanted, info?.precision ?? wanted));
  const clean = Number(text) === 0 ? text.replace(/^-/, '') : text;
  return info?.unit ? `${clean} ${info.unit}` : clean;
}

export interface Legend {
  label: string;
  low: string;
  high: string;
  accessibleText: string;
}

export function routeLegend(key: string, scale: Scale): Legend {
  const base = channelInfo(key)?.label ?? key;
  const label = colourMode(key) === 'vibration' ? `${base} (RMS)` : base;
  const low = formatScaleValue(scale[0], key);
  const high = formatScaleValue(scale[1], key);
  return { label, low, high, accessibleText: `Route coloured by ${label}, from ${low} to ${high}` };
}

const GROUPS: readonly [ChannelGroup, string][] = [
  ['travel', 'Travel'],
  ['velocity', 'Velocity'],
  ['imu', 'IMU'],
  ['gps', 'GPS'],
  ['brake', 'Brakes'],
];

export interface ColourOptionGroup {
  label: string;
  options: { key: string; label: string }[];
}

/** The "Colour by…" choices for a recording's channels, by catalogue group. */
export function colourByGroups(channels: readonly string[]): ColourOptionGroup[] {
  const present = new Set(channels);
  return GROUPS.map(([group, label]) => ({
    label,
    options: CHANNEL_CATALOGUE.filter((c) => c.group === group && present.has(c.key) && c.key !== 'gps_lat' && c.key !== 'gps_long').map(
      (c) => ({ key: c.key, label: c.label }),
    ),
  })).filter((g) => g.options.length > 0);
}
