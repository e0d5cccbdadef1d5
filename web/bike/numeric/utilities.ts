// Small common utilities shared by the page: record validation, storage that
// never throws, deep copy and comparison, path access and text helpers.
import { watch } from 'vue';
import { z } from 'zod';

/**
 * The value read by `schema`. On refusal the throwing form writes every issue
 * (its path and message) to the console and throws; the quiet form returns null.
 */
export function parseWithSchema<S extends z.ZodType>(value: unknown, schema: S, throwing?: true): z.output<S>;
export function parseWithSchema<S extends z.ZodType>(value: unknown, schema: S, throwing: false): z.output<S> | null;
export function parseWithSchema<S extends z.ZodType>(
  value: unknown,
  schema: S,
  throwing = true,
): z.output<S> | null {
  const result = schema.safeParse(value);
  if (result.success) return result.data;
  if (!throwing) return null;
  for (const issue of result.error.issues) {
    console.error(`${issue.path.map(String).join(', ')}: ${issue.message}`);
  }
  throw result.error;
}

export type StorageWriteResult = { ok: true } | { ok: false; error: string };

export interface StorageAccess {
  read(key: string): string | null;
  write(key: string, text: string): StorageWriteResult;
  remove(key: string): void;
}

function storageAccess(pick: () => Storage | undefined): StorageAccess {
  return {
    read(key) {
      try {
        return pick()?.getItem(key) ?? null;
      } catch {
        return null;
      }
    },
    write(key, text) {
      try {
        const storage = pick();
        if (!storage) return { ok: false, error: 'Storage is not available' };
        storage.setItem(key, text);
        return { ok: true };
      } catch (err) {
        return { ok: false, error: err instanceof Error ? err.message : String(err) };
      }
    },
    remove(key) {
      try {
        pick()?.removeItem(key);
      } catch {
        // ignored: removal is best effort
      }
    },
  };
}

/** Persistent browser storage. */
export const persistentStorage: StorageAccess = storageAccess(() => globalThis.localStorage);
/** Per-page (session) browser storage. */
export const pageStorage: StorageAccess = storageAccess(() => globalThis.sessionStorage);

/** The stored text under `key` parsed as JSON, or the fallback when absent or unreadable. */
export function readStoredJson<T>(key: string, fallback: T, storage: StorageAccess = persistentStorage): T {
  const text = storage.read(key);
  if (text === null) return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

/** Watches `object[field]` (a reactive object) and writes its JSON text under `key` on every change. */
export function persistField<T extends object, K extends keyof T>(
  object: T,
  field: K,
  key: string,
  storage: StorageAccess = persistentStorage,
): () => void {
  return watch(
    () => object[field],
    (value) => {
      storage.write(key, JSON.stringify(value));
    },
    { deep: true },
  );
}

/** Deep copy of lists, plain records, dates, regular expressions, sets and maps. */
export function deepCopy<T>(value: T): T {
  return copyInner(value, new Map()) as T;
}

function copyInner(value: unknown, seen: Map<object, unknown>): unknown {
  if (value === null || typeof value !== 'object') return value;
  const known = seen.get(value);
  if (known !== undefined) return known;
  if (value instanceof Date) return new Date(value.getTime());
  if (value instanceof RegExp) return new RegExp(value.source, value.flags);
  if (Array.isArray(value)) {
    const out: unknown[] = [];
    seen.set(value, out);
    for (const v of value) out.push(copyInner(v, seen));
    return out;
  }
  if (value instanceof Map) {
    const out = new Map();
    seen.set(value, out);
    for (const [k, v] of value) out.set(copyInner(k, seen), copyInner(v, seen));
    return out;
  }
  if (value instanceof Set) {
    const out = new Set();
    seen.set(value, out);
    for (const v of value) out.add(copyInner(v, seen));
    return out;
  }
  if (ArrayBuffer.isView(value) && !(value instanceof DataView)) {
    return (value as unknown as { slice(): unknown }).slice();
  }
  const out: Record<string, unknown> = {};
  seen.set(value, out);
  for (const key of Object.keys(value)) out[key] = copyInner((value as Record<string, unknown>)[key], seen);
  return out;
}

/**
 * Identical values, lists of equal length with deep-equal entries, or records
 * whose combined keys hold deep-equal values; a key missing on one side equals
 * only a missing (undefined) value on the other.
 */
export function deepEqual(a: unknown, b: unknown): boolean {
  if (Object.is(a, b) || a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    return a.every((v, i) => deepEqual(v, b[i]));
  }
  if (a instanceof Date || b instanceof Date) {
    return a instanceof Date && b instanceof Date && a.getTime() === b.getTime();
  }
  if (a instanceof Map || b instanceof Map) {
    if (!(a instanceof Map) || !(b instanceof Map) || a.size !== b.size) return false;
    for (const [k, v] of a) if (!b.has(k) || !deepEqual(v, b.get(k))) return false;
    return true;
  }
  if (a instanceof Set || b instanceof Set) {
    if (!(a instanceof Set) || !(b instanceof Set) || a.size !== b.size) return false;
    for (const v of a) if (!b.has(v)) return false;
    return true;
  }
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  const keys = new Set([...Object.keys(ra), ...Object.keys(rb)]);
  for (const key of keys) if (!deepEqual(ra[key], rb[key])) return false;
  return true;
}

/** The value at the path of keys, undefined when a member on the way is missing. */
export function getPath(object: unknown, path: readonly (string | number)[]): unknown {
  let cur: unknown = object;
  for (const key of path) {
    if (cur === null || typeof cur !== 'object') return undefined;
    cur = (cur as Record<string, unknown>)[key as string];
    if (cur === undefined) return undefined;
  }
  return cur;
}

/** Sets the last key in the object reached by the others; an empty path assigns all keys of value. */
export function setPath(object: unknown, path: readonly (string | number)[], value: unknown): void {
  if (object === null || typeof object !== 'object') throw new Error('Invalid object provided');
  if (path.length === 0) {
    if (value !== null && typeof value === 'object') Object.assign(object, value);
    return;
  }
  // Keys that reach an object's prototype are never followed or written.
  if (path.some((key) => key === '__proto__' || key === 'constructor' || key === 'prototype')) {
    throw new Error('Invalid object provided');
  }
  let cur = object as Record<string, unknown>;
  for (const key of path.slice(0, -1)) {
    const next = cur[key as string];
    if (next === null || typeof next !== 'object') throw new Error('Invalid object provided');
    cur = next as Record<string, unknown>;
  }
  cur[path[path.length - 1] as string] = value;
}

/** Removes the target's keys that the source lacks, then assigns the source's keys. */
export function replaceContents<T extends object>(target: T, source: T): T {
  const t = target as Record<string, unknown>;
  for (const key of Object.keys(t)) if (!(key in source)) delete t[key];
  Object.assign(t, source);
  return target;
}

/** The first n UTF-16 units of text, without a trailing first half of a surrogate pair. */
export function cutText(text: string, n: number): string {
  if (text.length <= n) return text;
  let cut = text.slice(0, Math.max(0, n));
  const last = cut.charCodeAt(cut.length - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
  return cut;
}

/** A record keyed "0", "1", ... by index. */
export function listToKeyed<T>(list: readonly T[]): Record<string, T> {
  const out: Record<string, T> = {};
  list.forEach((v, i) => {
    out[String(i)] = v;
  });
  return out;
}

/** The promise's outcome, or a rejection with `error` after `ms`. */
export function withTimeout<T>(ms: number, promise: Promise<T>, error: unknown): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(error), ms);
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e: unknown) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

export function sameText(a: string, b: string): boolean {
  return a.trim().toLowerCase() === b.trim().toLowerCase();
}

export function capitalizeFirst(text: string, locale?: string): string {
  if (text.length === 0) return text;
  const loc = locale ?? (typeof navigator !== 'undefined' ? navigator.language : undefined);
  const first = String.fromCodePoint(text.codePointAt(0)!);
  return first.toLocaleUpperCase(loc) + text.slice(first.length);
}

/**
 * base, then "base n+1" where n is the largest number ending a name after a
 * blank (0 when only a name equal to base exists); base alone when neither exists.
 */
export function nextNumberedName(names: readonly string[], base: string): string {
  let largest: number | null = null;
  for (const name of names) {
    if (name === base) largest = Math.max(largest ?? 0, 0);
    const m = / (\d+)$/.exec(name);
    if (m) largest = Math.max(largest ?? 0, Number(m[1]));
  }
  return largest === null ? base : `${base} ${largest + 1}`;
}

/**
 * Every interval, moves the value toward target by (target − start) × interval /
 * duration until it passes the target or `set` throws. Returns a stop function.
 */
export function animateValue(
  get: () => number,
  set: (v: number) => void,
  target: number,
  durationMs: number,
  intervalMs = 50,
): () => void {
  const start = get();
  const stepSize = durationMs > 0 ? ((target - start) * intervalMs) / durationMs : target - start;
  const timer = setInterval(() => {
    try {
      const next = get() + stepSize;
      const passed = stepSize >= 0 ? next >= target : next <= target;
      set(passed ? target : next);
      if (passed) clearInterval(timer);
    } catch {
      clearInterval(timer);
    }
  }, intervalMs);
  return () => clearInterval(timer);
}

/** Whether the two values differ when written as text. */
export function differsAsText(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) !== JSON.stringify(b);
}

export function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}

/** A percentage: 30 and 0.3 both read as 0.3. */
export const percentageField = z
  .union([z.number(), z.string()])
  .transform((v, ctx) => {
    const n = typeof v === 'number' ? v : v.trim() === '' ? NaN : Number(v);
    if (!Number.isFinite(n)) {
      ctx.addIssue({ code: 'custom', message: 'Not a number' });
      return z.NEVER;
    }
    if (n < 0 || n > 100) {
      ctx.addIssue({ code: 'custom', message: 'Not a valid percentage' });
      return z.NEVER;
    }
    return n > 1 ? n / 100 : n;
  });

/** A phone number in international form, e.g. "+4930123456". */
export const phoneField = z.string().transform((v, ctx) => {
  let text = v.replace(/[-() ]/g, '');
  if (!text.startsWith('+')) text = `+${text}`;
  if (!/^\+[1-9]\d{10,14}$/.test(text)) {
    ctx.addIssue({ code: 'custom', message: 'Invalid phone number format. Try adding the country code.' });
    return z.NEVER;
  }
  return text;
});

/** A 0/1 flag; a boolean is turned into 1 or 0 first. */
export const flagField = z.preprocess(
  (v) => (typeof v === 'boolean' ? (v ? 1 : 0) : v),
  z.union([z.literal(0), z.literal(1)]),
);

/** A whole number of at least 0. */
export const nonNegativeIntegerField = z.number().int().min(0);
