// Turning engine answers into chart points and table cells: scatter points
// sorted by x, spectrum points inside the plot's frequency range, the band
// table of transmissibility plots and the 30 % travel lines of histograms.
import { channelInfo, travelEnd, type TravelEnd } from '../dashboards/model';
import type { TransmissibilityBand } from '../client/types';
import { coherenceWarning, LOW_COHERENCE, TRANSMISSIBILITY_BANDS } from './model';

/**
 * Points sorted by x, non-finite ones left out. The arrays are only read:
 * cached answers are shared between charts, so sorting happens on a copy.
 */
export function sortedPoints(xs: ArrayLike<number>, ys: ArrayLike<number>): { x: number; y: number }[] {
  const n = Math.min(xs.length, ys.length);
  const out: { x: number; y: number }[] = [];
  for (let i = 0; i < n; i += 1) {
    const x = xs[i]!;
    const y = ys[i]!;
    if (Number.isFinite(x) && Number.isFinite(y)) out.push({ x, y });
  }
  return out.sort((a, b) => a.x - b.x);
}

const valueText = (key: string, v: number): string => {
  const info = channelInfo(key);
  if (!Number.isFinite(v)) return '—';
  const text = v.toFixed(info?.precision ?? 2);
  return info?.unit ? `${text} ${info.unit}` : text;
};

/** "<label>: <x> <unit>, <y> <unit>" with each channel's precision. */
export function scatterTooltipLine(label: string, xKey: string, x: number, yKey: string, y: number): string {
  return `${label}: ${valueText(xKey, x)}, ${valueText(yKey, y)}`;
}

/** Spectrum points inside [min, max] Hz; non-positive or non-finite values become gaps (null). */
export function spectrumPoints(
  freqs: ArrayLike<number>,
  values: ArrayLike<number | null>,
  min: number,
  max: number,
): { x: number; y: number | null }[] {
  const out: { x: number; y: number | null }[] = [];
  const n = Math.min(freqs.length, values.length);
  for (let i = 0; i < n; i += 1) {
    const f = freqs[i]!;
    if (!(f >= min && f <= max)) continue;
    const v = values[i];
    out.push({ x: f, y: typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null });
  }
  return out;
}

export interface BandCell {
  name: string;
  value: string;
  /** Coherence below 0.2: the ratio is shown muted with the warning. */
  warning: string | null;
  comparison: string | null;
}

function bandOf(bands: readonly TransmissibilityBand[] | null | undefined, band: { name: string; lo: number; hi: number }) {
  return bands?.find((b) => b.id === band.name.toLowerCase() || (b.lo === band.lo && b.hi === band.hi)) ?? null;
}

const ratioText = (r: number | null | undefined): string => (typeof r === 'number' && Number.isFinite(r) ? r.toFixed(2) : '–');

/** One row of the band table: each band's ratio, the coherence warning, and the comparison's ratio when there is one. */
export function bandCells(bands: readonly TransmissibilityBand[], compared: readonly TransmissibilityBand[] | null): BandCell[] {
  return TRANSMISSIBILITY_BANDS.map((band) => {
    const b = bandOf(bands, band);
    const c = b?.coherence;
    return {
      name: band.name,
      value: ratioText(b?.ratio),
      warning: typeof c === 'number' && Number.isFinite(c) && c < LOW_COHERENCE ? coherenceWarning(c) : null,
      comparison: compared ? ratioText(bandOf(compared, band)?.ratio) : null,
    };
  });
}

export interface TravelLine {
  end: TravelEnd;
  key: string;
  /** mm. */
  value: number;
}

/**
 * Lines at 30 % of each end's total travel on a travel histogram: one per
 * end, for that end's first series; none unless every key is a travel
 * channel of an end.
 */
export function thirtyPercentLines(keys: readonly string[], totalTravel: Partial<Record<TravelEnd, number>> | null | undefined): TravelLine[] {
  if (!keys.length || !totalTravel || !keys.every((k) => travelEnd(k) !== null)) return [];
  const out: TravelLine[] = [];
  for (const key of keys) {
    const end = travelEnd(key)!;
    const total = totalTravel[end];
    if (out.some((l) => l.end === end) || typeof total !== 'number' || !(total > 0)) continue;
    out.push({ end, key, value: 0.3 * total });
  }
  return out;
}

/** Whether all keys are velocity channels (speed-zone guides apply). */
export function allVelocity(keys: readonly string[]): boolean {
  return keys.length > 0 && keys.every((k) => channelInfo(k)?.group === 'velocity');
}
