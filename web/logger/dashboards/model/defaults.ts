// Default settings blocks, default summary cards, the new-plot default and
// the lenient reading of a stored summary block.
import { isRecord, randomId } from '@/shared';
import { DEFAULT_COLORS } from './colors';
import {
  CHANNEL_STATS,
  EVENT_KINDS,
  RUN_FIELDS,
  SUMMARY_ENDS,
  SUSPENSION_FIELDS,
  summaryCardSchema,
  type BalanceBlock,
  type DaqPlot,
  type HistogramBlock,
  type PsdBlock,
  type SummaryBlock,
  type SummaryCard,
  type TransmissibilityBlock,
  type TransmissibilityPair,
} from './schemas';

export const newCardId = (): string => randomId(12);
export const newPlotId = (): string => randomId(16);

export const defaultHistogram = (key = 'front_filtered'): HistogramBlock => ({
  series: [{ key, color: DEFAULT_COLORS[0] }],
  bins: 30,
  range: null,
});
export const defaultBalance = (): BalanceBlock => ({ channel: 'rear' });
export const defaultPsd = (): PsdBlock => ({
  series: [
    { key: 'acc_front_z', color: '#007aa2' },
    { key: 'acc_frame_z', color: '#dd6663' },
  ],
  freqRange: { min: 1, max: 200 },
});
export const DEFAULT_PAIRS: readonly TransmissibilityPair[] = [
  { output: 'acc_frame_z', input: 'acc_front_z', color: '#007aa2' },
  { output: 'acc_frame_z', input: 'acc_rear_z', color: '#dd6663' },
  { output: 'acc_bar_z', input: 'acc_frame_z', color: '#31a25a' },
];
export const defaultTransmissibility = (): TransmissibilityBlock => ({ pairs: DEFAULT_PAIRS.map((p) => ({ ...p })) });

export type SuspensionCard = Extract<SummaryCard, { kind: 'suspension' }>;
export type ChannelCard = Extract<SummaryCard, { kind: 'channel' }>;

export const suspensionCard = (end: SuspensionCard['end'], id = newCardId()): SuspensionCard => ({
  id,
  position: null,
  kind: 'suspension',
  end,
  fields: [...SUSPENSION_FIELDS],
});
export const runCard = (id = newCardId()): SummaryCard => ({ id, position: null, kind: 'run', fields: [...RUN_FIELDS] });
export const eventsCard = (id = newCardId()): SummaryCard => ({ id, position: null, kind: 'events', kinds: [...EVENT_KINDS] });
export const brakingCard = (id = newCardId()): SummaryCard => ({ id, position: null, kind: 'braking' });
export const channelCard = (
  title: string,
  keys: readonly string[],
  stats: ChannelCard['stats'],
  id = newCardId(),
): ChannelCard => ({
  id,
  position: null,
  kind: 'channel',
  title,
  series: keys.map((key, i) => ({ key, color: DEFAULT_COLORS[i % DEFAULT_COLORS.length]! })),
  stats,
  distribution: false,
});

/** Front, rear and shock cards with every field, then the "GPS" card; ids from `makeId(n)`. */
export function defaultSummaryCards(makeId: (n: number) => string = () => newCardId()): SummaryCard[] {
  const cards: SummaryCard[] = SUMMARY_ENDS.map((end) => suspensionCard(end));
  cards.push(channelCard('GPS', ['gps_speed'], ['max', 'mean']));
  return cards.map((card, n) => ({ ...card, id: makeId(n) }));
}
/** A plot as the editor starts a new one: a time series of the front travel. */
export const newPlotDefault = (id = newPlotId()): DaqPlot => ({
  id,
  name: '',
  type: 'line',
  xAxis: 'time',
  yAxis: [{ key: 'front_filtered', color: DEFAULT_COLORS[0] }],
});

// ---------------------------------------------------------------- lenient summary

const pickKnown = <T extends string>(value: unknown, known: readonly T[]): T[] => {
  if (!Array.isArray(value)) return [];
  const set = new Set(value.filter((v): v is T => typeof v === 'string' && (known as readonly string[]).includes(v)));
  return known.filter((k) => set.has(k));
};

function readSeries(value: unknown): { key: string; color: string }[] {
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: { key: string; color: string }[] = [];
  for (const s of value) {
    if (!isRecord(s) || typeof s.key !== 'string' || !s.key || typeof s.color !== 'string' || !s.color) continue;
    if (seen.has(s.key)) continue;
    seen.add(s.key);
    out.push({ key: s.key, color: s.color });
  }
  return out;
}

function readPosition(value: unknown): { col: number; row: number } | null {
  if (!isRecord(value)) return null;
  const ok = (n: unknown): n is number => typeof n === 'number' && Number.isInteger(n) && n >= 0;
  return ok(value.col) && ok(value.row) ? { col: value.col, row: value.row } : null;
}

function readCard(raw: Record<string, unknown>): Record<string, unknown> | null {
  const base = { id: raw.id, position: readPosition(raw.position), kind: raw.kind };
  switch (raw.kind) {
    case 'suspension':
      return { ...base, end: raw.end, fields: pickKnown(raw.fields, SUSPENSION_FIELDS) };
    case 'channel':
      return {
        ...base,
        title: typeof raw.title === 'string' ? raw.title : '',
        series: readSeries(raw.series),
        stats: pickKnown(raw.stats, CHANNEL_STATS),
        distribution: raw.distribution === true,
      };
    case 'run':
      return { ...base, fields: pickKnown(raw.fields, RUN_FIELDS) };
    case 'events':
      return { ...base, kinds: pickKnown(raw.kinds, EVENT_KINDS) };
    case 'braking':
      return base;
    default:
      return null;
  }
}

/**
 * Reads a stored summary block leniently: cards that do not fit their kind,
 * unknown names and broken series entries are dropped; missing or repeated
 * card ids are made anew.
 */
export function readSummary(value: unknown, makeId: () => string = newCardId): SummaryBlock {
  const list = isRecord(value) && Array.isArray(value.cards) ? value.cards : [];
  const ids = new Set<string>();
  const cards: SummaryCard[] = [];
  for (const raw of list) {
    if (!isRecord(raw)) continue;
    const shaped = readCard(raw);
    if (!shaped) continue;
    let id = typeof shaped.id === 'string' && shaped.id && !ids.has(shaped.id) ? shaped.id : makeId();
    while (ids.has(id)) id = makeId();
    const read = summaryCardSchema.safeParse({ ...shaped, id });
    if (!read.success) continue;
    ids.add(id);
    cards.push(read.data);
  }
  return { cards };
}
