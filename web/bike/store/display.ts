// The display record of an open bike: its handle in the page, its colour and
// its line width. It is not part of the bike and not part of its history.
import { randomBytes, randomId } from '@/shared';

/** The bike colours, in three groups of six; their count is also the limit of open bikes. */
export const PALETTE: readonly string[] = [
  '#a80cba', '#025af3', '#0a781a', '#fcd305', '#e7770f', '#cd0e0e',
  '#9d48a6', '#4973bd', '#43a051', '#f7df64', '#e8984d', '#b64141',
  '#ca8cd1', '#98aed4', '#95d29e', '#f4e8b0', '#e3b386', '#e18282',
];

/** The first colour when the page runs embedded in the CAD service. */
export const EMBEDDED_FIRST_COLOR = '#1651b0';

export const MAX_OPEN_BIKES = PALETTE.length;

export interface BikeDisplay {
  uid: string;
  color: string;
  lineWidth: number;
}

export interface PaletteTheme {
  dark: boolean;
  embedded: boolean;
}

/** The palette in the theme's order: the dark theme starts with the second group, then the third, then the first. */
export function paletteFor({ dark, embedded }: PaletteTheme): string[] {
  const colors = [...PALETTE];
  if (embedded) colors[0] = EMBEDDED_FIRST_COLOR;
  return dark ? [...colors.slice(6), ...colors.slice(0, 6)] : colors;
}

/** Eight random characters from digits, letters, "_" and "-". */
export function randomDisplayUid(): string {
  return randomId(8);
}

/** The first colour of the theme's palette that no open bike uses, else a random palette colour. */
export function freshColor(used: Iterable<string>, theme: PaletteTheme): string {
  const taken = new Set(used);
  const colors = paletteFor(theme);
  const free = colors.find((c) => !taken.has(c));
  if (free !== undefined) return free;
  return colors[randomBytes(1)[0]! % colors.length]!;
}

function isColor(value: unknown): value is string {
  return typeof value === 'string' && (PALETTE.includes(value) || value === EMBEDDED_FIRST_COLOR);
}

/**
 * A given display record when it reads as one (a uid of at least one
 * character; the colour kept when it is a palette colour, else `colour()`;
 * line width 1 when absent), else null.
 */
export function readBikeDisplay(value: unknown, colour: () => string): BikeDisplay | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.uid !== 'string' || v.uid.length === 0) return null;
  let lineWidth = 1;
  if (v.lineWidth !== undefined) {
    if (typeof v.lineWidth !== 'number' || !Number.isFinite(v.lineWidth)) return null;
    lineWidth = v.lineWidth;
  }
  return { uid: v.uid, color: isColor(v.color) ? v.color : colour(), lineWidth };
}
