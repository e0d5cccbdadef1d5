// Cassette presets.
import data from './data/cassettes.json';
import { clamp } from '../numeric/geometry';

export type CassetteGroup = 'twelveSpeed' | 'downhill';

export interface CassettePreset {
  id: string;
  label: string;
  /** Teeth, largest first. */
  cogs: number[];
  group: CassetteGroup;
}

export const CASSETTE_PRESETS: readonly CassettePreset[] = data.presets as CassettePreset[];

/** The preset ids in catalogue order. */
export const CASSETTE_PRESET_IDS: readonly string[] = CASSETTE_PRESETS.map((p) => p.id);

export const MIN_COG_TEETH = 8;
export const MAX_COG_TEETH = 100;
/**
 * The most cogs a cassette may have: far more than any real one, few enough
 * that the solver's per-cog work stays small. The solver refuses more too.
 */
export const MAX_COGS = 40;
export const TOO_MANY_COGS_MESSAGE = `A cassette has at most ${MAX_COGS} cogs`;

export function cassettePreset(id: string): CassettePreset | undefined {
  return CASSETTE_PRESETS.find((p) => p.id === id);
}

/** A fresh copy of the default cassette's cogs. */
export function defaultCassette(): number[] {
  return [...cassettePreset(data.defaultPreset)!.cogs];
}

/** A tooth count rounded (halves upward) and clamped to 8..100. */
export function cogTeeth(value: number): number {
  return clamp(Math.round(value), MIN_COG_TEETH, MAX_COG_TEETH);
}

/** Every cog rounded and clamped, sorted largest first; an empty cassette is refused. */
export function normalizeCassette(cogs: readonly number[]): number[] {
  if (cogs.length === 0) throw new Error('A cassette has at least one cog');
  return cogs.map(cogTeeth).sort((a, b) => b - a);
}

/** "<smallest>-<largest>", or an empty text for no cogs. */
export function cassetteRange(cogs: readonly number[]): string {
  if (cogs.length === 0) return '';
  // A reduce, not a spread: a list of many thousand cogs must not overflow the stack.
  const smallest = cogs.reduce((a, b) => Math.min(a, b));
  const largest = cogs.reduce((a, b) => Math.max(a, b));
  return `${smallest}-${largest}`;
}

/** The id of the preset with the same cogs (after sorting largest first), or null. */
export function cassettePresetOf(cogs: readonly number[]): string | null {
  const sorted = [...cogs].sort((a, b) => b - a);
  const match = CASSETTE_PRESETS.find(
    (p) => p.cogs.length === sorted.length && p.cogs.every((c, i) => c === sorted[i]),
  );
  return match ? match.id : null;
}

/**
 * Cogs typed as text: pieces split at blanks and commas; null without pieces,
 * the default cassette when no piece reads as a number.
 */
export function parseCassetteText(text: string): number[] | null {
  const pieces = text.split(/[\s,]+/).filter((p) => p.length > 0);
  if (pieces.length === 0) return null;
  const numbers = pieces.map(Number).filter((n) => Number.isFinite(n));
  if (numbers.length === 0) return defaultCassette();
  return normalizeCassette(numbers);
}
