// Searching and ordering saved-bike listings for the bike picker.
import type { BikeInfo } from '@/bike/stored';

export type BikeListing = Pick<BikeInfo, 'id' | 'brand' | 'modelYear' | 'modelName' | 'version' | 'dateUpdated'>;

function globToRegExp(pattern: string): RegExp {
  const body = [...pattern].map((c) => (c === '*' ? '.*' : c === '?' ? '.' : c.replace(/[\\^$.+()[\]{}|/-]/g, '\\$&'))).join('');
  return new RegExp(`^${body}$`, 's');
}

/** Listings matching every blank-separated term anywhere in "brand year name version" ("*" any run, "?" one character). */
export function searchBikes<T extends BikeListing>(listings: readonly T[], query: string): T[] {
  const terms = query.toLowerCase().split(/\s+/).filter(Boolean).map((t) => globToRegExp(`*${t}*`));
  return listings.filter((l) => {
    const text = `${l.brand} ${l.modelYear} ${l.modelName} ${l.version}`.toLowerCase();
    return terms.every((t) => t.test(text));
  });
}

const natural = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** By name (brand, model name, year, version), or newest first. */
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
