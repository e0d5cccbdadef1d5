// Plain records: recognising them, copying and comparing them deeply, and
// reading and writing them by key path.
import { toRaw } from 'vue';

export type PathKey = string | number;

/** A non-null object that is not a list. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** An object made by a literal, `Object.create(null)` or JSON: not a list, date, map or class instance. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object') return false;
  const proto = Object.getPrototypeOf(value) as unknown;
  return proto === Object.prototype || proto === null;
}

/**
 * A deep copy of lists, plain records, dates, regular expressions, sets, maps
 * and typed arrays; reactive proxies are copied from their raw object, cycles
 * are kept as cycles, and any other object is shared, not copied.
 */
export function deepCopy<T>(value: T): T {
  return copyValue(value, new Map()) as T;
}

function copyValue(input: unknown, seen: Map<object, unknown>): unknown {
  if (input === null || typeof input !== 'object') return input;
  const value = toRaw(input);
  const known = seen.get(value);
  if (known !== undefined) return known;
  if (Array.isArray(value)) {
    const out: unknown[] = [];
    seen.set(value, out);
    for (const v of value) out.push(copyValue(v, seen));
    return out;
  }
  if (value instanceof Date) return new Date(value.getTime());
  if (value instanceof RegExp) return new RegExp(value.source, value.flags);
  if (value instanceof Map) {
    const out = new Map();
    seen.set(value, out);
    for (const [k, v] of value) out.set(copyValue(k, seen), copyValue(v, seen));
    return out;
  }
  if (value instanceof Set) {
    const out = new Set();
    seen.set(value, out);
    for (const v of value) out.add(copyValue(v, seen));
    return out;
  }
  if (ArrayBuffer.isView(value) && !(value instanceof DataView)) {
    return (value as unknown as { slice(): unknown }).slice();
  }
  if (!isPlainObject(value)) return value;
  const out: Record<string, unknown> = {};
  seen.set(value, out);
  for (const key of Object.keys(value)) out[key] = copyValue(value[key], seen);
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
export function getPath(object: unknown, path: readonly PathKey[]): unknown {
  let cur: unknown = object;
  for (const key of path) {
    if (cur === null || typeof cur !== 'object') return undefined;
    cur = (cur as Record<string, unknown>)[key as string];
    if (cur === undefined) return undefined;
  }
  return cur;
}

/**
 * Sets the last key in the object reached by the others; an empty path
 * assigns all keys of `value` to the object. Fails with "Invalid object
 * provided" when the object, or a step on the way, is not an object: a path
 * that does not exist is a caller's fault, never a reason to make one up.
 */
export function setPath(object: unknown, path: readonly PathKey[], value: unknown): void {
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

/** Removes the target's keys that the source lacks, then assigns the source's keys; answers the target. */
export function replaceContents<T extends object>(target: T, source: T): T {
  const t = target as Record<string, unknown>;
  for (const key of Object.keys(t)) if (!(key in source)) delete t[key];
  Object.assign(t, source);
  return target;
}

/** A record keyed "0", "1", ... by index. */
export function listToKeyed<T>(list: readonly T[]): Record<string, T> {
  const out: Record<string, T> = {};
  list.forEach((v, i) => {
    out[String(i)] = v;
  });
  return out;
}
