// The processing-settings form: its number fields in order with their labels
// and tips, and how typed text is read.
import { daqSettingsFields, type DaqSettings } from '@/cloud';

type NumberKey = {
  [K in keyof DaqSettings]: DaqSettings[K] extends number ? K : never;
}[keyof DaqSettings];

export type SettingsGroup = 'travel' | 'advanced';

export interface NumberField {
  key: NumberKey;
  label: string;
  unit?: string;
  group: SettingsGroup;
  tip?: string;
}

export const RELOAD_TIP = 'Applied as a recording loads, so load it again after changing this.';
export const SHOCK_TRAVEL_TIP =
  'The shock stroke, used for live shock sag. Loading a bike for the rear leverage sets it, and fork travel, from that bike.';
export const SPEED_SPLIT_TIP =
  'The shaft speed that separates low-speed from high-speed damping. Velocity histograms mark it, and the summary splits each end into low and high-speed compression and rebound at it.';
export const BRAKE_THRESHOLD_TIP =
  'A brake sensor reading below this counts as applied. A released brake reads near the top of the range (about 4000 counts on the 12-bit logger) and drops close to 0 when the lever is pulled.';
export const FRONT_BRAKE_TIP =
  'Which of the logger’s brake inputs the front brake is wired to. The rear brake is the other one.';
export const INVERT_TIP = 'Invert when a higher sensor count means less travel.';
export const INVALID_VALUE_TEXT = 'Enter a valid value';

/** The number fields, in the order the form shows them. */
export const NUMBER_FIELDS: readonly NumberField[] = [
  { key: 'sampleRate', label: 'Sample rate', unit: 'Hz', group: 'advanced', tip: RELOAD_TIP },
  { key: 'adcBits', label: 'ADC bits', group: 'advanced', tip: RELOAD_TIP },
  { key: 'frontSensorTravel', label: 'Front sensor travel', unit: 'mm', group: 'travel' },
  { key: 'rearSensorTravel', label: 'Rear sensor travel', unit: 'mm', group: 'travel' },
  { key: 'forkTravel', label: 'Fork travel', unit: 'mm', group: 'travel' },
  { key: 'shockTravel', label: 'Shock travel', unit: 'mm', group: 'travel', tip: SHOCK_TRAVEL_TIP },
  { key: 'filterCutoffHz', label: 'Filter cutoff', unit: 'Hz', group: 'advanced' },
  { key: 'strokeThresh', label: 'Stroke threshold', unit: 'mm/s', group: 'advanced' },
  { key: 'minStrokeMm', label: 'Min stroke', unit: 'mm', group: 'advanced' },
  { key: 'minIdleMs', label: 'Stroke idle time', unit: 'ms', group: 'advanced' },
  { key: 'bottomOutPct', label: 'Bottom-out threshold', unit: '%', group: 'advanced' },
  { key: 'speedZoneSplit', label: 'Speed split', unit: 'mm/s', group: 'advanced', tip: SPEED_SPLIT_TIP },
  { key: 'brakeThreshold', label: 'Brake threshold', group: 'advanced', tip: BRAKE_THRESHOLD_TIP },
];

export const fieldLabel = (field: NumberField): string => (field.unit ? `${field.label} (${field.unit})` : field.label);

const DECIMAL = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

/** A plain decimal number (optional sign and exponent, blanks around ignored), or null. */
export function readDecimal(text: string): number | null {
  const trimmed = text.trim();
  return DECIMAL.test(trimmed) ? Number(trimmed) : null;
}

/** The typed value of a field when it passes that field's own rule, else null. */
export function readFieldValue(key: NumberKey, text: string): number | null {
  const value = readDecimal(text);
  if (value === null) return null;
  const read = daqSettingsFields[key].safeParse(value);
  return read.success ? (read.data as number) : null;
}

/** "Run Offset": a decimal number of seconds with an optional trailing "s", or null. */
export function readOffsetText(text: string): number | null {
  const match = /^(.*?)\s*s?$/i.exec(text.trim());
  return match ? readDecimal(match[1]!) : null;
}

/** The offset as the field shows it. */
export function offsetText(seconds: number): string {
  const shown = Number(seconds.toFixed(3));
  return `${(shown === 0 ? 0 : shown).toFixed(3)} s`;
}
