// Pivora save files for tests, written through the import's own permutation
// run in reverse.
import { PIVORA_BIT_PERMUTATION, inversePermutation, permuteWords } from '../permutation';

export interface ScrambleOptions {
  /** Append a trailing group that starts with this byte (after unscrambling). */
  lastGroup?: [number, number, number, number];
  table?: readonly number[];
  header?: string;
}

/** The scrambled bytes of a decoded text (padded with blanks to whole words). */
export function scrambleBytes(decoded: string, options: ScrambleOptions = {}): Uint8Array {
  const padded = decoded + ' '.repeat((4 - (decoded.length % 4)) % 4);
  const extra = options.lastGroup ?? [];
  const bytes = new Uint8Array(padded.length + extra.length);
  for (let i = 0; i < padded.length; i++) bytes[i] = padded.charCodeAt(i) & 0xff;
  bytes.set(extra, padded.length);
  permuteWords(bytes, inversePermutation(options.table ?? PIVORA_BIT_PERMUTATION));
  return bytes;
}

export function toHex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join('');
}

/** A whole Pivora file: header, version line and the payload in lines of 64 digits. */
export function pivoraFile(decoded: string, options: ScrambleOptions = {}): string {
  return pivoraFileFromHex(toHex(scrambleBytes(decoded, options)), options.header);
}

export function pivoraFileFromHex(hex: string, header = 'LINKAGE DATA FILE'): string {
  const lines = hex.match(/.{1,64}/g) ?? [];
  return [header, 'Version 7', ...lines].join('\r\n') + '\r\n';
}

/** Point coordinates; a text is written as it stands. */
export type PointRows = Record<string, [number | string, number | string]>;

/** A four-bar bike as Pivora writes it, with its BB at (1000, 300). */
export const FOUR_BAR_POINTS: PointRows = {
  BB: [1000, 300],
  RW: [565, 310],
  FW: [1800, 330],
  SHK1: [1200, 530],
  SHK2: [980, 600],
  L1FR: [960, 360],
  SWL1: [585, 320],
  L1L2: [880, 630],
  FRL2: [970, 620],
  HTTP: [1450, 920],
};

export const FOUR_BAR_SETTINGS: [string, string][] = [
  ['BB attach', '0'],
  ['Shock attach 1', '0'],
  ['Shock attach 2', '3'],
  ['shock data', 'PUSH STROKE:65'],
  ['Fork travel', '160'],
  ['Cogs', '32'],
  ['chain', '0 0'],
  ['Head Angle', '64'],
  ['Head tube length', '110'],
  ['Fork Offset at Axle', '44'],
  ['Fork axle to crown', '561'],
  ['Rear wheel diameter', '29'],
  ['Front wheel diameter', '29'],
];

export interface DocumentShape {
  name?: string;
  type?: string;
  points?: PointRows;
  /** Settings in file order; a null value drops that key. */
  settings?: [string, string | null][];
  /** The "number of points" value; the point count unless given. */
  count?: string | null;
  extraLines?: string[];
}

/** The decoded text of a Pivora document. */
export function pivoraDocumentText(shape: DocumentShape = {}): string {
  const points = shape.points ?? FOUR_BAR_POINTS;
  const settings = new Map<string, string | null>(FOUR_BAR_SETTINGS);
  for (const [key, value] of shape.settings ?? []) {
    settings.delete(key);
    settings.set(key, value);
  }
  const lines = [shape.name ?? 'Test Bike', 'Version 7.2', shape.type ?? 'FourBar'];
  const count = shape.count === undefined ? String(Object.keys(points).length) : shape.count;
  if (count !== null) lines.push(`${count};number of points`);
  for (const [code, [x, y]] of Object.entries(points)) lines.push(`${code} "${code} label" ${x} ${y}`);
  for (const [key, value] of settings) if (value !== null) lines.push(`${value};${key}`);
  for (const line of shape.extraLines ?? []) lines.push(line);
  return lines.join('\r');
}
