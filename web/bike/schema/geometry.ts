// Per-size frame and rider geometry: one list per row, one value per size.
import { z } from 'zod';
import { clamp } from '../numeric/geometry';
import { clampedText } from './fields';

type RowKind = 'input' | 'derived' | 'number';

interface RowSpec {
  key: (typeof GEOMETRY_ROWS)[number];
  kind: RowKind;
  def: number;
  stem: string;
  unit?: 'mm' | 'deg';
  min?: number;
  max?: number;
}

const LEN = { unit: 'mm' as const, min: -5000, max: 5000 };
const ANG = { unit: 'deg' as const, min: 10, max: 170 };

/** The numeric rows in record order (after `name`), without chainLinks and crankLength. */
const ROWS_BEFORE_CHAIN: RowSpec[] = [
  { key: 'reach', kind: 'input', def: 450, stem: 'Reach, horizontal from the BB to the top of the head tube.', ...LEN },
  { key: 'hta', kind: 'input', def: 64, stem: 'Head tube angle from horizontal.', ...ANG },
  { key: 'htl', kind: 'input', def: 100, stem: 'Head tube length.', ...LEN },
  { key: 'forkLength', kind: 'input', def: 561, stem: 'Fork length along the steering axis, axle to crown.', ...LEN },
  { key: 'offset', kind: 'input', def: 44, stem: 'Fork offset.', ...LEN },
  { key: 'lowerHeadset', kind: 'input', def: 3, stem: 'Lower headset stack.', ...LEN },
  { key: 'trail', kind: 'derived', def: 0, stem: 'Trail, from the front tire diameter, fork offset and head tube angle.' },
  { key: 'htt', kind: 'derived', def: 0, stem: 'Horizontal top tube, from reach, stack and the effective seat tube angle.' },
  { key: 'stack', kind: 'derived', def: 0, stem: 'Stack, vertical from the BB to the top of the head tube.' },
  { key: 'fc', kind: 'derived', def: 0, stem: 'Front center, horizontal from the BB to the front axle.' },
  { key: 'rc', kind: 'input', def: 430, stem: 'Rear center, horizontal from the BB to the rear axle at full extension.', ...LEN },
  { key: 'cs', kind: 'derived', def: 0, stem: 'Chainstay, straight from the BB to the rear axle.' },
  { key: 'wheelbase', kind: 'derived', def: 0, stem: 'Wheelbase, front center plus rear center.' },
  { key: 'sta_eff', kind: 'input', def: 77, stem: 'Effective seat tube angle from horizontal.', ...ANG },
  { key: 'sta_act', kind: 'input', def: 76, stem: 'Actual seat tube angle from horizontal.', ...ANG },
  { key: 'stl', kind: 'input', def: 440, stem: 'Seat tube length.', ...LEN },
  { key: 'nsh', kind: 'input', def: 755, stem: 'Nominal saddle height, from the BB along the effective seat tube angle.', ...LEN },
  {
    key: 'insertion',
    kind: 'input',
    def: 270,
    stem: 'Seatpost insertion, synced to CAD and in the spreadsheet export; nothing draws or computes from it.',
    ...LEN,
  },
  { key: 'bbDrop', kind: 'input', def: 15, stem: 'BB drop, how far the BB sits below the rear axle.', ...LEN },
  { key: 'bbHeight', kind: 'derived', def: 0, stem: 'BB height above the ground, from the rear tire diameter and BB drop.' },
  { key: 'bbOffset', kind: 'input', def: 0, stem: 'Horizontal offset of the BB from the coordinate origin.', ...LEN },
  { key: 'upperHeadset', kind: 'input', def: 5, stem: 'Upper headset stack.', ...LEN },
  { key: 'stemLength', kind: 'input', def: 40, stem: 'Stem length.', ...LEN },
  { key: 'stemSpacers', kind: 'input', def: 10, stem: 'Spacer stack under the stem.', ...LEN },
  { key: 'stemStack', kind: 'input', def: 20, stem: "Half the stem's clamp height.", ...LEN },
  { key: 'barHeight', kind: 'input', def: 25, stem: 'Bar rise.', ...LEN },
  {
    key: 'seatedFit',
    kind: 'derived',
    def: 0,
    stem: 'Seated fit, from the saddle on the effective seat tube line to the bar at the stem.',
  },
];

const ROWS_AFTER_CHAIN: RowSpec[] = [
  { key: 'riderHeight', kind: 'number', def: 1790, stem: 'Rider height in mm.' },
  { key: 'riderWeight', kind: 'number', def: 735, stem: 'Rider weight in N (newtons).' },
  { key: 'cogX', kind: 'number', def: 0, stem: "The rider's centre of gravity x in mm, copied by the app from point 18 (COG)." },
  { key: 'cogY', kind: 'number', def: 600, stem: "The rider's centre of gravity y in mm, copied by the app from point 18 (COG)." },
];

/** Every row of `Geometry` in record order. */
export const GEOMETRY_ROWS = [
  'name',
  'reach',
  'hta',
  'htl',
  'forkLength',
  'offset',
  'lowerHeadset',
  'trail',
  'htt',
  'stack',
  'fc',
  'rc',
  'cs',
  'wheelbase',
  'sta_eff',
  'sta_act',
  'stl',
  'nsh',
  'insertion',
  'bbDrop',
  'bbHeight',
  'bbOffset',
  'upperHeadset',
  'stemLength',
  'stemSpacers',
  'stemStack',
  'barHeight',
  'seatedFit',
  'chainLinks',
  'crankLength',
  'riderHeight',
  'riderWeight',
  'cogX',
  'cogY',
] as const;

export const MAX_CHAIN_LINKS = 392;
export const DEFAULT_CRANK_LENGTH = 170;

/** The nearest even link count in 0..392. */
export function evenChainLinks(value: number): number {
  return Math.min(MAX_CHAIN_LINKS, Math.max(0, 2 * Math.round(value / 2)));
}

/** A crank length: above 0 clamped to 100..200, else the default 170. */
export function crankLengthOf(value: number): number {
  return value > 0 ? clamp(value, 100, 200) : DEFAULT_CRANK_LENGTH;
}

function rowSchema(spec: RowSpec, clampInputs: boolean) {
  let cell: z.ZodType<number, number> = z.number();
  let description: string;
  if (spec.kind === 'input' && clampInputs) {
    const { min = 0, max = 0, unit = 'mm' } = spec;
    cell = z.number().transform((v) => clamp(v, min, max));
    description = clampedText(spec.stem, min, max, unit);
  } else if (spec.kind === 'input') {
    description = `${spec.stem} With the chip applied, in ${spec.unit ?? 'mm'}.`;
  } else if (spec.kind === 'derived') {
    description = `${spec.stem} Computed by the app, in mm.`;
  } else {
    description = spec.stem;
  }
  return z
    .array(cell)
    .min(1)
    .default(() => [spec.def])
    .describe(description);
}

function geometryShape(clampInputs: boolean) {
  const shape: Record<string, z.ZodType> = {
    name: z
      .array(z.string())
      .default(() => ['Size 0'])
      .describe('Size name.'),
  };
  for (const spec of ROWS_BEFORE_CHAIN) shape[spec.key] = rowSchema(spec, clampInputs);
  shape.chainLinks = z
    .array(z.number().transform(evenChainLinks))
    .min(1)
    .default(() => [0])
    .describe(
      'Chain length in links, 0 to 392, rounded to an even count. Counts are used only while drivetrainInfo.chainLocked is 1, and unlocking zeroes them; 0 runs the recommended chain.',
    );
  shape.crankLength = z
    .array(z.number().transform(crankLengthOf))
    .min(1)
    .default(() => [DEFAULT_CRANK_LENGTH])
    .describe('Crank length, spindle to pedal axle. 100 to 200 mm, clamped. 0 or less takes the default of 170 mm.');
  for (const spec of ROWS_AFTER_CHAIN) shape[spec.key] = rowSchema(spec, clampInputs);
  return shape;
}

export type GeometryRowKey = Exclude<(typeof GEOMETRY_ROWS)[number], 'name'>;

export type Geometry = { name: string[] } & Record<GeometryRowKey, number[]>;

/** Fits every row to the length of `reach`. */
function fitRows(g: Record<string, unknown[]>): Geometry {
  const n = g.reach!.length;
  const out: Record<string, unknown[]> = {};
  for (const key of GEOMETRY_ROWS) {
    const row = g[key]!;
    if (row.length === n) out[key] = [...row];
    else if (key === 'name') out[key] = Array.from({ length: n }, (_, i) => `Size ${i}`);
    else out[key] = Array.from({ length: n }, (_, i) => row[i] ?? row[0] ?? 0);
  }
  return out as Geometry;
}

function geometrySchemaOf(clampInputs: boolean) {
  return z
    .object(geometryShape(clampInputs))
    .transform((g) => fitRows(g as Record<string, unknown[]>));
}

export const geometrySchema = geometrySchemaOf(true).describe(
  'Frame and rider geometry: each row holds one value per size, in size order.',
);

/** The geometry rows of a chip solution: the input rows are plain numbers, unclamped. */
export const chipGeometrySchema = geometrySchemaOf(false);

/** The number of sizes of a geometry. */
export function sizeCount(geometry: Pick<Geometry, 'reach'>): number {
  return geometry.reach.length;
}

/** Every row's value at one size; the `name` row (not a number) reads as 0. */
export function geometryAtSize(geometry: Geometry, size: number): Record<(typeof GEOMETRY_ROWS)[number], number> {
  const out: Record<string, number> = {};
  for (const key of GEOMETRY_ROWS) {
    const row = (geometry as Record<string, unknown[] | undefined>)[key];
    const value = row?.[size];
    if (value === undefined) throw new Error(`Missing value for ${key} at size ${size}`);
    out[key] = typeof value === 'number' ? value : 0;
  }
  return out as Record<(typeof GEOMETRY_ROWS)[number], number>;
}
