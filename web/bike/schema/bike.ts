// The bike document: its fields, the one validating reader and the writer.
import { z } from 'zod';
import { parseWithSchema } from '@/shared';
import { drivetrainInfoSchema, type DrivetrainInfo } from './drivetrain';
import { dateField, flag, limitedText, limitedTextDescription, pointList, codeNumber } from './fields';
import { geometrySchema, type Geometry } from './geometry';
import { outlineSettingsSchema, type OutlineSettings, type OutlineSize } from './outline';
import { POINT_LIST_TEXT, defaultPoints, type PointPair } from './points';
import { solverInfoSchema, type SolverInfo } from './solverInfo';

export const CURRENT_API_VERSION = '1.0.0';
export const LEGACY_FORMAT_MESSAGE = 'A bike stored before apiVersion 1.0.0 must be read with readStoredBike';

/** The major number of a format version text, or NaN when it cannot be read. */
export function apiMajorVersion(text: string): number {
  const head = text.split('.')[0] ?? '';
  return /^\s*\d+\s*$/.test(head) ? Number(head) : NaN;
}

/** Why a model year text is refused, or null: it must be a decimal whole number from 1900 to 3000. */
export function modelYearIssue(text: string): string | null {
  const n = /^\s*[+-]?\d+(\.\d*)?\s*$/.test(text) ? Number(text) : NaN;
  if (!Number.isInteger(n)) return 'Year must be an integer';
  if (n < 1900) return 'Year must be at least 1900';
  if (n > 3000) return 'Year must be at most 3000';
  return null;
}

const modelYearSchema = z
  .string()
  .check((ctx) => {
    const message = modelYearIssue(ctx.value);
    if (message) ctx.issues.push({ code: 'custom', message, input: ctx.value });
  })
  .default(() => String(new Date().getFullYear()))
  .describe('Model year as text, a whole year from 1900 to 3000; a missing year reads as the current year.');

const apiVersionSchema = z
  .string()
  .check((ctx) => {
    if (!(apiMajorVersion(ctx.value) >= 1)) {
      ctx.issues.push({ code: 'custom', message: LEGACY_FORMAT_MESSAGE, input: ctx.value });
    }
  })
  .default(CURRENT_API_VERSION)
  .describe('The bike format version, 1.0.0 for today\'s format; an older one is refused.');

/** Field readers of the top level of a bike. */
export const bikeDefinitionFields = {
  id: z.string().default('').describe("The bike's cloud database id, empty for a bike not saved to the cloud."),
  solveId: z.string().optional().describe('Not read by the app.'),
  // Written by earlier versions while a point drag held the solve; still read
  // (a stored bike that has it stays readable) and left out of the bike: the
  // hold lives in the open-bike store now.
  lockSolver: z.boolean().optional().describe('App state: true skips the next solve, which clears it.'),
  filePath: z
    .string()
    .default('')
    .describe('The local file a desktop bike was opened from or saved to, empty otherwise.'),
  brand: limitedText(50).default('').describe(limitedTextDescription('Brand name, kept as typed.', 50)),
  modelYear: modelYearSchema,
  modelName: limitedText(255).default('').describe(limitedTextDescription('Model name, kept as typed.', 255)),
  version: limitedText(20)
    .default('0.1.0')
    .describe(limitedTextDescription("The bike's version label, kept as typed.", 20)),
  author: z.string().default('').describe("The bike's author."),
  company: z.string().default('').describe('The company name stored with the bike.'),
  database: codeNumber(0, 3)
    .default(1)
    .describe('Where the bike is stored: 0 public, 1 private, 2 team, 3 local.'),
  checkedOutBy: z
    .string()
    .default('')
    .describe('The email of whoever has the team bike checked out, empty when it is checked in.'),
  isCheckedOut: flag()
    .default(0)
    .describe(
      '1 when a team bike is checked out, so only checkedOutBy can save it; ignored outside the team database.',
    ),
  isReadOnly: flag().default(0).describe('1 when the bike is locked against saving.'),
  apiVersion: apiVersionSchema,
  selectedSize: z
    .number()
    .transform((v) => Math.round(v))
    .default(0)
    .describe('Index of the active size; rounded, and clamped into the sizes.'),
  dateCreated: dateField().describe('When the bike was created; a missing date reads as the time of the parse.'),
  dateUpdated: dateField().describe('When the bike was last updated; a missing date reads as the time of the parse.'),
  points: pointList()
    .default(defaultPoints)
    .describe(
      `The linkage points, each [x, y] in mm in the bike coordinate system, in point order: ${POINT_LIST_TEXT}.`,
    ),
  geometry: geometrySchema.prefault({}),
  solverInfo: solverInfoSchema.prefault({}),
  drivetrainInfo: drivetrainInfoSchema.prefault({ derailleur: 'shimano-m8100-sgs' }),
  outline: outlineSettingsSchema.prefault({}),
};

export interface BikeDefinition {
  id: string;
  solveId?: string;
  filePath: string;
  brand: string;
  modelYear: string;
  modelName: string;
  version: string;
  author: string;
  company: string;
  database: number;
  checkedOutBy: string;
  isCheckedOut: 0 | 1;
  isReadOnly: 0 | 1;
  apiVersion: string;
  selectedSize: number;
  dateCreated: Date;
  dateUpdated: Date;
  points: PointPair[];
  geometry: Geometry;
  solverInfo: SolverInfo;
  drivetrainInfo: DrivetrainInfo;
  outline: OutlineSettings;
}

/** Entries past the size count are dropped, missing ones added empty, every entry copied. */
function fitOutlineSizes(sizes: readonly OutlineSize[], count: number): OutlineSize[] {
  return Array.from({ length: count }, (_, i) => structuredClone(sizes[i] ?? {}));
}

export const bikeDefinitionSchema: z.ZodType<BikeDefinition, unknown> = z
  .object(bikeDefinitionFields)
  .transform((b): BikeDefinition => {
    const sizes = b.geometry.reach.length;
    const { lockSolver: _heldSolve, ...fields } = b;
    const out: BikeDefinition = {
      ...fields,
      selectedSize: Math.min(Math.max(b.selectedSize, 0), sizes - 1),
      outline: { ...b.outline, sizes: fitOutlineSizes(b.outline.sizes, sizes) },
    };
    if (out.solveId === undefined) delete out.solveId;
    return out;
  });

/**
 * Reads a bike: defaults filled, numbers clamped, long texts cut, undeclared
 * keys dropped. A refusal is written to the console and thrown.
 */
export function readBike(value: unknown): BikeDefinition {
  return parseWithSchema(value, bikeDefinitionSchema);
}

/** Reads a bike, or gives null when it is refused. */
export function readBikeQuietly(value: unknown): BikeDefinition | null {
  return parseWithSchema(value, bikeDefinitionSchema, false);
}

export interface BikeIssue {
  path: string;
  message: string;
}

/** Reads a bike and answers either the bike or every issue with its path. */
export function checkBike(value: unknown): { ok: true; bike: BikeDefinition } | { ok: false; issues: BikeIssue[] } {
  const r = bikeDefinitionSchema.safeParse(value);
  if (r.success) return { ok: true, bike: r.data };
  return {
    ok: false,
    issues: r.error.issues.map((i) => ({ path: i.path.map(String).join('.'), message: i.message })),
  };
}

/** A new bike with every default. */
export function createDefaultBike(): BikeDefinition {
  return readBike({});
}

/** The JSON form of a bike: dates as ISO-8601 texts, every other field as its value. */
export function bikeToJson(bike: BikeDefinition): Record<string, unknown> {
  return JSON.parse(writeBike(bike)) as Record<string, unknown>;
}


/** The JSON text of a bike, as it is stored and written to files. */
export function writeBike(bike: BikeDefinition, indent?: number | string): string {
  return JSON.stringify(bike, null, indent);
}

/** The `chainLinks` entry of the selected size, 0 when absent. */
export function selectedChainLinks(bike: Pick<BikeDefinition, 'geometry' | 'selectedSize'>): number {
  return bike.geometry.chainLinks?.[bike.selectedSize] ?? 0;
}

/** The `crankLength` entry of the selected size, 170 when absent. */
export function selectedCrankLength(bike: Pick<BikeDefinition, 'geometry' | 'selectedSize'>): number {
  return bike.geometry.crankLength?.[bike.selectedSize] ?? 170;
}
