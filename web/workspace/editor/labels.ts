// Tab labels and tooltips of the open bikes. Labels are made unique across
// the open bikes: a shared name and version gets the model year, then the
// brand, and bikes identical in all four are numbered in tab order.

export interface LabelSource {
  brand: string;
  modelYear: string;
  modelName: string;
  version: string;
}

export interface TabLabel {
  name: string;
  version: string;
}

const key = (text: string): string => text.trim().toLowerCase();

/** "'" and the last two digits of a four-digit year, else "'" and the text. */
export function yearSuffix(year: string): string {
  const y = year.trim();
  return /^\d{4}$/.test(y) ? `'${y.slice(2)}` : `'${y}`;
}

function groupBy<T>(items: readonly T[], keyOf: (item: T) => string): T[][] {
  const groups = new Map<string, T[]>();
  for (const item of items) {
    const k = keyOf(item);
    const group = groups.get(k);
    if (group) group.push(item);
    else groups.set(k, [item]);
  }
  return [...groups.values()];
}

/** One label per bike, in the order given (the tab order). */
export function bikeLabels(bikes: readonly LabelSource[]): TabLabel[] {
  const entries = bikes.map((bike, index) => {
    const name = bike.modelName.trim() || 'Untitled';
    return { bike, index, base: name, name, version: bike.version.trim() };
  });
  for (const group of groupBy(entries, (e) => `${key(e.base)}\u0000${key(e.version)}`)) {
    const years = groupBy(group, (e) => key(e.bike.modelYear));
    for (const sameYear of years) {
      const brands = groupBy(sameYear, (e) => key(e.bike.brand));
      for (const e of sameYear) {
        const brand = e.bike.brand.trim();
        let name = e.base;
        if (brands.length > 1 && brand) name = `${brand} ${name}`;
        if (years.length > 1) name = `${name} ${yearSuffix(e.bike.modelYear)}`;
        e.name = name;
      }
      for (const identical of brands) {
        identical.forEach((e, n) => {
          if (n === 0) return;
          e.version = e.version ? `${e.version} (${n + 1})` : `(${n + 1})`;
        });
      }
    }
  }
  return entries.map(({ name, version }) => ({ name, version }));
}

/** The name, a space and the version, or the name alone. */
export function fullLabel(label: TabLabel): string {
  return label.version ? `${label.name} ${label.version}` : label.name;
}

export const TOOLTIP_LINE_LIMIT = 60;
export const UNSAVED_TEXT = 'Unsaved changes';

/**
 * Brand, name and year, then the version and the unsaved mark, joined by
 * " · "; past 60 characters, three lines: brand and year, name and version,
 * the unsaved mark.
 */
export function bikeTooltip(bike: LabelSource, unsaved: boolean): string {
  const brand = bike.brand.trim();
  const year = bike.modelYear.trim();
  const name = bike.modelName.trim();
  const version = bike.version.trim();
  const unsavedText = unsaved ? UNSAVED_TEXT : '';
  const joined = (parts: string[], by: string) => parts.filter((p) => p.length > 0).join(by);
  const line = joined([joined([brand, name, year], ' '), version, unsavedText], ' · ');
  if (line.length <= TOOLTIP_LINE_LIMIT) return line;
  return joined([joined([brand, year], ' '), joined([name, version], ' · '), unsavedText], '\n');
}
