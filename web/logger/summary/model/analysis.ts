// Typed reads of the engine's analysis of a range: each end's figures and the
// run summary. Anything missing or of the wrong type reads as null.
import type { SuspensionAnalysis } from '../../client/types';

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const obj = (v: unknown): Record<string, unknown> | null => (v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null);

export interface EndFigures {
  sagPct: number | null;
  travel: { min: number | null; max: number | null; mean: number | null; std: number | null } | null;
  compressionMax: number | null;
  compressionMean: number | null;
  reboundMax: number | null;
  reboundMean: number | null;
  bottomOuts: number | null;
  bottomOutTime: number | null;
  strokes: number | null;
  zones: { lsc: number | null; hsc: number | null; lsr: number | null; hsr: number | null } | null;
}

export function endFigures(analysis: SuspensionAnalysis | null | undefined, end: 'front' | 'rear' | 'shock'): EndFigures | null {
  const e = obj(analysis?.[end]);
  if (!e) return null;
  const travel = obj(e.travel);
  const speed = obj(e.speed) ?? {};
  const bottoms = obj(e.bottomOuts) ?? {};
  const zones = obj(e.speedZones);
  return {
    sagPct: num(e.sagPct),
    travel: travel ? { min: num(travel.min), max: num(travel.max), mean: num(travel.mean), std: num(travel.std) } : null,
    compressionMax: num(speed.compressionMax),
    compressionMean: num(speed.compressionMean),
    reboundMax: num(speed.reboundMax),
    reboundMean: num(speed.reboundMean),
    bottomOuts: num(bottoms.count),
    bottomOutTime: num(bottoms.timeS),
    strokes: num(e.strokeCount),
    zones: zones
      ? { lsc: num(zones.lowCompression), hsc: num(zones.highCompression), lsr: num(zones.lowRebound), hsr: num(zones.highRebound) }
      : null,
  };
}

export interface RunEventRow {
  kind: string;
  start: number;
  duration: number;
  speed: number | null;
}
export interface BrakingRow {
  start: number;
  duration: number;
  brakes: 'front' | 'rear' | 'both';
  entry: number | null;
  lowest: number | null;
  peak: number | null;
}
export interface RunFigures {
  distance: number | null;
  movingSpeed: number | null;
  movingTime: number | null;
  airCount: number | null;
  airTime: number | null;
  events: RunEventRow[];
  eventsCut: boolean;
  braking: BrakingRow[];
  brakingCut: boolean;
}

export function runFigures(analysis: SuspensionAnalysis | null | undefined): RunFigures | null {
  const r = obj(analysis?.run);
  if (!r) return null;
  const air = obj(r.air) ?? {};
  const list = (v: unknown) => (Array.isArray(v) ? v.map(obj).filter((x): x is Record<string, unknown> => x !== null) : []);
  return {
    distance: num(r.distanceM),
    movingSpeed: num(r.movingSpeedKmh),
    movingTime: num(r.movingTimeS),
    airCount: num(air.count),
    airTime: num(air.timeS),
    events: list(r.events)
      .filter((e) => typeof e.kind === 'string' && num(e.startS) !== null)
      .map((e) => ({ kind: e.kind as string, start: num(e.startS)!, duration: num(e.durationS) ?? 0, speed: num(e.speedKmh) })),
    eventsCut: r.eventsTruncated === true,
    braking: list(r.braking)
      .filter((e) => num(e.startS) !== null)
      .map((e) => ({
        start: num(e.startS)!,
        duration: num(e.durationS) ?? 0,
        brakes: e.brakes === 'rear' || e.brakes === 'both' ? e.brakes : 'front',
        entry: num(e.entrySpeedKmh),
        lowest: num(e.minSpeedKmh),
        peak: num(e.peakDecelG),
      })),
    brakingCut: r.brakingTruncated === true,
  };
}

export interface BalanceFit {
  slope: number;
  intercept: number;
  xMax: number;
}
export interface BalanceFigures {
  compression: [number, number][];
  rebound: [number, number][];
  compressionFit: BalanceFit | null;
  reboundFit: BalanceFit | null;
}

/** An end's strokes as (length, peak speed) points with their straight-line fits. */
export function balanceFigures(analysis: SuspensionAnalysis | null | undefined, end: 'front' | 'rear'): BalanceFigures | null {
  const b = obj(obj(analysis?.[end])?.balance);
  if (!b) return null;
  const points = (v: unknown): [number, number][] =>
    Array.isArray(v)
      ? v.flatMap((p) => (Array.isArray(p) && num(p[0]) !== null && num(p[1]) !== null ? [[p[0] as number, p[1] as number] as [number, number]] : []))
      : [];
  const fit = (v: unknown): BalanceFit | null => {
    const f = obj(v);
    const slope = num(f?.slope);
    const intercept = num(f?.intercept);
    const xMax = num(f?.xMax);
    return slope !== null && intercept !== null && xMax !== null ? { slope, intercept, xMax } : null;
  };
  return { compression: points(b.compression), rebound: points(b.rebound), compressionFit: fit(b.compressionFit), reboundFit: fit(b.reboundFit) };
}
