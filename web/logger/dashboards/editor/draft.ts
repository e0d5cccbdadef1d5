// The plot editor's draft as plain functions: starting a draft, the channel
// options of each list, type changes, adding and removing rows, the number
// fields, summary cards, the check with its first message, and cleaning
// before saving. Functions return new drafts; nothing here touches Vue.
import { deepCopy } from '@/shared';
import {
  CHANNEL_CATALOGUE,
  CHANNEL_STATS,
  DEFAULT_PAIRS,
  EVENT_KINDS,
  MESSAGES,
  RUN_FIELDS,
  SUMMARY_ENDS,
  SUSPENSION_FIELDS,
  channelCard,
  channelInfo,
  channelLabel,
  daqPlotSchema,
  defaultBalance,
  defaultHistogram,
  defaultPsd,
  defaultSummaryCards,
  defaultTransmissibility,
  familyKeys,
  histogramBlockSchema,
  newPlotDefault,
  nextColor,
  psdBlockSchema,
  runCard,
  eventsCard,
  brakingCard,
  suspensionCard,
  unitOf,
  type ChannelFamily,
  type DaqPlot,
  type PlotType,
  type Series,
  type SummaryCard,
} from '../model';

export type Draft = DaqPlot;

// ---------------------------------------------------------------- channels

export interface ChannelOption {
  key: string;
  label: string;
}

const optionLabel = (key: string): string => {
  const info = channelInfo(key);
  if (!info) return `${key}, unknown channel`;
  return info.unit ? `${info.label} (${info.unit})` : info.label;
};

/**
 * The options of a channel list: the family's catalogue entries that are
 * loaded (all when nothing is) or already used, then used keys the catalogue
 * does not know.
 */
export function channelOptions(family: ChannelFamily, used: readonly string[], loaded: readonly string[]): ChannelOption[] {
  const loadedSet = new Set(loaded);
  const usedSet = new Set(used);
  const familySet = new Set(familyKeys(family));
  const out: ChannelOption[] = [];
  for (const key of familyKeys(family)) {
    const isLoaded = !loaded.length || loadedSet.has(key);
    if (!isLoaded && !usedSet.has(key)) continue;
    out.push({ key, label: isLoaded ? optionLabel(key) : `${optionLabel(key)}, not in this recording` });
  }
  for (const key of used) {
    if (!familySet.has(key) && !channelInfo(key) && !out.some((o) => o.key === key)) out.push({ key, label: optionLabel(key) });
  }
  return out;
}

const isLoaded = (key: string, loaded: readonly string[]) => !loaded.length || loaded.includes(key);

/** The first loaded catalogue channel other than time, else front_filtered. */
function firstLoadedChannel(loaded: readonly string[]): string {
  return (loaded.length && CHANNEL_CATALOGUE.find((c) => c.key !== 'time' && loaded.includes(c.key))?.key) || 'front_filtered';
}

// ---------------------------------------------------------------- start and type

function withBlock(draft: Draft, type: PlotType, loaded: readonly string[]): Draft {
  const out = { ...draft };
  if (type === 'histogram' && !out.histogram) out.histogram = defaultHistogram(firstLoadedChannel(loaded));
  if (type === 'balance' && !out.balance) out.balance = defaultBalance();
  if (type === 'summary' && !out.summary) out.summary = { cards: defaultSummaryCards() };
  if (type === 'psd' && !out.psd) out.psd = defaultPsd();
  if (type === 'transmissibility' && !out.transmissibility) out.transmissibility = defaultTransmissibility();
  return out;
}

/** A fresh draft: a deep copy of the plot (or the new-plot default) with its type's block. */
export function startDraft(plot: DaqPlot | null, loaded: readonly string[] = []): Draft {
  const base = plot ? (deepCopy(plot) as Draft) : newPlotDefault();
  return withBlock(base, base.type, loaded);
}

/** Changes the type, keeping every field and adding the new type's block when missing. */
export function changeType(draft: Draft, type: PlotType, loaded: readonly string[] = []): Draft {
  return withBlock({ ...draft, type }, type, loaded);
}

// ---------------------------------------------------------------- rows

export const ROW_TEXTS = {
  lastChannel: 'A plot needs at least one channel',
  lastHistogram: 'A histogram needs at least one channel',
  lastSpectrum: 'A spectrum needs at least one channel',
  lastPair: 'A plot needs at least one pair',
  lastCardChannel: 'A card needs at least one channel',
  lastCard: 'A summary needs at least one card',
} as const;

const colorsOf = (series: readonly { color: string }[]) => series.map((s) => s.color);

/** A new y series of a line or scatter plot, or null when every channel is used. */
export function nextLineSeries(draft: Draft, loaded: readonly string[]): Series | null {
  const used = new Set([draft.xAxis, ...draft.yAxis.map((s) => s.key)]);
  const key = CHANNEL_CATALOGUE.find((c) => !used.has(c.key) && isLoaded(c.key, loaded))?.key ?? 'time';
  if (used.has(key)) return null;
  return { key, color: nextColor(colorsOf(draft.yAxis)) };
}

/** The next channel of a histogram or channel-card list: unused and loaded, else unused, else the first. */
export function nextFamilySeries(series: readonly Series[], loaded: readonly string[]): Series {
  const keys = familyKeys('noTime');
  const used = new Set(series.map((s) => s.key));
  const key = keys.find((k) => !used.has(k) && isLoaded(k, loaded)) ?? keys.find((k) => !used.has(k)) ?? keys[0]!;
  return { key, color: nextColor(colorsOf(series)) };
}

/** The next spectrum channel (below 6): one sharing the listed unit when there is one. */
export function nextSpectrumSeries(series: readonly Series[], loaded: readonly string[]): Series | null {
  if (series.length >= 6) return null;
  const used = new Set(series.map((s) => s.key));
  const unit = series.length ? unitOf(series[0]!.key) : null;
  const free = familyKeys('spectrum').filter((k) => !used.has(k));
  const pick = (list: readonly string[]) => list.find((k) => isLoaded(k, loaded)) ?? list[0];
  const key = (unit !== null && pick(free.filter((k) => unitOf(k) === unit))) || pick(free);
  return key ? { key, color: nextColor(colorsOf(series)) } : null;
}

/** The next transmissibility pair (below 4): the first default pair not listed, else the first. */
export function nextPair(pairs: readonly { output: string; input: string; color: string }[]) {
  if (pairs.length >= 4) return null;
  const pair = DEFAULT_PAIRS.find((d) => !pairs.some((p) => p.output === d.output && p.input === d.input)) ?? DEFAULT_PAIRS[0]!;
  return { output: pair.output, input: pair.input, color: nextColor(pairs.map((p) => p.color)) };
}

/** A list without row `index`, or the refusal text when it is the last row. */
export function removeRow<T>(list: readonly T[], index: number, lastText: string): T[] | string {
  if (list.length <= 1) return lastText;
  return list.filter((_, i) => i !== index);
}

// ---------------------------------------------------------------- number fields

export interface NumberFields {
  bins: string;
  rangeMin: string;
  rangeMax: string;
  minHz: string;
  maxHz: string;
}

export const FIELD_TEXTS = { bins: 'Enter a whole number from 5 to 200', number: 'Enter a number' } as const;

export function numberFieldsOf(draft: Draft): NumberFields {
  const h = draft.histogram;
  const p = draft.psd;
  return {
    bins: h ? String(h.bins) : '30',
    rangeMin: h?.range ? String(h.range.min) : '',
    rangeMax: h?.range ? String(h.range.max) : '',
    minHz: p ? String(p.freqRange.min) : '',
    maxHz: p ? String(p.freqRange.max) : '',
  };
}

const readNumber = (text: string): number | null => {
  if (!text.trim()) return null;
  const n = Number(text.trim());
  return Number.isFinite(n) ? n : null;
};
const readBins = (text: string): number | null => {
  const n = /^\s*\d+\s*$/.test(text) ? Number(text) : NaN;
  return Number.isInteger(n) && n >= 5 && n <= 200 ? n : null;
};

/** The error of each number field ("" when fine), for the fields the draft's type shows. */
export function numberFieldErrors(draft: Draft, fields: NumberFields): Partial<Record<keyof NumberFields, string>> {
  const errors: Partial<Record<keyof NumberFields, string>> = {};
  if (draft.type === 'histogram') {
    if (readBins(fields.bins) === null) errors.bins = FIELD_TEXTS.bins;
    if (draft.histogram?.range) {
      if (readNumber(fields.rangeMin) === null) errors.rangeMin = FIELD_TEXTS.number;
      if (readNumber(fields.rangeMax) === null) errors.rangeMax = FIELD_TEXTS.number;
    }
  }
  if (draft.type === 'psd') {
    if (readNumber(fields.minHz) === null) errors.minHz = FIELD_TEXTS.number;
    if (readNumber(fields.maxHz) === null) errors.maxHz = FIELD_TEXTS.number;
  }
  return errors;
}

/** The draft with the number fields applied where they read: bins alone, min and max as pairs. */
export function applyNumberFields(draft: Draft, fields: NumberFields): Draft {
  const out = { ...draft };
  if (out.histogram) {
    const bins = readBins(fields.bins);
    const [min, max] = [readNumber(fields.rangeMin), readNumber(fields.rangeMax)];
    out.histogram = {
      ...out.histogram,
      bins: bins ?? out.histogram.bins,
      range: out.histogram.range && min !== null && max !== null ? { min, max } : out.histogram.range,
    };
  }
  if (out.psd) {
    const [min, max] = [readNumber(fields.minHz), readNumber(fields.maxHz)];
    if (min !== null && max !== null) out.psd = { ...out.psd, freqRange: { min, max } };
  }
  return out;
}

/** Switches the histogram range: "Fixed" takes the typed pair when it runs upwards, else 0..100. */
export function setRangeMode(draft: Draft, fixed: boolean, fields: NumberFields): { draft: Draft; fields: NumberFields } {
  if (!draft.histogram) return { draft, fields };
  if (!fixed) return { draft: { ...draft, histogram: { ...draft.histogram, range: null } }, fields };
  const [min, max] = [readNumber(fields.rangeMin), readNumber(fields.rangeMax)];
  const range = min !== null && max !== null && min < max ? { min, max } : { min: 0, max: 100 };
  return {
    draft: { ...draft, histogram: { ...draft.histogram, range } },
    fields: { ...fields, rangeMin: String(range.min), rangeMax: String(range.max) },
  };
}

// ---------------------------------------------------------------- summary cards

export const SUSPENSION_FIELD_LABELS: Record<(typeof SUSPENSION_FIELDS)[number], string> = {
  sag: 'Dynamic sag',
  travelMin: 'Travel min',
  travelMax: 'Travel max',
  travelMean: 'Travel mean',
  travelStd: 'Travel std',
  compressionSpeedMax: 'Compression speed max',
  compressionSpeedMean: 'Compression speed mean',
  reboundSpeedMax: 'Rebound speed max',
  reboundSpeedMean: 'Rebound speed mean',
  speedZones: 'Speed zones',
  bottomOuts: 'Bottom-outs',
  strokes: 'Strokes',
};
export const STAT_LABELS: Record<(typeof CHANNEL_STATS)[number], string> = {
  min: 'Min',
  max: 'Max',
  mean: 'Mean',
  median: 'Median',
  std: 'Std',
  rms: 'RMS',
  p5: 'P5',
  p95: 'P95',
};
export const RUN_FIELD_LABELS: Record<(typeof RUN_FIELDS)[number], string> = {
  distance: 'Distance',
  movingSpeed: 'Moving speed',
  movingTime: 'Moving time',
  airCount: 'Air count',
  airTime: 'Air time',
};
export const EVENT_KIND_LABELS: Record<(typeof EVENT_KINDS)[number], string> = {
  air: 'Air',
  bottomOutFront: 'Bottom-out front',
  bottomOutRear: 'Bottom-out rear',
};
export const END_LABELS = { front: 'Front', rear: 'Rear', shock: 'Shock' } as const;

export type CardKindChoice = 'front' | 'rear' | 'shock' | 'channel' | 'run' | 'events' | 'braking';
export const CARD_KIND_CHOICES: [CardKindChoice, string][] = [
  ['front', 'Front'],
  ['rear', 'Rear'],
  ['shock', 'Shock'],
  ['channel', 'Channels'],
  ['run', 'Run'],
  ['events', 'Events'],
  ['braking', 'Braking'],
];
export const cardKindChoice = (card: SummaryCard): CardKindChoice => (card.kind === 'suspension' ? card.end : card.kind);

/** The collapsed row's heading and detail of a card. */
export function cardHeading(card: SummaryCard): { heading: string; detail: string } {
  const list = <K extends string>(keys: readonly K[], labels: Record<K, string>, none: string) =>
    keys.length ? keys.map((k) => labels[k]).join(', ') : none;
  switch (card.kind) {
    case 'suspension':
      return { heading: END_LABELS[card.end], detail: list(card.fields, SUSPENSION_FIELD_LABELS, 'No fields') };
    case 'channel': {
      const heading = card.title.trim() || card.series.map((s) => channelLabel(s.key)).join(', ') || 'No channel';
      const detail = list(card.stats, STAT_LABELS, 'No stats') + (card.distribution ? ' · Distribution' : '');
      return { heading, detail };
    }
    case 'run':
      return { heading: 'Run', detail: list(card.fields, RUN_FIELD_LABELS, 'No fields') };
    case 'events':
      return { heading: 'Events', detail: list(card.kinds, EVENT_KIND_LABELS, 'No kinds') };
    case 'braking':
      return { heading: 'Braking', detail: 'Brakes, speed and peak g per stop' };
  }
}

/** The first problem of a card, as the card shows it; null when fine. */
export function cardError(card: SummaryCard): string | null {
  switch (card.kind) {
    case 'suspension':
    case 'run':
      return card.fields.length ? null : 'Pick at least one field';
    case 'events':
      return card.kinds.length ? null : 'Pick at least one kind';
    case 'channel':
      if (!card.series.length) return MESSAGES.cardSeries;
      return card.stats.length ? null : 'Pick at least one stat';
    default:
      return null;
  }
}

/** A card of another kind, keeping its id and position. */
export function changeCardKind(card: SummaryCard, choice: CardKindChoice, loaded: readonly string[]): SummaryCard {
  const keep = { id: card.id, position: card.position };
  if (choice === 'front' || choice === 'rear' || choice === 'shock') {
    if (card.kind === 'suspension') return { ...card, end: choice };
    return { ...suspensionCard(choice), ...keep };
  }
  if (choice === 'run') return { ...runCard(), ...keep };
  if (choice === 'events') return { ...eventsCard(), ...keep };
  if (choice === 'braking') return { ...brakingCard(), ...keep };
  return { ...newChannelCard(loaded), ...keep };
}

const CARD_CHANNEL_EXCLUDED = new Set(['time', 'travel', 'velocity', 'raw']);

function newChannelCard(loaded: readonly string[]): SummaryCard {
  const key = (loaded.length && CHANNEL_CATALOGUE.find((c) => !CARD_CHANNEL_EXCLUDED.has(c.group) && loaded.includes(c.key))?.key) || 'gps_speed';
  return channelCard('', [key], ['min', 'max', 'mean']);
}

/** The card "Add card" makes: a missing end's suspension card, else a channel card. */
export function newCard(cards: readonly SummaryCard[], loaded: readonly string[]): SummaryCard {
  const missing = SUMMARY_ENDS.find((end) => !cards.some((c) => c.kind === 'suspension' && c.end === end));
  return missing ? suspensionCard(missing) : newChannelCard(loaded);
}

/** A ticked list in its fixed order. */
export function toggleInOrder<K extends string>(list: readonly K[], key: K, on: boolean, order: readonly K[]): K[] {
  const set = new Set(list);
  if (on) set.add(key);
  else set.delete(key);
  return order.filter((k) => set.has(k));
}

// ---------------------------------------------------------------- check and clean

function seriesListError(series: readonly Series[], empty: string): string | null {
  if (!series.length) return empty;
  const seen = new Set<string>();
  for (const s of series) {
    if (seen.has(s.key)) return `${channelLabel(s.key)} is listed more than once`;
    seen.add(s.key);
  }
  return null;
}

/** The first problem of the draft, as the editor shows it; null when it can be saved. */
export function checkDraft(draft: Draft): { message: string; card?: number } | null {
  const d = completeBlock(draft);
  const found = (message: string | null, card?: number) => (message ? { message, ...(card === undefined ? {} : { card }) } : null);
  switch (d.type) {
    case 'line':
    case 'scatter':
      if (!d.xAxis) return found('Pick an X axis channel');
      if (!d.yAxis.length) return found('Add at least one channel');
      break;
    case 'histogram': {
      const h = d.histogram!;
      const listError = seriesListError(h.series, 'Add at least one channel');
      if (listError) return found(listError);
      if (!Number.isInteger(h.bins) || h.bins < 5 || h.bins > 200) return found('Bins: enter a whole number from 5 to 200');
      if (h.range && !(h.range.min < h.range.max)) return found(MESSAGES.range);
      break;
    }
    case 'summary': {
      const cards = d.summary!.cards;
      if (!cards.length) return found('Add at least one card');
      for (let i = 0; i < cards.length; i++) {
        const error = cardError(cards[i]!);
        if (error) return found(`Card ${i + 1}: ${error.toLowerCase()}`, i);
      }
      break;
    }
    case 'psd': {
      const p = d.psd!;
      const listError = seriesListError(p.series, 'Add at least one channel');
      if (listError) return found(listError);
      if (p.series.length > 6) return found('Show at most 6 channels');
      const units = [...new Set(p.series.map((s) => unitOf(s.key)))];
      if (units.length > 1) return found(`Spectrum channels must share a unit, not ${units.join(' and ')}`);
      if (!(p.freqRange.min < p.freqRange.max)) return found('Min frequency must be below the max');
      if (p.freqRange.min < 0.5 || p.freqRange.max > 1000) return found('Frequencies must be from 0.5 to 1000 Hz');
      break;
    }
    case 'transmissibility': {
      const pairs = d.transmissibility!.pairs;
      if (!pairs.length) return found('Add at least one pair');
      if (pairs.length > 4) return found('Compare at most 4 pairs');
      const same = pairs.findIndex((p) => p.output === p.input);
      if (same >= 0) return found(`Pair ${same + 1}: output and input must be different channels`);
      break;
    }
  }
  return daqPlotSchema.safeParse(cleanDraft(d)).success ? null : found('This plot has invalid settings');
}

const completeBlock = (draft: Draft): Draft => withBlock(draft, draft.type, []);

/**
 * The plot to save: its type's block completed, the name trimmed, and blocks
 * of other types that the draft still carries kept but repaired.
 */
export function cleanDraft(draft: Draft): DaqPlot {
  const d = { ...completeBlock(draft), name: draft.name.trim() };
  const other = (block: keyof Pick<DaqPlot, 'histogram' | 'summary' | 'psd' | 'transmissibility'>) => d.type !== block && d[block];
  if (other('histogram')) {
    const h = d.histogram!;
    d.histogram = {
      series: histogramBlockSchema.shape.series.safeParse(h.series).success ? h.series : defaultHistogram().series,
      bins: Number.isInteger(h.bins) && h.bins >= 5 && h.bins <= 200 ? h.bins : 30,
      range: h.range && h.range.min < h.range.max ? h.range : null,
    };
  }
  if (other('summary')) d.summary = { cards: d.summary!.cards.filter((c) => cardError(c) === null) };
  if (other('psd')) {
    const p = d.psd!;
    d.psd = {
      series: psdBlockSchema.shape.series.safeParse(p.series).success ? p.series : defaultPsd().series,
      freqRange: psdBlockSchema.shape.freqRange.safeParse(p.freqRange).success ? p.freqRange : defaultPsd().freqRange,
    };
  }
  if (other('transmissibility')) {
    const pairs = d.transmissibility!.pairs;
    d.transmissibility = { pairs: (pairs.length ? pairs : defaultTransmissibility().pairs).slice(0, 4) };
  }
  return d;
}
