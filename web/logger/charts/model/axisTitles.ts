// Axis titles of the dashboard charts, from the channels a chart shows.
import { channelInfo } from '../../dashboards/model';
import type { AxisKind } from '../../session';

const UNIT_WORDS: Readonly<Record<string, string>> = {
  mm: 'Travel',
  'mm/s': 'Velocity',
  g: 'Acceleration',
  'rad/s': 'Angular rate',
  'km/h': 'Speed',
  deg: 'Position',
  counts: 'Sensor',
  s: 'Time',
};

export function xAxisTitle(axis: AxisKind): string {
  return axis === 'distance' ? 'Distance (m)' : 'Time (s)';
}

export function channelTitle(key: string): string {
  const info = channelInfo(key);
  if (!info) return key;
  return info.unit ? `${info.label} (${info.unit})` : info.label;
}

/** Distinct units of the keys, in order of first appearance. */
export function unitsOf(keys: readonly string[]): string[] {
  return [...new Set(keys.map((k) => channelInfo(k)?.unit ?? ''))];
}

export function valueAxisTitle(keys: readonly string[]): string {
  if (keys.length === 0) return '';
  if (keys.length === 1) return channelTitle(keys[0]!);
  const units = unitsOf(keys);
  if (units.length === 1) return `${UNIT_WORDS[units[0]!] ?? 'Value'} (${units[0]})`;
  return keys.map(channelTitle).join(' · ');
}

/** Histogram x title: as the value title for one unit, "Value" for mixed units. */
export function histogramAxisTitle(keys: readonly string[]): string {
  return unitsOf(keys).length > 1 ? 'Value' : valueAxisTitle(keys);
}
