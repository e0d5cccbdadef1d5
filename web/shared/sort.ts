// Sorting in the user's locale and ordering by a list of ids.

/** The items whose ids are listed first, in the listed order, then the rest in their order. */
export function orderByIds<T>(items: readonly T[], ids: readonly string[], idOf: (item: T) => string): T[] {
  const byId = new Map<string, T>();
  for (const item of items) if (!byId.has(idOf(item))) byId.set(idOf(item), item);
  const picked = new Set<T>();
  const out: T[] = [];
  for (const id of ids) {
    const item = byId.get(id);
    if (item !== undefined && !picked.has(item)) {
      picked.add(item);
      out.push(item);
    }
  }
  for (const item of items) if (!picked.has(item)) out.push(item);
  return out;
}
