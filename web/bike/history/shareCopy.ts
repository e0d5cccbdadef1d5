// Frozen copies of history values that share every unchanged part with an
// earlier frozen copy. A record of a whole-field change then costs only the
// nodes on the way to what changed, not a fresh copy of the whole field.
import { isPlainObject } from '@/shared';

type Plain = Record<string, unknown>;

/**
 * A frozen deep copy of `value`. Wherever a part of `value` equals the part of
 * `reference` at the same place (a frozen copy made here earlier), that part
 * of `reference` is used as it is.
 */
export function sharedCopy(value: unknown, reference?: unknown): unknown {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) {
    const ref = Array.isArray(reference) && Object.isFrozen(reference) ? reference : undefined;
    let same = ref !== undefined && ref.length === value.length;
    const out = new Array<unknown>(value.length);
    for (let i = 0; i < value.length; i++) {
      const item = sharedCopy(value[i], ref?.[i]);
      out[i] = item;
      if (same && !Object.is(item, ref![i])) same = false;
    }
    return same ? ref : Object.freeze(out);
  }
  if (isPlainObject(value)) {
    const ref = isPlainObject(reference) && Object.isFrozen(reference) ? reference : undefined;
    const keys = Object.keys(value);
    let same = ref !== undefined && Object.keys(ref).length === keys.length;
    const out: Plain = {};
    for (const key of keys) {
      const has = ref !== undefined && Object.prototype.hasOwnProperty.call(ref, key);
      const item = sharedCopy(value[key], has ? ref![key] : undefined);
      out[key] = item;
      if (same && (!has || !Object.is(item, ref![key]))) same = false;
    }
    return same ? ref : Object.freeze(out);
  }
  if (value instanceof Date) {
    if (reference instanceof Date && reference.getTime() === value.getTime()) return reference;
    return new Date(value.getTime());
  }
  return structuredClone(value);
}

/** A fresh, writable deep copy (of a frozen shared copy or anything else). */
export function thawedCopy<T>(value: T): T {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map((v) => thawedCopy(v)) as T;
  if (isPlainObject(value)) {
    const out: Plain = {};
    for (const key of Object.keys(value)) out[key] = thawedCopy(value[key]);
    return out as T;
  }
  if (value instanceof Date) return new Date(value.getTime()) as T;
  return structuredClone(value);
}
