// The read-only import of Pivora save files: from the file's text to a bike
// and the notes on what was left at its default.
import { MAX_COGS, defaultCassette, normalizeCassette } from '../catalogues/cassettes';
import { DEFAULT_DERAILLEUR, derailleurForCassette } from '../catalogues/derailleurs';
import { defaultPoints, evenChainLinks, readBikeQuietly, type BikeDefinition, type PointPair } from '../schema';
import type { TravelSweep } from '../solver/sweep';
import { PIVORA_BIT_PERMUTATION } from './permutation';
import { decodePivoraFile, parsePivoraDocument, selectPivoraPart, type Outcome, type PivoraDocument } from './pivoraText';
import { ALTERNATIVE_POINT_CODES, OPTIONAL_POINT_CODES, PIVORA_TYPE_TABLE, linkPairs, type PivoraLinkage } from './pivoraTypes';
import { errorMessage, randomId } from '@/shared';

export interface PivoraImport {
  bike: BikeDefinition;
  notes: string[];
}

export interface SweepFailureReport {
  feature: string;
  err: unknown;
  input?: unknown;
}

/** How the import reaches the solver, to find a stroke by sweep. */
export interface PivoraSolver {
  travelSweep(bike: BikeDefinition, resolution: number): TravelSweep;
  /** Whether a sweep error means the solver cannot run at all. */
  isUnavailable(err: unknown): boolean;
  /** Reports a sweep failure other than an unavailable solver. */
  report(failure: SweepFailureReport): void;
  /** The input of a failed sweep, for its report. */
  inputOf?(err: unknown, bike: BikeDefinition): unknown;
}

export interface PivoraImportOptions {
  solver?: PivoraSolver;
  /** The bit permutation of the payload; Pivora's own unless given. */
  permutation?: readonly number[];
}

export const SOLVER_UNAVAILABLE_MESSAGE = 'The linkage solver is not available. Reload the app and try again.';
const CONVERSION_FAILED_MESSAGE = 'Pivora file could not be converted to a Kinetrix bike';
const SWEEP_STROKE = 150;
const SWEEP_RESOLUTION = 0.5;
/** Half the chain pitch, mm: the guide radius below which a sprocket cannot be formed. */
const HALF_PITCH = 6.35;

const fail = (message: string): { ok: false; message: string } => ({ ok: false, message });

/** A token that reads as a number: not empty and a finite number. */
function tokenNumber(token: string | undefined): number | undefined {
  if (token === undefined || token === '') return undefined;
  const n = Number(token);
  return Number.isFinite(n) ? n : undefined;
}

function tokens(value: string): string[] {
  return value.split(/\s+/).filter((t) => t !== '');
}

class SettingReader {
  constructor(private readonly settings: ReadonlyMap<string, string>) {}

  has(key: string): boolean {
    return this.settings.has(key);
  }

  text(key: string): string | undefined {
    return this.settings.get(key);
  }

  number(key: string, token = 0): number | undefined {
    const value = this.settings.get(key);
    return value === undefined ? undefined : tokenNumber(tokens(value)[token]);
  }
}

interface ShockData {
  pull: boolean;
  fixed: boolean;
  autoStroke: boolean;
  stroke?: number;
}

function readShockData(value: string | undefined): ShockData {
  const data: ShockData = { pull: false, fixed: false, autoStroke: false };
  if (value === undefined) return data;
  for (const token of tokens(value)) {
    if (token === 'PULL') data.pull = true;
    else if (token === 'PUSH') data.pull = false;
    else if (token === 'FIX') data.fixed = true;
    else if (token === 'AUTO-STROKE') data.autoStroke = true;
    else if (token.startsWith('STROKE:')) {
      const stroke = tokenNumber(token.slice('STROKE:'.length));
      if (stroke !== undefined) data.stroke = stroke;
    }
  }
  return data;
}

/** The idler teeth of a chain guide of radius r (mm), before the schema's clamp. */
export function guideTeeth(radius: number): number {
  if (radius <= HALF_PITCH) return 2;
  return Math.round(Math.PI / Math.asin(HALF_PITCH / radius));
}

interface Converted {
  bike: BikeDefinition;
  notes: string[];
  /** The wheel travel to find the stroke for, when the file asks for it. */
  autoStrokeTravel?: number;
}

/** A parsed document as a bike with its notes, or the message why it cannot be one. */
export function convertPivoraDocument(doc: PivoraDocument): Outcome<Converted> {
  const points = doc.points;
  if (!points.has('HTTP')) {
    return fail(
      `This Pivora file uses an older format (version ${doc.formatVersion}). ` +
        'Open it in Pivora and save it again, then load the new file.',
    );
  }
  const typeKey = doc.linkageType;
  const linkage = PIVORA_TYPE_TABLE.get(typeKey);
  if (!linkage) return fail(`Linkage type ${typeKey} is not supported yet`);
  const settings = new SettingReader(doc.settings);
  if (typeKey === 'MacPhersonShock') {
    const fixed = settings.number('MacPhersonShockFixedToFrame');
    if (fixed !== undefined && fixed !== 0) {
      return fail('MacPherson w/ Shock with the strut fixed to the frame is not supported yet');
    }
  }

  // Points, relative to the BB.
  const bb = points.get('BB')!;
  const bikePoints: PointPair[] = defaultPoints().map((p) => [p[0], p[1]] as PointPair);
  const fileCodeOf = new Map<number, string>();
  const twice: string[] = [];
  const missingPoints: string[] = [];
  for (const [code, index] of linkage.codes) {
    const alternative = ALTERNATIVE_POINT_CODES[code];
    const main = points.get(code);
    const alt = alternative !== undefined ? points.get(alternative) : undefined;
    if (main && alt) {
      twice.push(`${code} and ${alternative}`);
      continue;
    }
    const found = main ?? alt;
    if (!found) {
      if (!OPTIONAL_POINT_CODES.has(code)) missingPoints.push(code);
      continue;
    }
    bikePoints[index] = [found.x - bb.x, found.y - bb.y];
    fileCodeOf.set(index, found.code);
  }
  if (twice.length > 0) return fail(`Pivora file names the same point twice, as ${twice.join(', ')}`);
  if (missingPoints.length === 1) return fail(`Pivora file is missing point ${missingPoints[0]}`);
  if (missingPoints.length > 1) return fail(`Pivora file is missing points ${missingPoints.join(', ')}`);

  // Attachments and followers through the body map.
  const settingProblems: string[] = [];
  const attachmentProblems: string[] = [];
  const followerProblems: string[] = [];
  const linkOfBody = (body: number, key: string, problems: string[]): number => {
    const link = linkage.bodies.get(body);
    if (link !== undefined) return link;
    problems.push(`${key} uses body ${body}, which has no Kinetrix link for ${typeKey}`);
    return 0;
  };
  const requiredLink = (key: string, problems: string[]): number => {
    const body = settings.number(key);
    if (body === undefined) {
      settingProblems.push(`${key} is missing or unreadable`);
      return 0;
    }
    return linkOfBody(body, key, problems);
  };
  const bbAttachedTo = requiredLink('BB attach', attachmentProblems);
  const shock1AttachedTo = requiredLink('Shock attach 1', attachmentProblems);
  const shock2AttachedTo = requiredLink('Shock attach 2', attachmentProblems);
  let [link4AttachedTo, link5AttachedTo] = linkage.followers === 'file' ? [0, 0] : linkage.followers;
  if (linkage.followers === 'file') {
    link4AttachedTo = requiredLink('Shock link attach 1', followerProblems);
    link5AttachedTo = requiredLink('Shock link attach 2', followerProblems);
  }
  const shock = readShockData(settings.text('shock data'));
  let autoStrokeTravel: number | undefined;
  if (shock.autoStroke) {
    autoStrokeTravel = settings.number('Max wheel travel');
    if (autoStrokeTravel === undefined) settingProblems.push('Max wheel travel is missing or unreadable');
  }

  const partNotes: string[] = [];

  // Chain guide (comma-separated items) and floating brake (blank-separated tokens).
  const attachedPart = (
    name: string,
    items: (string | undefined)[] | undefined,
    pointCodes: string[],
  ): number | undefined => {
    if (items === undefined) return undefined;
    const on = tokenNumber(items[0]);
    if (on === undefined) {
      partNotes.push(`${name} left off, because its setting is unreadable`);
      return undefined;
    }
    if (on === 0) return undefined;
    const body = tokenNumber(items[2]);
    if (body === undefined) {
      partNotes.push(`${name} left off, because the body it hangs from is unreadable`);
      return undefined;
    }
    const link = linkage.bodies.get(body);
    if (link === undefined) {
      partNotes.push(`${name} left off, because it hangs from body ${body}, which has no Kinetrix link for ${typeKey}`);
      return undefined;
    }
    const missing = pointCodes.find((code) => !points.has(code));
    if (missing !== undefined) {
      partNotes.push(`${name} left off, because point ${missing} is missing`);
      return undefined;
    }
    return link;
  };
  const guideText = settings.text('Chain guide params');
  const guideItems = guideText === undefined ? undefined : guideText.split(',').map((item) => item.trim());
  const idlerLink = attachedPart('chain guide', guideItems, ['CHGU']);
  let idlerSize: number | undefined;
  if (idlerLink !== undefined) {
    const radius = tokenNumber(guideItems![3]);
    if (radius === undefined) partNotes.push("the chain guide size is unreadable, so Kinetrix's default is used");
    else idlerSize = guideTeeth(radius);
  }
  const brakeText = settings.text('floater brake');
  const brakeLink = attachedPart('floating brake', brakeText === undefined ? undefined : tokens(brakeText), [
    'FBPV',
    'FBMT',
  ]);

  // Cassette.
  let cassette = defaultCassette();
  let derailleur = DEFAULT_DERAILLEUR;
  const sprocketText = settings.text('Sprocket descr');
  if (sprocketText !== undefined) {
    const cogs = tokens(sprocketText).map(tokenNumber);
    if (cogs.length > MAX_COGS) {
      partNotes.push(`Sprocket descr lists ${cogs.length} cogs, more than a cassette has (at most ${MAX_COGS}), so Kinetrix's default cassette is used`);
    } else if (cogs.length > 0 && cogs.every((c) => c !== undefined)) {
      const chosen = derailleurForCassette(normalizeCassette(cogs as number[]));
      cassette = chosen.cassette;
      derailleur = chosen.derailleur;
    } else {
      partNotes.push("Sprocket descr is unreadable, so Kinetrix's default cassette is used");
    }
  }

  // Tyres: from the ground contact, else the nominal size in inches.
  const tyre = (side: 'rear' | 'front', axleCode: string, contactCode: string, key: string): number | undefined => {
    const axle = points.get(axleCode)!;
    const contact = points.get(contactCode);
    if (contact) {
      const diameter = 2 * (axle.y - contact.y);
      if (Number.isFinite(diameter) && diameter > 0) return diameter;
    }
    const nominal = settings.number(key);
    if (nominal !== undefined && nominal > 0) {
      if (contact) {
        partNotes.push(
          `the ${side} tyre ground contact ${contactCode} is not below the axle, so the nominal tyre size is used`,
        );
      }
      return nominal * 25.4;
    }
    partNotes.push(`the ${side} tyre size is unreadable, so Kinetrix's default is used`);
    return undefined;
  };
  const rearTyre = tyre('rear', 'RW', 'CR', 'Rear wheel diameter');
  const frontTyre = tyre('front', 'FW', 'CF', 'Front wheel diameter');

  // Geometry of the one size.
  const head = points.get('HTTP')!;
  const rw = points.get('RW')!;
  const geometry: Record<string, number[]> = {
    reach: [head.x - bb.x],
    stack: [head.y - bb.y],
    rc: [bb.x - rw.x],
    bbDrop: [rw.y - bb.y],
    bbOffset: [0],
  };
  const defaultNotes: string[] = [];
  const optionalRow = (row: string, key: string, noted: boolean, token = 0): number | undefined => {
    const value = settings.number(key, token);
    if (value !== undefined) geometry[row] = [value];
    else if (noted) defaultNotes.push(key);
    return value;
  };
  const forkTravel = settings.number('Fork travel');
  if (forkTravel === undefined) defaultNotes.push('Fork travel');
  const chainring = settings.number('Cogs');
  if (chainring === undefined) defaultNotes.push('Cogs');
  const chain = optionalRow('chainLinks', 'chain', true, 1);
  optionalRow('hta', 'Head Angle', true);
  optionalRow('htl', 'Head tube length', true);
  optionalRow('offset', 'Fork Offset at Axle', true);
  optionalRow('forkLength', 'Fork axle to crown', true);
  optionalRow('crankLength', 'crank length', false);
  optionalRow('sta_act', 'Seat Tube Angle', false);
  optionalRow('stl', 'Seat Tube Length', false);
  optionalRow('lowerHeadset', 'headset stack height', false);

  // Links shorter than 1 mm.
  const shortLinks: string[] = [];
  const seen = new Set<string>();
  for (const [a, b] of linkPairs(linkage)) {
    const key = a < b ? `${a}-${b}` : `${b}-${a}`;
    if (seen.has(key)) continue;
    seen.add(key);
    const [ax, ay] = bikePoints[a]!;
    const [bx, by] = bikePoints[b]!;
    if (Math.hypot(ax - bx, ay - by) < 1) {
      shortLinks.push(`link ${fileCodeOf.get(a) ?? 'BB'}–${fileCodeOf.get(b) ?? 'BB'} is shorter than 1 mm`);
    }
  }

  const problems = [...settingProblems, ...attachmentProblems, ...followerProblems, ...shortLinks];
  if (problems.length > 0) return fail(`Pivora file cannot be loaded: ${problems.join('; ')}`);

  const raw = buildBikeRecord(doc, linkage, settings, {
    points: bikePoints,
    geometry,
    attachments: { bbAttachedTo, shock1AttachedTo, shock2AttachedTo, link4AttachedTo, link5AttachedTo },
    idlerLink,
    idlerSize,
    brakeLink,
    shock,
    forkTravel,
    chainring,
    cassette,
    derailleur,
    rearTyre,
    frontTyre,
    chainLocked: chain !== undefined && evenChainLinks(chain) > 0,
  });
  const bike = readBikeQuietly(raw);
  if (!bike) return fail(CONVERSION_FAILED_MESSAGE);
  const notes = [...defaultNotes.map((key) => `${key} is missing or unreadable, so Kinetrix's default is used`), ...partNotes];
  return { ok: true, value: autoStrokeTravel === undefined ? { bike, notes } : { bike, notes, autoStrokeTravel } };
}

interface BikeParts {
  points: PointPair[];
  geometry: Record<string, number[]>;
  attachments: Record<string, number>;
  idlerLink?: number;
  idlerSize?: number;
  brakeLink?: number;
  shock: ShockData;
  forkTravel?: number;
  chainring?: number;
  cassette: number[];
  derailleur: string;
  rearTyre?: number;
  frontTyre?: number;
  chainLocked: boolean;
}

/** The model year when the file's is a whole year from 1900 to 3000. */
function modelYearOf(text: string | undefined): string | undefined {
  if (text === undefined || text.trim() === '') return undefined;
  const year = Number(text.trim());
  return Number.isInteger(year) && year >= 1900 && year <= 3000 ? String(year) : undefined;
}

function buildBikeRecord(
  doc: PivoraDocument,
  linkage: PivoraLinkage,
  settings: SettingReader,
  parts: BikeParts,
): Record<string, unknown> {
  const solverInfo: Record<string, unknown> = {
    linkageType: linkage.linkageType,
    sliderRef: linkage.sliderRef,
    wheelAttachedTo: linkage.wheelAttachedTo,
    ...parts.attachments,
    usesIdler: parts.idlerLink === undefined ? 0 : 1,
    idlerAttachedTo: parts.idlerLink ?? 0,
    usesBrakeArm: parts.brakeLink === undefined ? 0 : 1,
    brakeAttachedTo: parts.brakeLink ?? 0,
    usesPullShock: parts.shock.pull ? 1 : 0,
    shockLengthFixed: parts.shock.fixed ? 1 : 0,
    chipSolution: {},
  };
  if (parts.shock.stroke !== undefined) solverInfo.shockStroke = parts.shock.stroke;
  if (parts.forkTravel !== undefined) solverInfo.forkTravel = parts.forkTravel;

  const drivetrainInfo: Record<string, unknown> = {
    cassetteSize: parts.cassette,
    derailleur: parts.derailleur,
    chainLocked: parts.chainLocked ? 1 : 0,
  };
  if (parts.chainring !== undefined) drivetrainInfo.chainringSize = parts.chainring;
  if (parts.idlerSize !== undefined) drivetrainInfo.idlerSize = parts.idlerSize;
  if (parts.rearTyre !== undefined) drivetrainInfo.tireDiameter = parts.rearTyre;
  if (parts.frontTyre !== undefined) drivetrainInfo.tireDiameter_front = parts.frontTyre;

  const record: Record<string, unknown> = {
    id: randomId(),
    filePath: '',
    brand: settings.text('Brand') ?? '',
    modelName: settings.text('Model') || doc.projectName,
    selectedSize: 0,
    points: parts.points,
    geometry: parts.geometry,
    solverInfo,
    drivetrainInfo,
  };
  const year = modelYearOf(settings.text('Year'));
  if (year !== undefined) record.modelYear = year;
  return record;
}

/**
 * The stroke at which the rear axle has risen by the wheel travel
 * `travel`, found by sweeping the linkage through the largest stroke.
 */
function findStroke(bike: BikeDefinition, travel: number, solver: PivoraSolver): Outcome<number> {
  if (!(Number.isFinite(travel) && travel > 0)) {
    return fail(`The file's max wheel travel of ${travel} mm must be a positive number`);
  }
  const probe: BikeDefinition = { ...bike, solverInfo: { ...bike.solverInfo, shockStroke: SWEEP_STROKE } };
  let sweep: TravelSweep;
  try {
    sweep = solver.travelSweep(probe, SWEEP_RESOLUTION);
  } catch (err) {
    if (solver.isUnavailable(err)) return fail(SOLVER_UNAVAILABLE_MESSAGE);
    solver.report({ feature: 'Pivora file import', err, input: solver.inputOf?.(err, probe) });
    const message = errorMessage(err);
    return fail(`Could not sweep the linkage to find its shock stroke: ${message}`);
  }
  const states = sweep.points.length;
  if (states === 0 || (sweep.error && states === 1 && sweep.termination === 'full')) {
    return fail('The linkage in this Pivora file does not assemble at its file pose, so its shock stroke cannot be found');
  }
  const axle0 = sweep.points[0]![1]![1];
  const length0 = sweep.shockLengths[0]!;
  const w = (i: number) => sweep.points[i]![1]![1] - axle0;
  const s = (i: number) => (length0 - sweep.shockLengths[i]!) * sweep.shockDir;
  let largest = w(0);
  for (let u = 1; u < states; u++) {
    const wu = w(u);
    if (wu >= travel) {
      const g = (travel - w(u - 1)) / (wu - w(u - 1));
      const stroke = s(u - 1) + g * (s(u) - s(u - 1));
      return { ok: true, value: Math.round(stroke * 10) / 10 };
    }
    if (wu > largest) largest = wu;
  }
  return fail(
    `Could not reach the file's max wheel travel of ${travel} mm — the linkage stops at ${largest.toFixed(1)} mm`,
  );
}

/** Imports the text of a Pivora save file. */
export function importPivoraFile(text: string, options: PivoraImportOptions = {}): Outcome<PivoraImport> {
  const decoded = decodePivoraFile(text, options.permutation ?? PIVORA_BIT_PERMUTATION);
  if (!decoded.ok) return decoded;
  const part = selectPivoraPart(decoded.value);
  if (!part.ok) return part;
  const doc = parsePivoraDocument(part.value);
  if (!doc.ok) return doc;
  let converted: Outcome<Converted>;
  try {
    converted = convertPivoraDocument(doc.value);
  } catch {
    // A value no reader could hold (a cassette of many thousand cogs, say).
    return fail(CONVERSION_FAILED_MESSAGE);
  }
  if (!converted.ok) return converted;
  const { bike, notes, autoStrokeTravel } = converted.value;
  if (autoStrokeTravel !== undefined) {
    if (!options.solver) return fail(SOLVER_UNAVAILABLE_MESSAGE);
    const stroke = findStroke(bike, autoStrokeTravel, options.solver);
    if (!stroke.ok) return stroke;
    bike.solverInfo.shockStroke = stroke.value;
  }
  return { ok: true, value: { bike, notes } };
}
