// Small helpers shared across the front end.
import { toRaw } from 'vue';

type AnyRecord = Record<string, unknown>;

function isPlainObject(value: unknown): value is AnyRecord {
  if (value === null || typeof value !== 'object') return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

/**
 * Sets `value` at the key path inside `target`. An empty path merges `value`
 * (an object) into `target`. Missing steps are created as objects.
 */
export function setAtPath(target: unknown, path: readonly (string | number)[], value: unknown): void {
  if (target === null || typeof target !== 'object') throw new Error('Invalid object provided');
  if (path.length === 0) {
    if (value !== null && typeof value === 'object') Object.assign(target, value);
    return;
  }
  let node = target as AnyRecord;
  for (let i = 0; i < path.length - 1; i++) {
    const key = String(path[i]);
    const next = node[key];
    if (next === null || typeof next !== 'object') node[key] = {};
    node = node[key] as AnyRecord;
  }
  node[String(path[path.length - 1])] = value;
}

/** The value at the key path, or undefined when a step is missing. */
export function getAtPath(source: unknown, path: readonly (string | number)[]): unknown {
  let node: unknown = source;
  for (const key of path) {
    if (node === null || typeof node !== 'object') return undefined;
    node = (node as AnyRecord)[String(key)];
  }
  return node;
}

/** Races `promise` with a timer that fails with `failure` after `ms`. */
export function timeoutRace<T>(promise: Promise<T>, ms: number, failure: unknown): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(failure), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

/** Recursive copy of sets, maps, dates, regular expressions, lists and plain objects. */
export function deepCopy<T>(value: T): T {
  return copyValue(value, new Map()) as T;
}

function copyValue(input: unknown, seen: Map<unknown, unknown>): unknown {
  const value = input !== null && typeof input === 'object' ? toRaw(input) : input;
  if (value === null || typeof value !== 'object') return value;
  if (seen.has(value)) return seen.get(value);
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
  if (Array.isArray(value)) {
    const out: unknown[] = [];
    seen.set(value, out);
    for (const v of value) out.push(copyValue(v, seen));
    return out;
  }
  if (!isPlainObject(value)) return value;
  const out: AnyRecord = {};
  seen.set(value, out);
  for (const key of Object.keys(value)) out[key] = copyValue(value[key], seen);
  return out;
}

/** Makes `target` hold exactly the keys of `source`, keeping the object itself. */
export function replaceContents(target: AnyRecord, source: AnyRecord): void {
  for (const key of Object.keys(target)) if (!(key in source)) delete target[key];
  Object.assign(target, source);
}

/** Case-insensitive equality of two texts after trimming. */
export function sameText(a: string | null | undefined, b: string | null | undefined): boolean {
  return (a ?? '').trim().toLowerCase() === (b ?? '').trim().toLowerCase();
}

/** Whether the text forms of two values differ. */
export function differsAsText(a: unknown, b: unknown): boolean {
  return String(a) !== String(b);
}

/** Index of the list value nearest to `x` (the first one on ties); -1 for an empty list. */
export function nearestIndex(values: readonly number[], x: number): number {
  let best = -1;
  let bestDistance = Infinity;
  values.forEach((v, i) => {
    const d = Math.abs(v - x);
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  });
  return best;
}

export function capitalise(text: string, locale?: string): string {
  if (!text) return text;
  const first = String.fromCodePoint(text.codePointAt(0)!);
  let upper: string;
  try {
    upper = first.toLocaleUpperCase(locale ?? (globalThis.navigator?.language || undefined));
  } catch {
    upper = first.toUpperCase();
  }
  return upper + text.slice(first.length);
}

/**
 * The next free numbered name for `base` among `names`: "Bike", "Bike 2"
 * give "Bike 3"; with no numbered or equal name the base itself.
 */
export function nextNumberedName(names: readonly string[], base: string): string {
  const trimmedBase = base.trim();
  let largest: number | null = null;
  for (const name of names) {
    const contributions: number[] = [];
    if (name.trim() === trimmedBase) contributions.push(0);
    const blank = name.lastIndexOf(' ');
    if (blank >= 0) {
      const tail = name.slice(blank + 1);
      if (tail === '') contributions.push(0);
      else if (/^\d+$/.test(tail)) contributions.push(Number(tail));
    }
    for (const c of contributions) largest = largest === null ? c : Math.max(largest, c);
  }
  return largest === null ? base : `${base} ${largest + 1}`;
}

/**
 * Moves a value from `start` towards `target` over `duration` ms in 50 ms
 * steps. `set` answers false when the value can no longer be set, which stops
 * the animation. Answers a function that stops it.
 */
export function animateValue(
  start: number,
  target: number,
  duration: number,
  set: (value: number) => boolean | void,
): () => void {
  const steps = Math.max(duration / 50, 1);
  const increment = (target - start) / steps;
  let value = start;
  if (increment === 0 || !Number.isFinite(increment)) {
    set(target);
    return () => undefined;
  }
  const timer = setInterval(() => {
    value += increment;
    const done = increment > 0 ? value >= target : value <= target;
    if (done) value = target;
    let ok: boolean | void;
    try {
      ok = set(value);
    } catch {
      ok = false;
    }
    if (done || ok === false) clearInterval(timer);
  }, 50);
  return () => clearInterval(timer);
}

const ID_ALPHABET = 'useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict';

/** A random 21-character URL-safe identifier. */
export function randomId(size = 21): string {
  const bytes = new Uint8Array(size);
  if (globalThis.crypto?.getRandomValues) globalThis.crypto.getRandomValues(bytes);
  else for (let i = 0; i < size; i++) bytes[i] = Math.floor(Math.random() * 256);
  let id = '';
  for (const b of bytes) id += ID_ALPHABET[b & 63];
  return id;
}
