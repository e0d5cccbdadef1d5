// Input schemas of the assistant tools: the pieces several tools share
// (handles, indexes, points, references) and the edit operations.
import { z } from 'zod';
import {
  CHIP_PARAMETER_FIELDS,
  DRIVETRAIN_SECTION_FIELDS,
  EDITABLE_GEOMETRY_KEYS,
  LIBRARY_NAMES,
  READ_SECTIONS,
  SOLVER_SECTION_FIELDS,
  type EditOperation,
} from '@/bike/store';
import { POINT_COUNT } from '@/bike/schema';
import { OPERATION_DESCRIPTIONS } from './descriptions';

/** Handles, session names, ids and labels: 1 to 200 characters. */
export const TEXT_LIMIT = 200;

export const label = () => z.string().min(1).max(TEXT_LIMIT);

export const bikeHandle = () =>
  label().describe('The handle of an open bike of the session, as list_bikes gives it.');

const INFINITE = z.custom<number>((v) => v === Infinity || v === -Infinity, { error: 'Invalid input: expected number' });

/** Number schemas that also take JSON's infinite values (1e999): written into JSON Schema as plain numbers. */
export const JSON_NUMBER_SCHEMAS = new WeakSet<object>();

/**
 * A number whose field clamps it into bounds; an infinite value (1e999 in
 * JSON) passes too and is clamped as the largest finite number of its sign.
 */
export function boundedNumber() {
  const schema = z.union([z.number(), INFINITE]);
  JSON_NUMBER_SCHEMAS.add(schema);
  return schema;
}

/** The custom check that only `boundedNumber` uses; anything else custom has no JSON Schema. */
export const isInfiniteCheck = (schema: unknown) => schema === INFINITE;

/** A whole index from 0. */
export const index = () => z.int().min(0);

export const pointIndex = () => z.int().min(0).max(POINT_COUNT - 1);
export const axis = () => z.enum(['x', 'y']);

/** Whether no two of the keys are equal (compared as JSON). */
export function allDistinct(keys: readonly unknown[]): boolean {
  return new Set(keys.map((k) => JSON.stringify(k))).size === keys.length;
}

export const POINT_ONCE_MESSAGE = 'A point may be listed once.';
export const COORDINATE_ONCE_MESSAGE = 'A coordinate may be listed once.';

const sizeDirection = () => z.enum(['before', 'after']);

// Edit operations.

const operation = <N extends keyof typeof OPERATION_DESCRIPTIONS, S extends z.core.$ZodLooseShape>(name: N, shape: S) =>
  z.object({ op: z.literal(name), ...shape }).describe(OPERATION_DESCRIPTIONS[name]);

export const setChipParameterOperation = operation('setChipParameter', {
  field: z.enum(CHIP_PARAMETER_FIELDS),
  value: z.union([boundedNumber(), z.string()]),
});

export const setChipPointOperation = operation('setChipPoint', {
  table: z.enum(['primary', 'secondary']),
  point: pointIndex(),
  axis: axis(),
  value: z.number(),
});

export const editOperationSchema = z.discriminatedUnion('op', [
  operation('setPoint', { point: pointIndex(), axis: axis(), value: z.number() }),
  operation('setPoints', {
    points: z
      .array(z.object({ point: pointIndex(), x: z.number(), y: z.number() }))
      .min(1)
      .max(POINT_COUNT)
      .refine((list) => allDistinct(list.map((p) => p.point)), POINT_ONCE_MESSAGE),
  }),
  operation('setGeo', {
    field: z.enum(EDITABLE_GEOMETRY_KEYS),
    size: index(),
    value: z.union([boundedNumber(), z.string()]),
  }),
  operation('setForkOnAllSizes', {
    forkLength: boundedNumber(),
    offset: boundedNumber().optional(),
    forkTravel: boundedNumber().optional(),
  }),
  operation('addSize', { size: index(), direction: sizeDirection() }),
  operation('moveSize', { size: index(), direction: sizeDirection() }),
  operation('deleteSize', { size: index() }),
  operation('setInfo', {
    field: z.enum(['brand', 'modelYear', 'modelName', 'version', 'selectedSize']),
    value: z.union([z.string(), z.number()]),
  }),
  operation('setSolverInfo', {
    field: z.enum(SOLVER_SECTION_FIELDS),
    value: z.union([boundedNumber(), z.boolean(), z.string()]),
  }),
  operation('setDrivetrain', {
    field: z.enum(DRIVETRAIN_SECTION_FIELDS),
    value: z.union([boundedNumber(), z.array(z.number()), z.string(), z.null()]),
  }),
  operation('setChainLocked', { locked: z.boolean() }),
  operation('pickChainLinks', { links: z.int().positive() }),
  operation('addChip', { copyOf: index().optional() }),
  operation('deleteChip', { chip: index() }),
  setChipParameterOperation,
  setChipPointOperation,
]);

// The schema reads exactly what the store's operations take.
type Assignable<A extends B, B> = A;
export type CheckedEditOperation = Assignable<z.output<typeof editOperationSchema>, EditOperation>;

export const MAX_OPERATIONS = 50;

export const operationList = () => z.array(editOperationSchema).max(MAX_OPERATIONS);

export const readSections = () =>
  z
    .array(z.enum(READ_SECTIONS))
    .min(1)
    .max(READ_SECTIONS.length)
    .describe('The sections to read, in the order they are wanted.');

// References and evaluation pieces.

export const OPTIMISATION_TARGETS = ['leverage', 'antisquat', 'antirise', 'pedal_kickback'] as const;
export type OptimisationTarget = (typeof OPTIMISATION_TARGETS)[number];

export const referenceSchema = z
  .union([
    z.strictObject({ bike: bikeHandle().describe('Another open bike of the session to compare with.') }),
    z.strictObject({
      target: z.enum(OPTIMISATION_TARGETS).describe("One of the user's optimisation targets (app sessions only)."),
    }),
  ])
  .describe('What to compare with: another open bike, or one of the user\'s optimisation targets.');

export const MAX_REFERENCES = 4;

export const EVALUATION_CURVES = [
  'd_shockRaw',
  'd_wheel_path',
  'd_daq',
  'leverage_bump',
  'leverage_daq',
  'leverage_daq_shock',
  'antisquat',
  'antirise',
  'progression',
  'progression_s',
  'pedal_kickback',
  'chaingrowth',
  'chaingrowth_total',
  'axle_path',
  'leverage_ground',
  'leverage_static',
  'antisquat_ground',
  'antisquat_static',
  'antirise_ground',
  'antirise_static',
  'antisquat_geometry',
] as const;

export const BATCH_CANDIDATES = 64;
export const CHIP_BATCH_CANDIDATES = 16;

export const tableIndexes = (candidates: number) =>
  z
    .array(z.int().min(0).max(candidates - 1))
    .max(16)
    .describe('Indexes of the candidates whose leverage table to return.');

export const coordinate = () => z.object({ point: pointIndex(), axis: axis() });

// Fit.

export const FREE_POINT_MESSAGE = 'A free point needs `x`, `y` or both.';
export const LIMIT_BOUND_MESSAGE = 'A limit needs `min`, `max` or both.';
export const LIMIT_ORDER_MESSAGE = 'A limit needs `min` no greater than `max`.';
export const LINK_ONCE_MESSAGE = 'A link may be limited once.';

const box = () =>
  z.strictObject({
    min: z.number().min(-300).max(0).describe('How far below the point\'s coordinate it may go, -300 to 0 mm.'),
    max: z.number().min(0).max(300).describe('How far above the point\'s coordinate it may go, 0 to 300 mm.'),
  });

export const freePoints = () =>
  z
    .array(
      z
        .strictObject({ point: pointIndex(), x: box().optional(), y: box().optional() })
        .refine((p) => p.x !== undefined || p.y !== undefined, FREE_POINT_MESSAGE),
    )
    .min(1)
    .max(12)
    .refine((list) => allDistinct(list.map((p) => p.point)), POINT_ONCE_MESSAGE);

const spanBound = () => z.number().min(0).max(2000);

export const spanLimits = () =>
  z.strictObject({
    linkSpans: z
      .array(
        z
          .strictObject({ link: index(), min: spanBound().optional(), max: spanBound().optional() })
          .refine((l) => l.min !== undefined || l.max !== undefined, LIMIT_BOUND_MESSAGE)
          .refine((l) => l.min === undefined || l.max === undefined || l.min <= l.max, LIMIT_ORDER_MESSAGE),
      )
      .max(4)
      .refine((list) => allDistinct(list.map((l) => l.link)), LINK_ONCE_MESSAGE),
  });

export const LIBRARY_ONCE_MESSAGE = 'A library may be listed once.';
export const BIKE_ONCE_MESSAGE = 'A bike is listed more than once';

export const libraryName = () => z.enum(LIBRARY_NAMES);
