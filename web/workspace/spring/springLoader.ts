// The spring loader's lists: the latest listing of each spring identity, the
// brand / length / stroke facets, the labels and their order, and the search
// over labels (each typed word starts one of the label's words, case and
// accents ignored).
import type { SpringListing } from '@/bike/spring';

export interface SpringFacets {
  brand: string | null;
  length: number | null;
  stroke: number | null;
}

export const NO_FACETS: SpringFacets = { brand: null, length: null, stroke: null };
export const MAX_SUGGESTIONS = 6;

type Identity = Pick<SpringListing, 'brand' | 'modelName' | 'modelYear' | 'shockLength' | 'shockStroke'>;

export function identityKey(s: Identity): string {
  return JSON.stringify([s.brand, s.modelName, String(s.modelYear), s.shockLength, s.shockStroke]);
}

/** The listing updated last of each identity, with the number of listings that identity has. */
export function latestPerIdentity(listings: readonly SpringListing[]): { listing: SpringListing; copies: number }[] {
  const byKey = new Map<string, { listing: SpringListing; copies: number }>();
  for (const l of listings) {
    const key = identityKey(l);
    const seen = byKey.get(key);
    if (!seen) byKey.set(key, { listing: l, copies: 1 });
    else {
      seen.copies++;
      if (l.dateUpdated.getTime() > seen.listing.dateUpdated.getTime()) seen.listing = l;
    }
  }
  return [...byKey.values()];
}

function matches(s: SpringListing, f: SpringFacets, skip?: keyof SpringFacets): boolean {
  return (
    (skip === 'brand' || f.brand === null || s.brand === f.brand) &&
    (skip === 'length' || f.length === null || s.shockLength === f.length) &&
    (skip === 'stroke' || f.stroke === null || s.shockStroke === f.stroke)
  );
}

/** The springs the chosen facets leave; a combination that matches nothing is ignored. */
export function filterSprings(springs: readonly SpringListing[], f: SpringFacets, skip?: keyof SpringFacets): SpringListing[] {
  const left = springs.filter((s) => matches(s, f, skip));
  return left.length > 0 ? left : [...springs];
}

const natural = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** Each facet's options: the values present among the springs that match the other chosen facets. */
export function facetOptions(springs: readonly SpringListing[], f: SpringFacets): {
  brand: string[];
  length: number[];
  stroke: number[];
} {
  const uniq = <T>(list: T[]) => [...new Set(list)];
  return {
    brand: uniq(filterSprings(springs, f, 'brand').map((s) => s.brand)).sort(natural.compare),
    length: uniq(filterSprings(springs, f, 'length').map((s) => s.shockLength)).sort((a, b) => a - b),
    stroke: uniq(filterSprings(springs, f, 'stroke').map((s) => s.shockStroke)).sort((a, b) => a - b),
  };
}

/** A spring's label under the chosen facets. */
export function springLabel(s: SpringListing, f: SpringFacets): string {
  const words = [f.brand === null ? s.brand : '', s.modelName, String(s.modelYear)].filter((w) => w.trim() !== '');
  let size: string;
  if (f.length !== null && f.stroke !== null) size = '';
  else if (f.length !== null) size = `${s.shockStroke}mm`;
  else if (f.stroke !== null) size = `${s.shockLength}mm`;
  else size = `${s.shockLength} × ${s.shockStroke}`;
  return size ? `${words.join(' ')} · ${size}` : words.join(' ');
}

export function compareSprings(a: SpringListing, b: SpringListing): number {
  return (
    natural.compare(a.brand, b.brand) ||
    natural.compare(a.modelName, b.modelName) ||
    natural.compare(String(a.modelYear), String(b.modelYear)) ||
    a.shockLength - b.shockLength ||
    a.shockStroke - b.shockStroke
  );
}

export interface SpringChoice {
  label: string;
  listing: SpringListing;
  copies: number;
}

/** The loader's choices: latest per identity, narrowed by the facets, labelled and sorted. */
export function springChoices(listings: readonly SpringListing[], f: SpringFacets): SpringChoice[] {
  const latest = latestPerIdentity(listings);
  const copies = new Map(latest.map((e) => [e.listing, e.copies]));
  return filterSprings(
    latest.map((e) => e.listing),
    f,
  )
    .sort(compareSprings)
    .map((listing) => ({ listing, copies: copies.get(listing) ?? 1, label: springLabel(listing, f) }));
}

const fold = (text: string): string =>
  text
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase();

const wordsOf = (text: string): string[] => fold(text).split(/[\s·×]+/u).filter(Boolean);

/** Whether each typed word starts one of the label's words (case and accents ignored). */
export function labelMatches(label: string, query: string): boolean {
  const typed = wordsOf(query);
  const words = wordsOf(label);
  return typed.every((t) => words.some((w) => w.startsWith(t)));
}

/** The suggestions of the search box: at most six, in list order. */
export function searchSprings(choices: readonly SpringChoice[], query: string): SpringChoice[] {
  return choices.filter((c) => labelMatches(c.label, query)).slice(0, MAX_SUGGESTIONS);
}
