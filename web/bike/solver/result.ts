// The solved bike as the page reads it back from the engine: the curves, the
// per-cog curves, the drivetrain report and the lists every answer carries.
import { z } from 'zod';
import { selectedChainLinks, type BikeDefinition } from '../schema';
import { FRAME_FALLBACK_NAMES, sprocketClearanceSchema } from './errors';

/** Engine numbers in curves: null stands for a non-finite value. */
const num = z
  .number()
  .nullable()
  .transform((v) => v ?? Number.NaN);
// A curve is a list of numbers and nulls, checked and its nulls replaced in
// one pass: a solve is read while a point is dragged, and an element schema
// per number would cost as much as the engine's answer text takes to parse.
const isCurve = (v: unknown): v is (number | null)[] =>
  Array.isArray(v) && v.every((x) => x === null || typeof x === 'number');
const curve = z
  .custom<(number | null)[]>(isCurve, 'Expected a list of numbers')
  .transform((list) => {
    // The list is the read's own (fresh from the answer text): its nulls are replaced in place.
    for (let i = 0; i < list.length; i++) if (list[i] === null) list[i] = Number.NaN;
    return list as number[];
  });
const perCog = z.array(curve).default([]);

/** A value the report could not judge or compute stays null. */
const nullableNumber = z.number().nullable();
const links = z.number().int().nullable();

export const drivetrainCheckSchema = z.object({
  id: z.enum(['minChainstay', 'chainGrowth', 'maxCog', 'capacity', 'chart', 'derailleurFit']),
  value: nullableNumber,
  limit: nullableNumber,
  comparison: z.enum(['atLeast', 'atMost', 'exactly']).nullable(),
  pass: z.boolean().nullable(),
  severity: z.enum(['warning', 'error']),
  source: z.string(),
});
export type DrivetrainCheck = z.output<typeof drivetrainCheckSchema>;

export const drivetrainReportSchema = z.object({
  family: z.enum(['shimano-12', 'sram-eagle', 'sram-gx-dh', 'sram-ttype', 'sram-ttype-dh']),
  chainLinksUsed: links,
  sizedLinks: links.default(null),
  linkOffsetBySize: z.array(links).default([]),
  requiresTwoChains: z.boolean(),
  bAngleDeg: num,
  fitIssue: z
    .object({
      state: z.enum(['bottomedOut', 'slack', 'pulleyOnCog', 'unbuildable']),
      gear: z.number().int().positive(),
      at: z.enum(['topOut', 'sag', 'bottomOut', 'travel']),
      travelMm: num,
    })
    .nullable(),
  chainTooShort: z.object({ cogTeeth: num }).nullable().default(null),
  chainPathValid: z.boolean().default(true),
  checks: z.array(drivetrainCheckSchema),
});
export type DrivetrainReport = z.output<typeof drivetrainReportSchema>;

export const clientSolveResultSchema = z.object({
  d_shock: curve,
  d_shockRaw: curve,
  d_wheel_vert: curve,
  d_wheel_path: curve,
  d_daq: curve,
  leverage: curve,
  leverage_h: curve,
  leverage_bump: curve,
  leverage_daq: curve,
  leverage_daq_shock: curve,
  antisquat: curve,
  antisquat_s: curve,
  antirise: curve,
  antirise_s: curve,
  progression: curve,
  progression_s: curve,
  pedal_kickback: curve,
  pedal_kickback_s: curve.optional(),
  chaingrowth: curve,
  chaingrowth_total: curve,
  axle_path: curve,
  forces: z.array(curve),
  leverage_diff: curve,
  wheel_force: curve,
  wheel_rate: curve,
  wheel_rate_smooth: curve,
  wheel_prog: curve,
  energy: curve,
  spring_force: curve,
  antisquat_by_cog: perCog,
  antisquat_s_by_cog: perCog,
  pedal_kickback_by_cog: perCog,
  pedal_kickback_s_by_cog: perCog,
  chaingrowth_by_cog: perCog,
  chaingrowth_total_by_cog: perCog,
  drivetrain: drivetrainReportSchema.nullable().default(null),
  invalidAttachments: z.array(z.enum(FRAME_FALLBACK_NAMES)).default([]),
  sprocketClearance: z.array(sprocketClearanceSchema).default([]),
  solvedCassette: z.array(z.number()).optional(),
});
/**
 * A solved bike: the engine's answer read through the schema above, from the
 * facade to the store (which adds `solvedCassette`), the spring model, the
 * charts and the exports.
 */
export type ClientSolveResult = z.output<typeof clientSolveResultSchema>;

/** Reads a solved answer of the engine; a member that does not fit throws. */
export function readSolveResult(answer: unknown): ClientSolveResult {
  return clientSolveResultSchema.parse(answer);
}

/**
 * A result made of curves alone (an optimisation preview): the curves given
 * under their keys, every other curve and list empty, no report.
 */
export function solveResultOfCurves(curves: Readonly<Record<string, readonly number[]>>): ClientSolveResult {
  const given = Object.fromEntries(RESULT_CURVE_KEYS.map((key) => [key, [...(curves[key] ?? [])]])) as Record<
    CurveKey,
    number[]
  >;
  return {
    ...given,
    forces: [],
    antisquat_by_cog: [],
    antisquat_s_by_cog: [],
    pedal_kickback_by_cog: [],
    pedal_kickback_s_by_cog: [],
    chaingrowth_by_cog: [],
    chaingrowth_total_by_cog: [],
    drivetrain: null,
    invalidAttachments: [],
    sprocketClearance: [],
  };
}

/** The keys of a result that are not one value per travel increment. */
export const NON_CURVE_KEYS = [
  'forces',
  'antisquat_by_cog',
  'antisquat_s_by_cog',
  'pedal_kickback_by_cog',
  'pedal_kickback_s_by_cog',
  'chaingrowth_by_cog',
  'chaingrowth_total_by_cog',
  'drivetrain',
  'invalidAttachments',
  'sprocketClearance',
  'solvedCassette',
] as const;

/** The keys of a result that hold one value per travel increment. */
export const RESULT_CURVE_KEYS = (Object.keys(clientSolveResultSchema.shape) as (keyof ClientSolveResult)[]).filter(
  (key): key is CurveKey => !(NON_CURVE_KEYS as readonly string[]).includes(key),
);
export type CurveKey = Exclude<keyof ClientSolveResult, (typeof NON_CURVE_KEYS)[number]>;

/** A member of a result named by text (the charts and exports name curves so), or undefined. */
export function resultMember(data: Readonly<ClientSolveResult>, key: string): unknown {
  const members: Readonly<Record<string, unknown>> = data;
  return Object.prototype.hasOwnProperty.call(members, key) ? members[key] : undefined;
}

/** The chain length (links) the drivetrain rules recommend; null without a report. */
export function recommendedChainLinks(report: DrivetrainReport | null | undefined): number | null {
  return report ? report.sizedLinks : null;
}

/** The chain length (links) in use: the report's, else the selected size's stored length when set. */
export function chainLinksInUse(
  report: DrivetrainReport | null | undefined,
  bike: Pick<BikeDefinition, 'geometry' | 'selectedSize'>,
): number | null {
  if (report) return report.chainLinksUsed;
  const stored = selectedChainLinks(bike);
  return stored !== 0 ? stored : null;
}
