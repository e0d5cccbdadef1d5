// The spring records: a measured spring (`SpringModel`), its cloud listing and
// body, and a bike's spring setup (`SpringSettings`).
import { z } from 'zod';
import { clamp } from '../numeric/geometry';
import { ALPHANUMERIC_ALPHABET, parseWithSchema, randomId } from '@/shared';
import { modelYearIssue } from '../schema/bike';
import { dateField } from '../schema/fields';

export const SPRING_SPACING_MESSAGE = 'Spring data must have .1mm spacing';
export const SPRING_VALUES_MESSAGE =
  'Every data entry must have the same number of values as the volume spacer list';

/** Display and input conversions of the spring page. */
export const UnitFactors = {
  lb_to_N: 4.44822,
  kg_to_N: 9.80665,
  in_to_mm: 25.4,
  psi_to_bar: 0.0689476,
  lb_in_to_N_mm: 0.175126835,
} as const;

export const SpringType = { LOADED: 0, SIMPLE_COIL: 1 } as const;
export type SpringType = (typeof SpringType)[keyof typeof SpringType];

export const RateType = { SHOCK_SAG: 0, WHEEL_SAG: 1, FIXED_RATE: 2 } as const;
export type RateType = (typeof RateType)[keyof typeof RateType];

const nullAsEmpty = z.preprocess((v) => (v === null ? '' : v), z.string());

const yearText = z.preprocess(
  (v) => (typeof v === 'number' ? String(v) : v),
  z.string().check((ctx) => {
    const message = modelYearIssue(ctx.value);
    if (message) ctx.issues.push({ code: 'custom', message, input: ctx.value });
  }),
);

const clampedMm = (min: number, max: number) => z.number().transform((v) => clamp(v, min, max));

const basePressure = z.number().min(0);

const volumeSpacers = z.array(z.unknown()).transform((list) => list.map((v) => String(v)));

/** Displacement (mm) → forces (N), one per curve; keys must lie exactly 0.1 mm apart. */
export type SpringCurveData = Record<string, number[]>;

/**
 * Reads the force table: keys rounded to one decimal, sorted, and required to
 * run in steps of exactly 0.1 mm; the keys are written with one decimal.
 */
const springData = z.record(z.string(), z.array(z.number())).transform((raw, ctx): SpringCurveData => {
  const entries: [number, number[]][] = [];
  for (const [key, values] of Object.entries(raw)) {
    const tenths = key.trim() === '' ? NaN : Math.round(Number(key) * 10);
    if (!Number.isFinite(tenths)) {
      ctx.addIssue({ code: 'custom', message: SPRING_SPACING_MESSAGE, input: key });
      return z.NEVER;
    }
    entries.push([tenths, values]);
  }
  entries.sort((a, b) => a[0] - b[0]);
  for (let i = 1; i < entries.length; i++) {
    if (entries[i]![0] - entries[i - 1]![0] !== 1) {
      ctx.addIssue({ code: 'custom', message: SPRING_SPACING_MESSAGE, input: raw });
      return z.NEVER;
    }
  }
  const out: SpringCurveData = {};
  for (const [tenths, values] of entries) out[(tenths / 10).toFixed(1)] = [...values];
  return out;
});

/** The largest displacement of a force table, or null when it is empty. */
export function largestDisplacement(data: SpringCurveData): number | null {
  let best: number | null = null;
  for (const key of Object.keys(data)) {
    const v = Number(key);
    if (best === null || v > best) best = v;
  }
  return best;
}

/** Every force list must hold one value per volume-spacer name. */
function spacerCountIssue(value: { volumeSpacers: string[]; data: SpringCurveData }): boolean {
  const expected = value.volumeSpacers.length;
  return Object.values(value.data).some((forces) => forces.length !== expected);
}

export const springModelSchema = z
  .object({
    id: z.string().default(() => randomId(21, ALPHANUMERIC_ALPHABET)),
    apiVersion: z.string().default('0.1.0'),
    author: nullAsEmpty.default(''),
    database: z.union([z.literal(0), z.literal(1), z.literal(2)]).default(1),
    brand: z.string().default(''),
    modelName: z.string().default(''),
    modelYear: yearText.default(() => String(new Date().getFullYear())),
    shockLength: clampedMm(20, 1000).default(185),
    shockStroke: clampedMm(0, 150).default(55),
    basePressure: basePressure.default(0),
    volumeSpacers: volumeSpacers.default([]),
    data: springData.default({}),
    dateCreated: dateField(),
    dateUpdated: dateField(),
  })
  .check((ctx) => {
    if (spacerCountIssue(ctx.value)) {
      ctx.issues.push({ code: 'custom', message: SPRING_VALUES_MESSAGE, input: ctx.value.data, path: ['data'] });
    }
  })
  .transform((spring) => {
    const largest = largestDisplacement(spring.data);
    return largest === null ? spring : { ...spring, shockStroke: Math.min(spring.shockStroke, largest) };
  });

/** A measured spring: one force curve per volume-spacer configuration. */
export type SpringModel = z.output<typeof springModelSchema>;

/** Reads a spring; a refusal is written to the console and thrown. */
export function readSpringModel(value: unknown): SpringModel {
  return parseWithSchema(value, springModelSchema);
}

/** Reads a spring, or gives null when it is refused. */
export function readSpringModelQuietly(value: unknown): SpringModel | null {
  return parseWithSchema(value, springModelSchema, false);
}

/** The cloud listing of a spring. */
export const springListingSchema = z.object({
  id: z.string(),
  author: nullAsEmpty.default(''),
  brand: z.string().default(''),
  apiVersion: z.string().default('unknown'),
  modelYear: yearText,
  modelName: z.string().default(''),
  dateCreated: dateField(),
  dateUpdated: dateField(),
  shockStroke: clampedMm(0, 150).default(55),
  shockLength: clampedMm(20, 1000).default(185),
});
export type SpringListing = z.output<typeof springListingSchema>;

/** The cloud body of a spring. */
export const springDataSchema = z
  .object({
    basePressure: basePressure.default(0),
    volumeSpacers: volumeSpacers.default([]),
    data: springData.default({}),
  })
  .check((ctx) => {
    if (spacerCountIssue(ctx.value)) {
      ctx.issues.push({ code: 'custom', message: SPRING_VALUES_MESSAGE, input: ctx.value.data, path: ['data'] });
    }
  });
/** A settings number: any number (the outputs may be NaN); null or absent takes the default. */
const settingsNumber = (fallback: number) =>
  z.preprocess((v) => (v === null ? undefined : v), z.union([z.number(), z.nan()]).default(fallback));

export const springSettingsSchema = z.object({
  wheelTravel: settingsNumber(0),
  shockTravel: settingsNumber(0),
  displaySag: settingsNumber(0),
  springType: settingsNumber(SpringType.LOADED),
  rateType: settingsNumber(RateType.SHOCK_SAG),
  airRate: settingsNumber(0),
  coilRate: settingsNumber(0),
  shockSag: settingsNumber(0.3),
  wheelSag: settingsNumber(0.3),
  spacerIdx: settingsNumber(0),
});

/** A bike's spring setup: inputs (type, rate, sag targets) and the model's outputs. */
export type SpringSettings = z.output<typeof springSettingsSchema>;

export function defaultSpringSettings(): SpringSettings {
  return springSettingsSchema.parse({});
}

/** Reads spring settings; fields that do not read as numbers give null for the whole record. */
export function readSpringSettingsQuietly(value: unknown): SpringSettings | null {
  return parseWithSchema(value, springSettingsSchema, false);
}
