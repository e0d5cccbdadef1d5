// Choices of the drivetrain section: the cassette list, the chain lengths
// around the recommended one, and custom cogs typed as text.
import { CASSETTE_PRESETS, cassettePresetOf, cassetteRange, parseCassetteText } from '@/bike/catalogues';
import { MAX_CHAIN_LINKS } from '@/bike/schema';

export interface ChainOption {
  links: number;
  label: string;
}

export const RECOMMENDED_SUFFIX = ' - Recommended';

/**
 * The even link counts within 8 of the recommended count (or of the stored
 * one when nothing is recommended), between 2 and 392, plus the stored count;
 * none without either.
 */
export function chainLinkOptions(recommended: number | null | undefined, stored: number): ChainOption[] {
  const r = recommended ?? (stored !== 0 ? stored : null);
  if (r === null) return [];
  const counts = new Set<number>();
  const from = Math.max(2, 2 * Math.round((r - 8) / 2));
  const to = Math.min(r + 8, MAX_CHAIN_LINKS);
  for (let c = from; c <= to; c += 2) counts.add(c);
  if (stored !== 0) counts.add(stored);
  return [...counts]
    .sort((a, b) => a - b)
    .map((links) => ({ links, label: links === recommended ? `${links}${RECOMMENDED_SUFFIX}` : String(links) }));
}

/** The option shown: the count the report runs, else the stored count, else the first option. */
export function shownChainOption(options: readonly ChainOption[], used: number | null | undefined, stored: number): number {
  for (const want of [used, stored]) {
    const at = options.findIndex((o) => o.links === want);
    if (at >= 0) return at;
  }
  return options.length > 0 ? 0 : -1;
}

export const CUSTOM_LABEL = 'Custom';

/**
 * The cassette list: the presets in catalogue order by label, then "Custom";
 * a chosen preset is shown by its cog range; the dividers over the two groups.
 */
export function cassetteChoices(): { labels: string[]; shown: string[]; dividers: { index: number; label: string }[] } {
  const labels = [...CASSETTE_PRESETS.map((p) => p.label), CUSTOM_LABEL];
  const shown = [...CASSETTE_PRESETS.map((p) => cassetteRange(p.cogs)), CUSTOM_LABEL];
  const dividers: { index: number; label: string }[] = [];
  const first12 = CASSETTE_PRESETS.findIndex((p) => p.group === 'twelveSpeed');
  const firstDh = CASSETTE_PRESETS.findIndex((p) => p.group === 'downhill');
  if (first12 >= 0) dividers.push({ index: first12, label: '12-speed' });
  if (firstDh >= 0) dividers.push({ index: firstDh, label: 'Downhill' });
  return { labels, shown, dividers };
}

/** The index of the chosen cassette in `cassetteChoices`: its preset, else "Custom". */
export function cassetteChoiceOf(cogs: readonly number[]): number {
  const id = cassettePresetOf(cogs);
  const at = id === null ? -1 : CASSETTE_PRESETS.findIndex((p) => p.id === id);
  return at >= 0 ? at : CASSETTE_PRESETS.length;
}

/** Custom cogs from text: null for empty text, else the cogs largest first. */
export const customCogs = (text: string): number[] | null => parseCassetteText(text);
