// The dashboard document and everything in it: rows, plots with their type's
// settings block, and summary cards. Each rule carries the sentence the
// user sees when it fails.
import { z } from 'zod';
import { channelInfo } from './catalogue';

export const SUSPENSION_FIELDS = [
  'sag', 'travelMin', 'travelMax', 'travelMean', 'travelStd', 'compressionSpeedMax', 'compressionSpeedMean',
  'reboundSpeedMax', 'reboundSpeedMean', 'speedZones', 'bottomOuts', 'strokes',
] as const;
export const CHANNEL_STATS = ['min', 'max', 'mean', 'median', 'std', 'rms', 'p5', 'p95'] as const;
export const RUN_FIELDS = ['distance', 'movingSpeed', 'movingTime', 'airCount', 'airTime'] as const;
export const EVENT_KINDS = ['air', 'bottomOutFront', 'bottomOutRear'] as const;
export const SUMMARY_ENDS = ['front', 'rear', 'shock'] as const;

export const PLOT_TYPES = ['line', 'scatter', 'histogram', 'balance', 'summary', 'map', 'psd', 'transmissibility'] as const;
export type PlotType = (typeof PLOT_TYPES)[number];

/** How a plot type is named as a title, and in the editor's type list. */
export const PLOT_TYPE_NAMES: Record<PlotType, string> = {
  line: 'Time series',
  scatter: 'Scatter',
  histogram: 'Histogram',
  balance: 'Balance',
  summary: 'Summary',
  map: 'Map',
  psd: 'Spectrum (PSD)',
  transmissibility: 'Transmissibility',
};
export const PLOT_TYPE_LIST_NAMES: Record<PlotType, string> = { ...PLOT_TYPE_NAMES, line: 'Line' };

export const ROW_HEIGHT_MIN = 200;
export const ROW_HEIGHT_MAX = 920;
export const ROW_HEIGHT_STEP = 40;
export const GRID_DIVISIONS = 24;
export const MIN_SPAN = 6;
export const MAX_CELLS = 4;

export const MESSAGES = {
  rowIds: 'Row ids must be unique',
  placedOnce: 'A plot can only be placed once',
  rowHeight: 'Row heights snap to 40px steps',
  spans: 'Cell spans must fill the row',
  block: 'A plot needs the settings its type reads',
  histogramSeries: 'A histogram needs at least one channel',
  uniqueSeries: 'Each channel can only be listed once',
  range: 'Range minimum must be below the maximum',
  psdSeries: 'A spectrum needs at least one channel',
  psdMax: 'Show at most 6 channels',
  psdUnit: 'Spectrum channels must share a unit',
  frequencies: 'Frequencies must run upwards from 0.5 to 1000 Hz',
  pairsMin: 'A transmissibility plot needs at least one pair',
  pairsMax: 'A transmissibility plot compares at most 4 pairs',
  cardSeries: 'A card needs at least one channel',
} as const;

const nonEmpty = z.string().min(1);
export const seriesSchema = z.object({ key: nonEmpty, color: z.string() });
export type Series = z.output<typeof seriesSchema>;

const uniqueKeys = (list: readonly { key: string }[]) => new Set(list.map((s) => s.key)).size === list.length;

export const histogramBlockSchema = z.object({
  series: z.array(seriesSchema).min(1, MESSAGES.histogramSeries).refine(uniqueKeys, MESSAGES.uniqueSeries),
  bins: z.number().int().min(5).max(200),
  range: z
    .object({ min: z.number(), max: z.number() })
    .refine((r) => r.min < r.max, MESSAGES.range)
    .nullable(),
});

export const balanceBlockSchema = z.object({ channel: z.enum(['front', 'rear']) });

/** The unit of a channel ("" for channels the catalogue does not know). */
export const unitOf = (key: string): string => channelInfo(key)?.unit ?? '';

export const psdBlockSchema = z.object({
  series: z
    .array(seriesSchema)
    .min(1, MESSAGES.psdSeries)
    .max(6, MESSAGES.psdMax)
    .refine(uniqueKeys, MESSAGES.uniqueSeries)
    .refine((list) => new Set(list.map((s) => unitOf(s.key))).size <= 1, MESSAGES.psdUnit),
  freqRange: z
    .object({ min: z.number(), max: z.number() })
    .refine((r) => r.min >= 0.5 && r.min < r.max && r.max <= 1000, MESSAGES.frequencies),
});

export const pairSchema = z.object({ output: nonEmpty, input: nonEmpty, color: z.string() });
export type TransmissibilityPair = z.output<typeof pairSchema>;
export const transmissibilityBlockSchema = z.object({
  pairs: z.array(pairSchema).min(1, MESSAGES.pairsMin).max(4, MESSAGES.pairsMax),
});

const position = z.object({ col: z.number().int().min(0), row: z.number().int().min(0) }).nullable();
const cardBase = { id: nonEmpty, position };

export const suspensionCardSchema = z.object({
  ...cardBase,
  kind: z.literal('suspension'),
  end: z.enum(SUMMARY_ENDS),
  fields: z.array(z.enum(SUSPENSION_FIELDS)).min(1),
});
export const channelCardSchema = z.object({
  ...cardBase,
  kind: z.literal('channel'),
  title: z.string(),
  series: z.array(seriesSchema).min(1, MESSAGES.cardSeries),
  stats: z.array(z.enum(CHANNEL_STATS)).min(1),
  distribution: z.boolean(),
});
export const runCardSchema = z.object({ ...cardBase, kind: z.literal('run'), fields: z.array(z.enum(RUN_FIELDS)).min(1) });
export const eventsCardSchema = z.object({ ...cardBase, kind: z.literal('events'), kinds: z.array(z.enum(EVENT_KINDS)).min(1) });
export const brakingCardSchema = z.object({ ...cardBase, kind: z.literal('braking') });

export const summaryCardSchema = z.discriminatedUnion('kind', [
  suspensionCardSchema,
  channelCardSchema,
  runCardSchema,
  eventsCardSchema,
  brakingCardSchema,
]);
export type SummaryCard = z.output<typeof summaryCardSchema>;
export type SuspensionField = (typeof SUSPENSION_FIELDS)[number];
export const summaryBlockSchema = z.object({ cards: z.array(summaryCardSchema) });
export type SummaryBlock = z.output<typeof summaryBlockSchema>;

export const BLOCK_OF_TYPE: Partial<Record<PlotType, 'histogram' | 'balance' | 'summary' | 'psd' | 'transmissibility'>> = {
  histogram: 'histogram',
  balance: 'balance',
  summary: 'summary',
  psd: 'psd',
  transmissibility: 'transmissibility',
};

export const daqPlotSchema = z
  .object({
    id: nonEmpty,
    name: z.string(),
    type: z.enum(PLOT_TYPES),
    xAxis: z.string(),
    yAxis: z.array(seriesSchema),
    histogram: histogramBlockSchema.optional(),
    balance: balanceBlockSchema.optional(),
    summary: summaryBlockSchema.optional(),
    psd: psdBlockSchema.optional(),
    transmissibility: transmissibilityBlockSchema.optional(),
  })
  .refine((p) => {
    const block = BLOCK_OF_TYPE[p.type];
    return !block || p[block] !== undefined;
  }, MESSAGES.block);
export type DaqPlot = z.output<typeof daqPlotSchema>;
export type HistogramBlock = NonNullable<DaqPlot['histogram']>;
export type PsdBlock = NonNullable<DaqPlot['psd']>;
export type TransmissibilityBlock = NonNullable<DaqPlot['transmissibility']>;
export type BalanceBlock = NonNullable<DaqPlot['balance']>;

export const isValidHeight = (h: unknown): h is number =>
  typeof h === 'number' &&
  Number.isInteger(h) &&
  h >= ROW_HEIGHT_MIN &&
  h <= ROW_HEIGHT_MAX &&
  (h - ROW_HEIGHT_MIN) % ROW_HEIGHT_STEP === 0;

export const cellSchema = z.object({ plotId: nonEmpty, span: z.number().int().min(MIN_SPAN) });
export const dashboardRowSchema = z.object({
  id: nonEmpty,
  height: z.number().refine(isValidHeight, MESSAGES.rowHeight).nullable(),
  cells: z
    .array(cellSchema)
    .min(1)
    .max(MAX_CELLS)
    .refine((cells) => cells.reduce((sum, c) => sum + c.span, 0) === GRID_DIVISIONS, MESSAGES.spans),
});
export type DashboardRow = z.output<typeof dashboardRowSchema>;
export type DashboardCell = z.output<typeof cellSchema>;

export const layoutSchema = z
  .array(dashboardRowSchema)
  .refine((rows) => new Set(rows.map((r) => r.id)).size === rows.length, MESSAGES.rowIds)
  .refine((rows) => {
    const ids = rows.flatMap((r) => r.cells.map((c) => c.plotId));
    return new Set(ids).size === ids.length;
  }, MESSAGES.placedOnce);

export const DATABASE_PRESET = 3;

export const daqDashboardSchema = z.object({
  id: nonEmpty,
  database: z.union([z.literal(0), z.literal(1), z.literal(2), z.literal(3)]).default(1),
  name: z.string(),
  plots: z.record(z.string(), daqPlotSchema),
  layout: layoutSchema,
});
export type DaqDashboard = z.output<typeof daqDashboardSchema>;

/** The readers the cloud service checks dashboard writes with. */
export const DAQ_DASHBOARD_SCHEMAS = {
  dashboard: daqDashboardSchema,
  plot: daqPlotSchema,
  summary: summaryBlockSchema,
  fields: { name: z.string(), layout: layoutSchema },
};

/** Equal spans for a row of n cells (1 to 4). */
export function equalSpans(n: number): number[] {
  if (!Number.isInteger(n) || n < 1 || n > MAX_CELLS) throw new Error(`A dashboard row holds 1 to 4 cells, not ${n}`);
  return Array.from({ length: n }, () => GRID_DIVISIONS / n);
}

/** The title a plot is shown with: its name, else its type's name. */
export function plotTitle(plot: Pick<DaqPlot, 'name' | 'type'>): string {
  return plot.name.trim() || PLOT_TYPE_NAMES[plot.type];
}
