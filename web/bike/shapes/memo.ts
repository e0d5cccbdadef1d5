// A memo table of bounded size: when full, the oldest key goes first.

export const MEMO_LIMIT = 256;

export class BoundedMemo<V> {
  private readonly entries = new Map<string, V>();

  constructor(private readonly limit = MEMO_LIMIT) {}

  /** The value stored under key, made and stored first when absent. */
  get(key: string, make: () => V): V {
    const hit = this.entries.get(key);
    if (hit !== undefined || this.entries.has(key)) return hit as V;
    const value = make();
    if (this.entries.size >= this.limit) {
      const oldest = this.entries.keys().next();
      if (!oldest.done) this.entries.delete(oldest.value);
    }
    this.entries.set(key, value);
    return value;
  }

  get size(): number {
    return this.entries.size;
  }

  has(key: string): boolean {
    return this.entries.has(key);
  }
}

/** One memo table per record, dropped with the record. */
export function memoPerRecord<K extends object, V>(limit = MEMO_LIMIT): (record: K) => BoundedMemo<V> {
  const tables = new WeakMap<K, BoundedMemo<V>>();
  return (record) => {
    let table = tables.get(record);
    if (!table) {
      table = new BoundedMemo<V>(limit);
      tables.set(record, table);
    }
    return table;
  };
}
