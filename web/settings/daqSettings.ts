// The user's data-logger settings (the user document's daqSettings): the
// processing settings plus the page's own sample rate and leverage source.
// Read leniently: each stored field is kept only when it passes its rule on
// its own; every missing or failing field takes its default.
import { z } from 'zod';
import { isRecord } from '@/shared';

const finite = z.number().refine(Number.isFinite, 'Not a finite number');
const positive = (d: number) => finite.refine((v) => v > 0, 'Must be above 0').default(d);
const atLeastZero = (d: number) => finite.refine((v) => v >= 0, 'Must be zero or more').default(d);
const count = z.number().int().min(0);

export const zeroModeSchema = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('minFiltered') }),
  z.object({ kind: z.literal('fixed'), frontAdc: count, rearAdc: count }),
]);

export const leverageSourceSchema = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('scalar'), leverage: finite.refine((v) => v > 0 && v <= 10, 'Must be above 0 and at most 10').default(2.5) }),
  z
    .object({
      kind: z.literal('curve'),
      filename: z.string().default(''),
      travel: z.array(finite).default([]),
      leverage: z.array(finite).default([]),
    })
    .refine((c) => c.travel.length === c.leverage.length, 'travel and leverage must have the same length'),
  z.object({
    kind: z.literal('bike'),
    database: z.union([z.literal(0), z.literal(1), z.literal(2), z.literal(3)]),
    bikeId: z.string(),
    bike: z.object({ brand: z.string(), modelYear: z.string(), modelName: z.string(), version: z.string() }),
    chipIndex: count.default(0),
    chipName: z.string().default(''),
  }),
]);

export const daqSettingsFields = {
  sampleRate: positive(2000),
  adcBits: z.number().int().min(8).max(16).default(12),
  invert: z.boolean().default(true),
  frontSensorTravel: positive(200),
  rearSensorTravel: positive(75),
  forkTravel: positive(160),
  shockTravel: positive(55),
  filterCutoffHz: positive(100),
  strokeThresh: atLeastZero(70),
  minStrokeMm: atLeastZero(2),
  minIdleMs: atLeastZero(20),
  bottomOutPct: finite.refine((v) => v > 0 && v <= 100, 'Must be above 0 and at most 100').default(95),
  speedZoneSplit: positive(250),
  brakeThreshold: atLeastZero(3500),
  brake1: z.enum(['front', 'rear']).default('front'),
  zeroMode: zeroModeSchema.default({ kind: 'minFiltered' }),
  leverageSource: leverageSourceSchema.default({ kind: 'scalar', leverage: 2.5 }),
};

const daqSettingsStrict = z.object(daqSettingsFields);
export type DaqSettings = z.output<typeof daqSettingsStrict>;

/** The settings read field by field: a non-object reads as {}, a failing field takes its default. */
export const daqSettingsSchema = z.unknown().transform((value): DaqSettings => {
  const stored = isRecord(value) ? value : {};
  const kept: Record<string, unknown> = {};
  for (const [key, field] of Object.entries(daqSettingsFields)) {
    if (!(key in stored)) continue;
    const read = (field as z.ZodType).safeParse(stored[key]);
    if (read.success) kept[key] = read.data;
  }
  return daqSettingsStrict.parse(kept);
});

export function defaultDaqSettings(): DaqSettings {
  return daqSettingsSchema.parse({});
}
