// Searching, filtering and ordering saved-bike listings: the bike picker, the
// CAD link, the data-logger's travel sources and the assistant all find a
// saved bike through these.
import type { BikeInfo } from '../stored/storedBike';

export type BikeListing = Pick<BikeInfo, 'id' | 'brand' | 'modelYear' | 'modelName' | 'version' | 'dateUpdated'>;

function globToRegExp(pattern: string): RegExp {
  const body = [...pattern].map((c) => (c === '*' ? '.*' : c === '?' ? '.' : c.replace(/[\\^$.+()[\]{}|/-]/g, '\\$&'))).join('');
  return new RegExp(`^${body}$`, 's');
}

function searchText(l: Pick<BikeListing, 'brand' | 'modelYear' | 'modelName' | 'version'>): string {
  return `${l.brand} ${l.modelYear} ${l.modelName} ${l.version}`.toLowerCase();
}

/**
 * Listings matching every blank-separated term of the query anywhere in
 * "brand year name version", case-insensitively: "*" stands for any run of
 * characters, "?" for one; every other character matches itself.
 */
export function searchBikes<T extends Pick<BikeListing, 'brand' | 'modelYear' | 'modelName' | 'version'>>(
  listings: readonly T[],
  query: string,
): T[] {
  const terms = query.toLowerCase().split(/\s+/).filter(Boolean).map((t) => globToRegExp(`*${t}*`));
  if (terms.length === 0) return [...listings];
  return listings.filter((l) => {
    const text = searchText(l);
    return terms.every((t) => t.test(text));
  });
}

export interface BikeFilter {
  brand?: string;
  year?: string;
  name?: string;
  version?: string;
}

/** Listings whose brand, year, name and version equal the given ones, case-insensitively; empty criteria are ignored. */
export function filterBikes<T extends Pick<BikeListing, 'brand' | 'modelYear' | 'modelName' | 'version'>>(
  listings: readonly T[],
  filter: BikeFilter,
): T[] {
  type Key = 'brand' | 'modelYear' | 'modelName' | 'version';
  const checks: [Key, string][] = [];
  const add = (key: Key, value: string | undefined) => {
    if (value) checks.push([key, value.toLowerCase()]);
  };
  add('brand', filter.brand);
  add('modelYear', filter.year);
  add('modelName', filter.name);
  add('version', filter.version);
  return listings.filter((l) => checks.every(([key, value]) => String(l[key]).toLowerCase() === value));
}

const natural = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** By name (brand, model name, year, version; digit runs as numbers, case and accents ignored), or newest first. */
export function orderBikes<T extends BikeListing>(listings: readonly T[], byName: boolean): T[] {
  const list = [...listings];
  if (!byName) return list.sort((a, b) => b.dateUpdated.getTime() - a.dateUpdated.getTime());
  const keys = ['brand', 'modelName', 'modelYear', 'version'] as const;
  return list.sort((a, b) => {
    for (const k of keys) {
      const order = natural.compare(String(a[k]), String(b[k]));
      if (order !== 0) return order;
    }
    return 0;
  });
}
