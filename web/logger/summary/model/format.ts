// Numbers and texts of the summary cards.
import type { SuspensionField, SummaryCard } from '../../dashboards/model';

export const MISSING = '—';

export function fixed(value: number | null | undefined, decimals: number): string {
  return typeof value === 'number' && Number.isFinite(value) ? value.toFixed(decimals) : MISSING;
}

export function distanceText(metres: number | null | undefined): string {
  if (typeof metres !== 'number' || !Number.isFinite(metres)) return MISSING;
  const rounded = Math.round(metres);
  return rounded < 1000 ? `${rounded} m` : `${(metres / 1000).toFixed(2)} km`;
}

export function movingTimeText(seconds: number | null | undefined, movingSpeed: number | null | undefined): string {
  if (typeof movingSpeed !== 'number' || !Number.isFinite(movingSpeed)) return MISSING;
  if (typeof seconds !== 'number' || !Number.isFinite(seconds)) return MISSING;
  const s = Math.round(seconds);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** The order the rows of a suspension card are shown in, whatever order the card lists them in. */
const ROW_ORDER: readonly SuspensionField[] = [
  'travelMin', 'travelMax', 'travelMean', 'travelStd', 'bottomOuts', 'strokes',
  'compressionSpeedMax', 'compressionSpeedMean', 'reboundSpeedMax', 'reboundSpeedMean',
];

export interface SuspensionLayout {
  sag: boolean;
  rows: SuspensionField[];
  speedZones: boolean;
}

export function suspensionLayout(card: Extract<SummaryCard, { kind: 'suspension' }>): SuspensionLayout {
  const fields = new Set(card.fields);
  return {
    sag: fields.has('sag'),
    rows: ROW_ORDER.filter((f) => fields.has(f)),
    speedZones: fields.has('speedZones') && card.end !== 'rear',
  };
}

export function speedZoneTip(split: number | null | undefined): string {
  const at = typeof split === 'number' && Number.isFinite(split) ? ` at ${split} mm/s` : '';
  return `Share of this end's shaft-speed samples in each damper zone, split${at}: low-speed compression (LSC), low-speed rebound (LSR), high-speed compression (HSC) and high-speed rebound (HSR). Change the split under Advanced processing settings.`;
}

/** The range an event row selects: ±0.5 s around it, clamped, or null when under 0.01 s. */
export function eventRange(start: number, duration: number, recording: number): { start: number; end: number } | null {
  const a = Math.max(0, start - 0.5);
  const b = Math.min(recording, start + duration + 0.5);
  return b - a >= 0.01 ? { start: a, end: b } : null;
}

export function brakeText(front: boolean, rear: boolean): string {
  return front && rear ? 'F+R' : front ? 'F' : 'R';
}

export function brakeSpeedText(entry: number | null | undefined, lowest: number | null | undefined): string {
  const ok = (v: number | null | undefined): v is number => typeof v === 'number' && Number.isFinite(v);
  if (!ok(entry) && !ok(lowest)) return '–';
  return `${ok(entry) ? Math.round(entry) : '–'} → ${ok(lowest) ? Math.round(lowest) : '–'}`;
}

const EVENT_WHAT: Record<string, string> = { air: 'air', bottomOutFront: 'front bottom-outs', bottomOutRear: 'rear bottom-outs' };

export function noEventsText(kinds: readonly string[], cutAt: number | null): string {
  const parts: string[] = [];
  if (kinds.includes('air')) parts.push('air');
  if (kinds.includes('bottomOutFront') && kinds.includes('bottomOutRear')) parts.push('bottom-outs');
  else for (const k of ['bottomOutFront', 'bottomOutRear']) if (kinds.includes(k)) parts.push(EVENT_WHAT[k]!);
  const what = parts.length ? parts.join(' or ') : 'events';
  return cutAt === null ? `No ${what} in this range` : `No ${what} in the first ${cutAt} events`;
}
