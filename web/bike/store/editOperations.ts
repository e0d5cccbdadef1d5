// Edit operations: the changes an assistant asks for by name, each turned
// into calls of the open-bike store's setters after the checks an
// assistant's input needs (indexes in range, placed points, types, bounds),
// so that an assistant's change is the same change a user makes in the editor.
import { toRaw } from 'vue';
import type { z } from 'zod';
import { bikeDefinitionFields } from '../schema/bike';
import { drivetrainInfoFields } from '../schema/drivetrain';
import { GEOMETRY_ROWS, geometrySchema, type Geometry, type GeometryRowKey } from '../schema/geometry';
import { chipConfigFields, solverInfoFields, type SolverInfo } from '../schema/solverInfo';
import {
  LinkId,
  PointId,
  linkTopology,
  type CarriedPoint,
  type LinkTopology,
  type OffsetTable,
} from '../schema/points';
import { offeredDerailleurs } from '../catalogues/derailleurs';
import { parseCassetteText } from '../catalogues/cassettes';
import { roundTo } from '../numeric/numbers';
import { deepCopy } from '@/shared';
import { echoText, refused } from './agentRefusal';
import type { BikeEdits } from './edits';
import type { PointMove } from './gestures';
import { isIndex, rawBike as raw, type OpenBike } from './types';

export type Axis = 'x' | 'y';
export type SizeDirection = 'before' | 'after';
export type InfoField = 'brand' | 'modelYear' | 'modelName' | 'version' | 'selectedSize';

export type EditOperation =
  | { op: 'setPoint'; point: number; axis: Axis; value: number }
  | { op: 'setPoints'; points: { point: number; x: number; y: number }[] }
  | { op: 'setGeo'; field: EditableGeometryKey; size: number; value: number | string }
  | { op: 'setForkOnAllSizes'; forkLength: number; offset?: number; forkTravel?: number }
  | { op: 'addSize'; size: number; direction: SizeDirection }
  | { op: 'moveSize'; size: number; direction: SizeDirection }
  | { op: 'deleteSize'; size: number }
  | { op: 'setInfo'; field: InfoField; value: string | number }
  | { op: 'setSolverInfo'; field: SolverSectionField; value: number | boolean | string }
  | { op: 'setDrivetrain'; field: DrivetrainSectionField; value: number | number[] | string | null }
  | { op: 'setChainLocked'; locked: boolean }
  | { op: 'pickChainLinks'; links: number }
  | { op: 'addChip'; copyOf?: number }
  | { op: 'deleteChip'; chip: number }
  | { op: 'setChipParameter'; field: ChipParameterField; value: number | string }
  | { op: 'setChipPoint'; table: OffsetTable; point: number; axis: Axis; value: number };

export type EditOperationName = EditOperation['op'];

/** Operations that add, move or delete a size: the geometry of sizes before and after no longer line up. */
export const SIZE_OPERATIONS: ReadonlySet<EditOperationName> = new Set(['addSize', 'moveSize', 'deleteSize']);

/** The geometry table an assistant reads and edits, in order: key, label, and whether it is an input. */
export const GEOMETRY_TABLE = [
  { field: 'reach', label: 'Reach', input: true },
  { field: 'hta', label: 'Head Tube Angle', input: true },
  { field: 'htl', label: 'Head Tube Length', input: true },
  { field: 'forkLength', label: 'Fork Length', input: true },
  { field: 'offset', label: 'Fork Offset', input: true },
  { field: 'trail', label: 'Trail', input: false },
  { field: 'lowerHeadset', label: 'Lower Headset Stack', input: true },
  { field: 'stack', label: 'Stack', input: false },
  { field: 'htt', label: 'Horz. Top Tube', input: false },
  { field: 'fc', label: 'Front Center', input: false },
  { field: 'rc', label: 'Rear Center', input: true },
  { field: 'cs', label: 'Chainstay', input: false },
  { field: 'wheelbase', label: 'Wheelbase', input: false },
  { field: 'bbDrop', label: 'BB Drop', input: true },
  { field: 'bbHeight', label: 'BB Height', input: false },
  { field: 'bbOffset', label: 'BB Horz. Offset', input: true },
  { field: 'crankLength', label: 'Crank Length', input: true },
  { field: 'sta_eff', label: 'Seat Tube Angle Eff.', input: true },
  { field: 'sta_act', label: 'Seat Tube Angle Act.', input: true },
  { field: 'stl', label: 'Seat Tube Length', input: true },
  { field: 'nsh', label: 'Nominal Saddle Height', input: true },
  { field: 'upperHeadset', label: 'Upper Headset Stack', input: true },
  { field: 'stemLength', label: 'Stem Length', input: true },
  { field: 'stemSpacers', label: 'Stem Spacer', input: true },
  { field: 'barHeight', label: 'Bar Rise', input: true },
  { field: 'seatedFit', label: 'Seated Fit', input: false },
] as const satisfies readonly { field: GeometryRowKey; label: string; input: boolean }[];

/** Every geometry key `setGeo` names (the size name and every row but chain lengths). */
export const EDITABLE_GEOMETRY_KEYS = GEOMETRY_ROWS.filter(
  (key): key is Exclude<(typeof GEOMETRY_ROWS)[number], 'chainLinks'> => key !== 'chainLinks',
);
export type EditableGeometryKey = (typeof EDITABLE_GEOMETRY_KEYS)[number];

/** The linkage settings an assistant reads and sets (the chip list, its solution and solve settings left out). */
export const SOLVER_SECTION_FIELDS = (Object.keys(solverInfoFields) as (keyof typeof solverInfoFields)[]).filter(
  (key): key is Exclude<keyof typeof solverInfoFields, 'chipConfigs' | 'chipSolution' | 'resolution' | 'DAQ1AttachedTo'> =>
    !['chipConfigs', 'chipSolution', 'resolution', 'DAQ1AttachedTo'].includes(key),
);
export type SolverSectionField = (typeof SOLVER_SECTION_FIELDS)[number];

/** The drivetrain settings an assistant reads and sets (the lock and unused fields left out). */
export const DRIVETRAIN_SECTION_FIELDS = (Object.keys(drivetrainInfoFields) as (keyof typeof drivetrainInfoFields)[]).filter(
  (key): key is Exclude<keyof typeof drivetrainInfoFields, 'chainLocked' | 'chainLength' | 'usesLowerGuide'> =>
    !['chainLocked', 'chainLength', 'usesLowerGuide'].includes(key),
);
export type DrivetrainSectionField = (typeof DRIVETRAIN_SECTION_FIELDS)[number];

/** A chip's name and its parameters (every field but the two offset tables). */
export const CHIP_PARAMETER_FIELDS = (Object.keys(chipConfigFields) as (keyof typeof chipConfigFields)[]).filter(
  (key): key is Exclude<keyof typeof chipConfigFields, 'primary' | 'secondary'> =>
    key !== 'primary' && key !== 'secondary',
);
export type ChipParameterField = (typeof CHIP_PARAMETER_FIELDS)[number];

/** Points placed from the geometry: the bottom bracket and both axles. */
export const PLACED_POINTS: readonly number[] = [PointId.BB, PointId.REAR_WHEEL, PointId.FRONT_WHEEL];

/** The links an assistant is shown: the frame and link 1, the links of the linkage class, the brake arm in use. */
export function reportedLinks(info: Pick<SolverInfo, 'linkageType' | 'usesBrakeArm'>): number[] {
  const links: number[] = [LinkId.FRAME, LinkId.L1];
  if (info.linkageType > 0) links.push(LinkId.L2, LinkId.L3);
  if (info.linkageType === 2) links.push(LinkId.L4, LinkId.L5);
  if (info.usesBrakeArm === 1) links.push(LinkId.BRAKE1, LinkId.BRAKE2);
  return links;
}

/** The bike's link topology restricted to the reported links, each (point, table) pair once per link. */
export function reportedTopology(info: SolverInfo): LinkTopology {
  const shown = new Set(reportedLinks(info));
  return linkTopology(info)
    .filter((entry) => shown.has(entry.link))
    .map((entry) => ({
      ...entry,
      points: entry.points.filter((c, i, all) => all.findIndex((o) => o.point === c.point && o.table === c.table) === i),
    }));
}

/**
 * The (point, table) pairs a chip can offset on this bike, link by link. A
 * slider has no offsets where it slides: with `sliderRef` 1 points 6 and 7
 * are left out; with 2 point 7 is, and point 6 stays only where it is its
 * link's third entry.
 */
export function offsetPoints(info: SolverInfo): CarriedPoint[] {
  const out: CarriedPoint[] = [];
  for (const entry of reportedTopology(info)) {
    entry.points.forEach((c, i) => {
      if (info.sliderRef === 1 && (c.point === 6 || c.point === 7)) return;
      if (info.sliderRef === 2 && (c.point === 7 || (c.point === 6 && i !== 2))) return;
      if (!out.some((o) => o.point === c.point && o.table === c.table)) out.push({ point: c.point, table: c.table });
    });
  }
  return out;
}

export const SIZE_NAME_EMPTY_MESSAGE = 'A size name cannot be empty';
export const DEFAULT_CHIP_EDIT_MESSAGE = 'The default chip cannot be edited; add a chip or select another one first';
export const DEFAULT_MODEL_YEAR = '2000';

/** A value as it is quoted back in a refusal: its JSON text. */
const quoted = (value: unknown): string => JSON.stringify(value) ?? String(value);

export const placedPointMessage = (point: number) =>
  `Point ${point} is placed from the geometry and cannot be set; change the geometry instead`;

const noIndexMessage = (word: 'size' | 'chip', value: unknown, count: number) =>
  `There is no ${word} ${quoted(value)}; this bike has ${word}s 0 to ${count - 1}`;

const takesNumberMessage = (name: string, value: unknown) => `${name} takes a number, not ${quoted(value)}`;
const takesBooleanMessage = (name: string, value: unknown) => `${name} takes true or false, not ${quoted(value)}`;
const cannotBeMessage = (name: string, value: unknown) => `${name} cannot be ${quoted(value)}`;
const readFormMessage = (name: string, value: unknown) =>
  `${cannotBeMessage(name, value)}; give a value in the form read_bike shows it`;

/** An infinite number stands for the largest finite one of its sign, which the field's bounds then clamp. */
const finiteOrExtreme = (value: unknown): unknown =>
  value === Infinity ? Number.MAX_VALUE : value === -Infinity ? -Number.MAX_VALUE : value;

/** A value read as text: texts as they are, numbers written out, lists of numbers joined by blanks. */
function valueText(value: unknown): string | null {
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return String(value);
  if (Array.isArray(value) && value.every((v) => typeof v === 'number')) return value.join(' ');
  return null;
}

/** One geometry row entry as the bike's reader stores it (clamped into the row's bounds). */
function geometryEntry(field: GeometryRowKey, value: number): number {
  const read = geometrySchema.safeParse({ [field]: [finiteOrExtreme(value)] });
  const stored = read.success ? (read.data as Geometry)[field][0] : undefined;
  return typeof stored === 'number' ? stored : value;
}

function checkIndex(word: 'size' | 'chip', value: unknown, count: number): number {
  if (typeof value !== 'number' || !isIndex(value, count)) throw refused(noIndexMessage(word, value, count));
  return value;
}

/** Numbers must stay numbers and true/false must stay booleans. */
function checkSameType(name: string, stored: unknown, value: unknown): void {
  if (typeof stored === 'number' && typeof value !== 'number') throw refused(takesNumberMessage(name, value));
  if (typeof stored === 'boolean' && typeof value !== 'boolean') throw refused(takesBooleanMessage(name, value));
}

/** A value read by a field's schema (numbers clamped into bounds), or the refusal `message`. */
function readField(schema: z.ZodType, value: unknown, message: string): unknown {
  const read = schema.safeParse(finiteOrExtreme(value));
  if (!read.success) throw refused(message);
  return read.data;
}

/** The value an operation reports back: texts cut as an assistant sees them, lists copied. */
function reported(value: unknown): unknown {
  if (typeof value === 'string') return echoText(value);
  return value !== null && typeof value === 'object' ? deepCopy(toRaw(value)) : value;
}

/** What an edit operation hands back once it has run: the stored value it reports, when it reports one. */
export type OperationReport = (() => unknown) | null;

export interface EditOperationDeps {
  edits: BikeEdits;
  /** Runs a solve the caller held back, so that the drivetrain report is current. */
  settleSolve(rec: OpenBike): void;
}

/**
 * The operations over the store's setters. `apply` checks an operation
 * against the bike as it stands, makes its change through the setters (one
 * history change, running the recompute steps) and answers how to read back
 * the value it stored. A refusal is an `AgentRefusal` of code "refused".
 */
export function createEditOperations({ edits, settleSolve }: EditOperationDeps) {
  const axisIndex = (axis: Axis): 0 | 1 => (axis === 'x' ? 0 : 1);

  function apply(rec: OpenBike, op: EditOperation): OperationReport {
    const uid = rec.display.uid;
    const bike = raw(rec);
    const sizes = () => raw(rec).geometry.reach.length;
    const chips = () => raw(rec).solverInfo.chipConfigs.length;
    const selectedChip = () => raw(rec).solverInfo.chipConfigs[raw(rec).solverInfo.selectedChip];

    switch (op.op) {
      case 'setPoint': {
        if (PLACED_POINTS.includes(op.point)) throw refused(placedPointMessage(op.point));
        const axis = axisIndex(op.axis);
        edits.setPoint(op.value, op.point, axis, uid);
        return () => raw(rec).points[op.point]![axis];
      }
      case 'setPoints': {
        const placed = op.points.find((p) => PLACED_POINTS.includes(p.point));
        if (placed) throw refused(placedPointMessage(placed.point));
        edits.setPoints(op.points.map((p): PointMove => [p.point, [p.x, p.y]]), uid);
        return () => op.points.flatMap((p) => [...raw(rec).points[p.point]!]);
      }
      case 'setGeo': {
        const size = checkIndex('size', op.size, sizes());
        if (op.field === 'name') {
          const name = valueText(op.value) ?? '';
          if (name === '') throw refused(SIZE_NAME_EMPTY_MESSAGE);
          edits.setGeo(name, 'name', size, uid);
          return () => reported(raw(rec).geometry.name[size]);
        }
        const row = GEOMETRY_TABLE.find((r) => r.field === op.field);
        if (!row?.input) throw refused(`${row?.label ?? op.field} cannot be set; only the size name and the rows the geometry table marks as inputs can`);
        if (typeof op.value !== 'number') throw refused(takesNumberMessage(row.label, op.value));
        edits.setGeo(geometryEntry(row.field, op.value), row.field, size, uid);
        return () => raw(rec).geometry[row.field][size];
      }
      case 'setForkOnAllSizes': {
        const forkTravel =
          op.forkTravel === undefined
            ? undefined
            : (readField(solverInfoFields.forkTravel, op.forkTravel, cannotBeMessage('forkTravel', op.forkTravel)) as number);
        edits.setForkOnAllSizes(
          {
            forkLength: geometryEntry('forkLength', op.forkLength),
            ...(op.offset === undefined ? {} : { offset: geometryEntry('offset', op.offset) }),
            ...(forkTravel === undefined ? {} : { forkTravel }),
          },
          uid,
        );
        return null;
      }
      case 'addSize':
        edits.addSize(op.direction, checkIndex('size', op.size, sizes()), uid);
        return null;
      case 'moveSize':
        edits.moveSize(op.direction, checkIndex('size', op.size, sizes()), uid);
        return null;
      case 'deleteSize':
        edits.deleteSize(checkIndex('size', op.size, sizes()), uid);
        return null;
      case 'setInfo': {
        const field = op.field;
        if (field === 'selectedSize') {
          edits.setInfo(checkIndex('size', op.value, sizes()), field, uid);
          return () => raw(rec).selectedSize;
        }
        const text = valueText(op.value);
        if (field === 'modelYear') {
          const year = text === null ? NaN : Number(text.slice(0, 4));
          const stored = Number.isInteger(year) && year >= 1900 && year <= 2500 ? String(year) : DEFAULT_MODEL_YEAR;
          edits.setInfo(stored, field, uid);
        } else {
          edits.setInfo(readField(bikeDefinitionFields[field], text, readFormMessage(field, op.value)), field, uid);
        }
        return () => reported(raw(rec)[field]);
      }
      case 'setSolverInfo': {
        const field = op.field;
        if (field === 'selectedChip') {
          edits.setSolverInfo(checkIndex('chip', op.value, chips()), field, uid);
          return () => raw(rec).solverInfo.selectedChip;
        }
        checkSameType(field, bike.solverInfo[field], op.value);
        edits.setSolverInfo(readField(solverInfoFields[field], op.value, cannotBeMessage(field, op.value)), field, uid);
        return () => reported(raw(rec).solverInfo[field]);
      }
      case 'setDrivetrain': {
        const field = op.field;
        const current = bike.drivetrainInfo;
        if (field === 'derailleur') {
          const offered = offeredDerailleurs(current.derailleur).map((p) => p.presetId);
          if (op.value !== null && !offered.includes(op.value as string)) {
            throw refused(`derailleur cannot be ${quoted(op.value)}; use one of ${offered.join(', ')}, or null for the default`);
          }
          edits.setDrivetrain(op.value, field, uid);
        } else if (field === 'cassetteSize') {
          const text = valueText(op.value);
          const cogs = text === null ? null : parseCassetteText(text);
          if (cogs === null) throw refused(readFormMessage(field, op.value));
          edits.setDrivetrain(readField(drivetrainInfoFields.cassetteSize, cogs, cannotBeMessage(field, op.value)), field, uid);
        } else {
          checkSameType(field, current[field], op.value);
          edits.setDrivetrain(readField(drivetrainInfoFields[field], op.value, cannotBeMessage(field, op.value)), field, uid);
        }
        return () => reported(raw(rec).drivetrainInfo[field]);
      }
      case 'setChainLocked': {
        const isLocked = bike.drivetrainInfo.chainLocked === 1;
        if (op.locked !== isLocked) {
          // Locking reads the drivetrain report of the bike as it stands now.
          if (op.locked) settleSolve(rec);
          const refusal = op.locked ? edits.chainLockRefusal(uid) : null;
          if (refusal) throw refused(refusal);
          edits.setChainLocked(op.locked, uid);
        }
        return () => raw(rec).drivetrainInfo.chainLocked === 1;
      }
      case 'pickChainLinks': {
        const refusal = edits.chainPickRefusal(uid);
        if (refusal) throw refused(refusal);
        edits.pickChainLinks(op.links, uid);
        return () => raw(rec).geometry.chainLinks[raw(rec).selectedSize];
      }
      case 'addChip': {
        const source = op.copyOf === undefined ? undefined : checkIndex('chip', op.copyOf, chips());
        edits.addChipConfig(bike.solverInfo.selectedChip, uid, source);
        return () => raw(rec).solverInfo.selectedChip;
      }
      case 'deleteChip':
        edits.deleteChipConfig(checkIndex('chip', op.chip, chips()), uid);
        return null;
      case 'setChipParameter': {
        if (bike.solverInfo.selectedChip === 0) throw refused(DEFAULT_CHIP_EDIT_MESSAGE);
        const field = op.field;
        if (field === 'name') {
          edits.setChipParameter(readField(chipConfigFields.name, valueText(op.value), readFormMessage(field, op.value)), field, uid);
        } else {
          checkSameType(field, selectedChip()?.[field], op.value);
          edits.setChipParameter(readField(chipConfigFields[field], op.value, readFormMessage(field, op.value)), field, uid);
        }
        return () => reported(selectedChip()?.[field]);
      }
      case 'setChipPoint': {
        if (bike.solverInfo.selectedChip === 0) throw refused(DEFAULT_CHIP_EDIT_MESSAGE);
        if (!offsetPoints(bike.solverInfo).some((c) => c.point === op.point && c.table === op.table)) {
          throw refused(
            `The ${op.table} table has no point ${op.point} for this bike's chips; set a point the chip tables show for this bike instead`,
          );
        }
        const axis = axisIndex(op.axis);
        edits.setChipPoint(roundTo(op.value, 2), op.table, op.point, axis, uid);
        return () => selectedChip()?.[op.table][op.point]?.[axis];
      }
    }
  }

  return { apply };
}
