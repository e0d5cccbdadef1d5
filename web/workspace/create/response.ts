// The geometry import service's answer, the members this dialog reads.
import { z } from 'zod';

const notes = z
  .union([z.string(), z.array(z.string())])
  .nullish()
  .transform((v) => (v == null ? [] : typeof v === 'string' ? (v.trim() ? [v] : []) : v));
const num = z.number().refine(Number.isFinite, 'must be a finite number');
const orNull = num.nullish().transform((v) => v ?? null);

const sizeInputs = z.object({
  reach: num,
  stack: num,
  hta: num,
  rc: num,
  bbDrop: num,
  offset: num,
  totalForkLength: num,
  forkLength: orNull,
  headTubeLength: orNull,
  lowerHeadset: num,
  staEffective: orNull,
  staActual: orNull,
});

const observation = z.object({
  measurement: z.string(),
  raw: z.union([z.string(), z.number()]).transform(String),
  residual: num,
  outlier: z.boolean(),
});

const fitSize = z.object({
  size: z.string(),
  inputs: sizeInputs,
  observations: z.array(observation).default([]),
  certainty: num,
  certaintyReasons: z.array(z.string()).default([]),
});

const forkGroup = z.object({
  frontRim: z.union([z.string(), z.number()]).transform(String),
  sizes: z.array(z.number().int().nonnegative()),
  frontTyreDiameter: num,
});

const fitVariant = z.object({
  label: z.string(),
  status: z.enum(['confirmed', 'reconciled-with-assumptions', 'failed']),
  forks: z.array(forkGroup).min(1),
  rearRim: z.union([z.string(), z.number()]).transform(String),
  rearTyreDiameter: num,
  notes,
  sizes: z.array(fitSize),
});

const setting = z
  .object({
    flipChip: z.unknown().optional(),
    wheels: z.unknown().optional(),
    forkTravel: z.unknown().optional(),
    headset: z.unknown().optional(),
  })
  .prefault({});

export const geometryImportResponseSchema = z.object({
  sourceUrl: z.string().nullish().transform((v) => v ?? null),
  brand: z.string().nullish().transform((v) => v ?? ''),
  model: z.string().nullish().transform((v) => v ?? ''),
  modelYear: z.number().int().nullish().transform((v) => v ?? null),
  notes,
  published: z.object({
    variants: z.array(z.object({ label: z.string(), setting })),
    pageIssues: notes,
    extractionDoubts: notes,
  }),
  fit: z.object({
    notes,
    variants: z.array(fitVariant).min(1),
  }),
});

export type GeometryImportResponse = z.output<typeof geometryImportResponseSchema>;
export type FitVariant = GeometryImportResponse['fit']['variants'][number];
