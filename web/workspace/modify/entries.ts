// What the "Modify" tab does with typed text: component changes read by the
// chip schema's own field readers, point offsets kept to two decimals, and
// base geometry values read by the geometry row's rule.
import { roundTo } from '@/bike/numeric';
import { chipConfigFields, type ChipConfig, type GeometryRowKey, type OffsetTable } from '@/bike/schema';
import { geometryRule, numberRule, textRule, typedNumber, type FieldRead } from '@/workspace/tabs/fieldRules';

export type ComponentField = Exclude<keyof typeof chipConfigFields, 'name' | 'primary' | 'secondary'>;

export interface ComponentFieldSpec {
  field: ComponentField;
  label: string;
}

/** The component changes in their two columns. */
export const COMPONENT_COLUMNS: readonly (readonly ComponentFieldSpec[])[] = [
  [
    { field: 'forkLength', label: 'Fork Length Change' },
    { field: 'offset', label: 'Fork Offset Change' },
    { field: 'shockLength', label: 'Shock Length Change' },
    { field: 'shockStroke', label: 'Shock Stroke Change' },
    { field: 'rearWheel', label: 'Rear Tire Diameter' },
    { field: 'frontWheel', label: 'Front Tire Diameter' },
  ],
  [
    { field: 'stemSpacers', label: 'Stem Spacer Change' },
    { field: 'stemLength', label: 'Stem Length Change' },
    { field: 'barHeight', label: 'Bar Height Change' },
    { field: 'lowerHeadset', label: 'Lower Headset' },
    { field: 'hta', label: 'Head Angle Change' },
    { field: 'reach', label: 'Reach Adjust' },
  ],
];

/** A component change: arithmetic allowed, clamped or rounded as the chip schema stores it. */
export const componentRule = (field: ComponentField): FieldRead<number> => numberRule(chipConfigFields[field]);

/** The chip's name, trimmed and cut as the chip schema stores it. */
export const chipNameRule: FieldRead<string> = textRule(chipConfigFields.name);

export type OffsetEntry = { kind: 'invalid' } | { kind: 'unchanged' } | { kind: 'store'; value: number };

/** A typed point offset against the stored one: two decimals; unparsable text stores nothing. */
export function readPointOffset(text: string, stored: number | undefined): OffsetEntry {
  const typed = typedNumber(text);
  if (typed === null) return { kind: 'invalid' };
  const value = roundTo(typed, 2);
  return value === stored ? { kind: 'unchanged' } : { kind: 'store', value };
}

export interface ChipPointSetter {
  setChipPoint(value: number, table: OffsetTable, point: number, axis: 0 | 1): void;
}

/**
 * Stores a typed offset of one cell of the selected chip. Answers whether the
 * table must show the stored values again (nothing was stored).
 */
export function commitPointOffset(
  store: ChipPointSetter,
  chip: Pick<ChipConfig, 'primary' | 'secondary'>,
  cell: { table: OffsetTable; point: number; axis: 0 | 1 },
  text: string,
): boolean {
  const entry = readPointOffset(text, chip[cell.table][cell.point]?.[cell.axis]);
  if (entry.kind !== 'store') return true;
  store.setChipPoint(entry.value, cell.table, cell.point, cell.axis);
  return false;
}

/**
 * A typed base geometry value: null when it is not a number; the row's rule
 * reading where it accepts the number, else the number as typed (the store's
 * setter keeps its own bounds).
 */
export function readBaseGeometry(row: GeometryRowKey, text: string): number | null {
  const typed = typedNumber(text);
  if (typed === null) return null;
  const read = geometryRule(row)(text);
  return read.ok ? read.value : typed;
}

/** The configuration dialog's width: two 9rem columns a size beside the inputs. */
export const modifyDialogWidth = (sizes: number): string => `${sizes * 2 * 9 + 49.5}rem`;

/** A chip's name as the list shows it: chip 0 is the bike itself. */
export const chipListName = (name: string, index: number): string => (index === 0 ? 'Default' : name);

/** A dragged order with chip 0 put back first. */
export function chipOrderWithDefaultFirst(order: readonly number[]): number[] {
  return [0, ...order.filter((i) => i !== 0)];
}
