// Stored forms of a bike: the single reader for every stored or legacy
// document, and the two cloud forms (listing and body).
import { z } from 'zod';
import { defaultCassette, normalizeCassette } from '../catalogues/cassettes';
import { derailleurForCassette } from '../catalogues/derailleurs';
import {
  CURRENT_API_VERSION,
  POINTS_LENGTH_MESSAGE,
  apiMajorVersion,
  bikeDefinitionSchema,
  dateField,
  limitedText,
  modelYearIssue,
  type BikeDefinition,
  type PointPair,
} from '../schema';
import { isPlainObject, parseWithSchema } from '@/shared';

type Rec = Record<string, unknown>;

const boolToFlag = (v: unknown) => (typeof v === 'boolean' ? (v ? 1 : 0) : v);

/** A record keyed exactly "0" .. "n−1" becomes the list in index order; anything else stays. */
export function keyedToList(v: unknown): unknown {
  if (!isPlainObject(v)) return v;
  const keys = Object.keys(v);
  const n = keys.length;
  const seen = new Set(keys);
  for (let i = 0; i < n; i++) if (!seen.has(String(i))) return v;
  return Array.from({ length: n }, (_, i) => v[String(i)]);
}

function readCassetteOrDefault(v: unknown): number[] {
  if (Array.isArray(v) && v.length > 0 && v.every((c) => typeof c === 'number' && Number.isFinite(c))) {
    return normalizeCassette(v as number[]);
  }
  return defaultCassette();
}

/** Picks the derailleur of a drivetrain written before the derailleur field existed. */
function derailleurFromCassette(d: Rec): Rec {
  if ('derailleur' in d) return d;
  const chosen = derailleurForCassette(readCassetteOrDefault(d.cassetteSize));
  return { ...d, derailleur: chosen.derailleur, cassetteSize: chosen.cassette };
}

function convertDrivetrain(d: unknown): unknown {
  if (!isPlainObject(d)) return d;
  const out: Rec = { ...d };
  if ('cassetteSize' in out) out.cassetteSize = readCassetteOrDefault(out.cassetteSize);
  if ('derailleur' in out) {
    const v = out.derailleur;
    if (v === null || v === undefined || typeof v === 'string') {
      // kept
    } else if (isPlainObject(v) && typeof v.presetId === 'string') {
      out.derailleur = v.presetId;
    } else {
      out.derailleur = null;
    }
  }
  if ('usesLowerGuide' in out) out.usesLowerGuide = boolToFlag(out.usesLowerGuide);
  if ('chainLocked' in out) out.chainLocked = boolToFlag(out.chainLocked);
  return out;
}

function convertChipSolution(s: unknown): unknown {
  if (s === null) return {};
  if (!isPlainObject(s)) return s;
  const out: Rec = { ...s };
  const issue = out.issue;
  if (
    isPlainObject(issue) &&
    issue.kind === 'invalidAttachment' &&
    typeof issue.code === 'number' &&
    Object.keys(issue).length === 2
  ) {
    out.issue = { kind: 'unknown' };
  }
  if ('points' in out) out.points = keyedToList(out.points);
  if ('solvePoints' in out) out.solvePoints = keyedToList(out.solvePoints);
  if ('drivetrainInfo' in out) out.drivetrainInfo = convertDrivetrain(out.drivetrainInfo);
  return out;
}

const SOLVER_FLAGS = ['usesIdler', 'usesLowerIdler', 'usesBrakeArm', 'usesPullShock', 'usesDAQ', 'shockLengthFixed'];

function convertSolverInfo(s: Rec): Rec {
  const out: Rec = { ...s };
  for (const key of SOLVER_FLAGS) if (key in out) out[key] = boolToFlag(out[key]);
  for (const key of ['shockFlip', 'shockMirror']) if (key in out && out[key] !== undefined) out[key] = Boolean(out[key]);
  if (typeof out.chipConfigs === 'string') {
    try {
      out.chipConfigs = JSON.parse(out.chipConfigs) as unknown;
    } catch {
      // left as text: the reader refuses it with its path
    }
  }
  if (Array.isArray(out.chipConfigs)) {
    out.chipConfigs = out.chipConfigs.map((chip: unknown) => {
      if (!isPlainObject(chip)) return chip;
      const c: Rec = { ...chip };
      if ('primary' in c) c.primary = keyedToList(c.primary);
      if ('secondary' in c) c.secondary = keyedToList(c.secondary);
      return c;
    });
  }
  if ('chipSolution' in out) out.chipSolution = convertChipSolution(out.chipSolution);
  return out;
}

/** The legacy conversions and the migration of documents older than the current format. */
export function convertLegacyBike(value: unknown): unknown {
  if (!isPlainObject(value)) return value;
  const doc: Rec = { ...value };
  if (typeof doc.modelYear === 'number') doc.modelYear = String(doc.modelYear);
  if ('author' in doc && doc.author === null) doc.author = '';
  if ('isCheckedOut' in doc) doc.isCheckedOut = boolToFlag(doc.isCheckedOut);
  if ('isReadOnly' in doc) doc.isReadOnly = boolToFlag(doc.isReadOnly);
  if ('points' in doc) doc.points = keyedToList(doc.points);
  if (isPlainObject(doc.solverInfo)) doc.solverInfo = convertSolverInfo(doc.solverInfo);
  if (isPlainObject(doc.drivetrainInfo)) doc.drivetrainInfo = convertDrivetrain(derailleurFromCassette(doc.drivetrainInfo));

  // Before 1.0.0 the shock-flip flag meant the opposite.
  if (typeof doc.apiVersion === 'string' && !(apiMajorVersion(doc.apiVersion) >= 1)) {
    if (!('solverInfo' in doc) || doc.solverInfo === undefined) {
      doc.apiVersion = CURRENT_API_VERSION;
      doc.solverInfo = { shockFlip: true };
    } else if (isPlainObject(doc.solverInfo)) {
      doc.apiVersion = CURRENT_API_VERSION;
      const s = doc.solverInfo;
      doc.solverInfo = { ...s, shockFlip: s.shockFlip === undefined ? true : !s.shockFlip };
    }
  }
  return doc;
}

/** Reads any stored or legacy bike document; a refusal is thrown (after writing it to the console). */
export function readStoredBike(value: unknown): BikeDefinition;
export function readStoredBike(value: unknown, throwing: false): BikeDefinition | null;
export function readStoredBike(value: unknown, throwing = true): BikeDefinition | null {
  const converted = convertLegacyBike(value);
  return throwing
    ? parseWithSchema(converted, bikeDefinitionSchema)
    : parseWithSchema(converted, bikeDefinitionSchema, false);
}

/** Reads a stored bike quietly: null when it is refused. */
export function readStoredBikeQuietly(value: unknown): BikeDefinition | null {
  return readStoredBike(value, false);
}

const yearText = z
  .union([z.number(), z.string()])
  .transform((v) => (typeof v === 'number' ? String(v) : v))
  .check((ctx) => {
    const message = modelYearIssue(ctx.value);
    if (message) ctx.issues.push({ code: 'custom', message, input: ctx.value });
  });

const flagOrBool = z.preprocess(boolToFlag, z.union([z.literal(0), z.literal(1)]));

/** The listing document of a cloud bike, also the row of every library list. */
export const bikeInfoSchema = z
  .object({
    id: z.string().min(1),
    brand: limitedText(50),
    modelYear: yearText,
    modelName: limitedText(255),
    version: limitedText(20),
    author: z
      .string()
      .nullable()
      .transform((v) => v ?? ''),
    company: z.string(),
    database: z.union([z.literal(0), z.literal(1), z.literal(2)]),
    checkedOutBy: z.string().default(''),
    isCheckedOut: flagOrBool,
    isReadOnly: flagOrBool,
    apiVersion: z.string(),
    selectedSize: z.number(),
    dateCreated: dateField().unwrap(),
    dateUpdated: dateField().unwrap(),
  })
  .transform((info) => (info.database === 2 ? info : { ...info, isCheckedOut: 0 as const, checkedOutBy: '' }));

export type BikeInfo = z.output<typeof bikeInfoSchema>;

/** The listing of a bike (its `BikeInfo`), or a refusal. */
export function bikeInfoOf(bike: BikeDefinition): BikeInfo {
  return bikeInfoSchema.parse(bike);
}

export interface StoredBike {
  solverInfo: Rec;
  geometry: Rec;
  drivetrainInfo: Rec;
  points: Record<string, PointPair>;
  outline: Rec;
}

/** Points written as an object keyed "0" to "19". */
export const storedPointsSchema = z
  .union([z.array(z.tuple([z.number(), z.number()])), z.record(z.string(), z.tuple([z.number(), z.number()]))])
  .transform((v, ctx) => {
    const entries: [string, PointPair][] = Array.isArray(v)
      ? v.map((p, i) => [String(i), [p[0], p[1]]])
      : Object.entries(v).map(([k, p]) => [k, [p[0], p[1]]]);
    const keys = new Set(entries.map(([k]) => k));
    const complete = entries.length === 20 && Array.from({ length: 20 }, (_, i) => keys.has(String(i))).every(Boolean);
    if (!complete) {
      ctx.addIssue({ code: 'custom', message: POINTS_LENGTH_MESSAGE, input: v });
      return z.NEVER;
    }
    const out: Record<string, PointPair> = {};
    for (let i = 0; i < 20; i++) out[String(i)] = entries.find(([k]) => k === String(i))![1];
    return out;
  });

/** The body document of a cloud bike: five fields, chips as JSON text and no chip solution. */
export function writeStoredBike(bike: BikeDefinition): StoredBike {
  const plain = JSON.parse(JSON.stringify(bike)) as Rec & {
    solverInfo: Rec;
    geometry: Rec;
    drivetrainInfo: Rec;
    outline: Rec;
  };
  return {
    solverInfo: { ...plain.solverInfo, chipConfigs: JSON.stringify(plain.solverInfo.chipConfigs), chipSolution: null },
    geometry: plain.geometry,
    drivetrainInfo: plain.drivetrainInfo,
    points: storedPointsSchema.parse(plain.points),
    outline: plain.outline ?? {},
  };
}

/**
 * A cloud bike from its body and listing: the listing's fields win, the chip
 * solution is emptied, and the result is read with the throwing reader.
 */
export function readCloudBike(body: unknown, listing: unknown): BikeDefinition {
  const merged: Rec = { ...(isPlainObject(body) ? body : {}), ...(isPlainObject(listing) ? listing : {}) };
  if (isPlainObject(merged.solverInfo)) merged.solverInfo = { ...merged.solverInfo, chipSolution: {} };
  return readStoredBike(merged);
}
