// Document values: the two write markers (field delete, server time), times
// as {seconds, nanoseconds}, field paths ("plots.p1.summary", `back-quoted`
// names holding dots), and the writes in the wire form of the local back-end,
// which the memory adapter and the local echo apply exactly as the back-end
// does.
import { deepEqual, isPlainObject, isRecord } from '@/shared';
import { CloudError, invalidArgument } from './errors';
import type { DocQuery, DocWrite, Precondition } from './types';

type Json = Record<string, unknown>;

/** A marker inside written data: remove this field, or store the server's time here. */
export class FieldMarker {
  private constructor(readonly kind: 'delete' | 'serverTimestamp') {}
  static readonly DELETE = new FieldMarker('delete');
  static readonly SERVER_TIMESTAMP = new FieldMarker('serverTimestamp');
}

/** Removes the field (an update, or a set with merge). */
export function deleteField(): FieldMarker {
  return FieldMarker.DELETE;
}

/** The server's time at the commit. */
export function serverTimestamp(): FieldMarker {
  return FieldMarker.SERVER_TIMESTAMP;
}

/** A stored time. */
export interface Timestamp {
  seconds: number;
  nanoseconds: number;
}

export function timestampOf(ms: number): Timestamp {
  const seconds = Math.floor(ms / 1000);
  return { seconds, nanoseconds: Math.round(ms - seconds * 1000) * 1_000_000 };
}

// ---------------------------------------------------------------- field paths

/** The segments of a field path text; invalid-argument when it has an empty or unclosed name. */
export function parseFieldPath(text: string): string[] {
  const out: string[] = [];
  let current = '';
  let quoted = false;
  let wasQuoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i]!;
    if (quoted) {
      if (c === '\\' && i + 1 < text.length) current += text[++i];
      else if (c === '`') quoted = false;
      else current += c;
    } else if (c === '`' && current === '' && !wasQuoted) {
      quoted = wasQuoted = true;
    } else if (c === '.') {
      if (current === '') throw invalidArgument(`The field path "${text}" has an empty field name.`);
      out.push(current);
      current = '';
      wasQuoted = false;
    } else {
      if (wasQuoted) throw invalidArgument(`The field path "${text}" has text after a quoted field name.`);
      current += c;
    }
  }
  if (quoted) throw invalidArgument(`The field path "${text}" has an unclosed quote.`);
  if (current === '') throw invalidArgument(`The field path "${text}" has an empty field name.`);
  out.push(current);
  return out;
}

/** The text of a field path: names that are not plain identifiers are back-quoted. */
export function fieldPath(segments: readonly string[]): string {
  return segments
    .map((s) => (/^[A-Za-z_][A-Za-z_0-9]*$/.test(s) ? s : '`' + s.replace(/[\\`]/g, (c) => '\\' + c) + '`'))
    .join('.');
}

export function getField(doc: unknown, path: readonly string[]): unknown {
  let at: unknown = doc;
  for (const seg of path) {
    if (!isRecord(at) || !Object.prototype.hasOwnProperty.call(at, seg)) return undefined;
    at = at[seg];
  }
  return at;
}

/** Sets the value at the path, making (or replacing with) objects on the way. */
export function setField(doc: Json, path: readonly string[], value: unknown): void {
  let at: Json = doc;
  for (const seg of path.slice(0, -1)) {
    const next = at[seg];
    if (!isPlainObject(next)) at[seg] = {};
    at = at[seg] as Json;
  }
  at[path[path.length - 1]!] = value;
}

export function eraseField(doc: Json, path: readonly string[]): void {
  let at: unknown = doc;
  for (const seg of path.slice(0, -1)) {
    if (!isPlainObject(at)) return;
    at = at[seg];
  }
  if (isPlainObject(at)) delete at[path[path.length - 1]!];
}

/** True when one path equals the other or lies inside it. */
export function overlaps(a: readonly string[], b: readonly string[]): boolean {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) if (a[i] !== b[i]) return false;
  return true;
}

// ---------------------------------------------------------------- wire form

/** A write as the local back-end takes it: markers pulled out into field-path lists. */
export interface WireWrite {
  op: 'set' | 'update' | 'delete';
  path: string;
  data?: Json;
  merge?: boolean;
  fields?: Json;
  deleteFields?: string[];
  serverTimestamps?: string[];
  precondition?: Precondition;
}

interface Pulled {
  deletes: string[];
  stamps: string[];
}

/** The value with `Date`s as times and `undefined` members dropped; markers are collected. */
function encode(value: unknown, path: string[], pulled: Pulled, allowDelete: boolean): unknown {
  if (value instanceof FieldMarker) {
    if (value.kind === 'delete' && !allowDelete) {
      throw invalidArgument(`deleteField() may only stand in an update or a merge (at ${fieldPath(path)}).`);
    }
    (value.kind === 'delete' ? pulled.deletes : pulled.stamps).push(fieldPath(path));
    return undefined;
  }
  if (value instanceof Date) return timestampOf(value.getTime());
  if (Array.isArray(value)) {
    return value.map((v, i) => {
      if (v instanceof FieldMarker) throw invalidArgument(`A list may not hold a write marker (at ${fieldPath(path)}).`);
      return encode(v, [...path, String(i)], pulled, false) ?? null;
    });
  }
  if (isRecord(value)) {
    const out: Json = {};
    for (const [k, v] of Object.entries(value)) {
      const encoded = encode(v, [...path, k], pulled, allowDelete);
      if (encoded !== undefined) out[k] = encoded;
    }
    return out;
  }
  if (typeof value === 'number' && !Number.isFinite(value)) {
    throw invalidArgument(`A stored number must be finite (at ${fieldPath(path)}).`);
  }
  return value;
}

/** The write in wire form; invalid-argument for a marker where it cannot stand. */
export function toWireWrite(write: DocWrite): WireWrite {
  const pulled: Pulled = { deletes: [], stamps: [] };
  const out: WireWrite = { op: write.op, path: write.path };
  if (write.op === 'set') {
    out.data = encode(write.data, [], pulled, write.merge === true) as Json;
    if (write.merge) out.merge = true;
  } else if (write.op === 'update') {
    const fields: Json = {};
    for (const [key, value] of Object.entries(write.fields)) {
      const segments = parseFieldPath(key);
      const encoded = encode(value, segments, pulled, true);
      if (encoded !== undefined) fields[key] = encoded;
    }
    out.fields = fields;
  }
  if (pulled.deletes.length) out.deleteFields = pulled.deletes;
  if (pulled.stamps.length) out.serverTimestamps = pulled.stamps;
  if (write.precondition) out.precondition = write.precondition;
  return out;
}

// ---------------------------------------------------------------- applying writes

function mergeInto(target: Json, patch: Json): void {
  for (const [key, value] of Object.entries(patch)) {
    const existing = target[key];
    if (isPlainObject(existing) && isPlainObject(value)) mergeInto(existing, value);
    else target[key] = value;
  }
}

export function checkPrecondition(p: Precondition | undefined, current: Json | null, path: string): void {
  if (!p) return;
  if (p.exists === true && !current) throw new CloudError('not-found', `No document at ${path}.`);
  if (p.exists === false && current) throw new CloudError('already-exists', `A document exists at ${path}.`);
  const fields = Object.entries(p.fields ?? {});
  if (fields.length === 0) return;
  if (!current) throw new CloudError('failed-precondition', `No document at ${path} to compare fields with.`);
  for (const [field, expected] of fields) {
    if (!deepEqual(getField(current, parseFieldPath(field)), expected)) {
      throw new CloudError('failed-precondition', `A field of ${path} does not hold the expected value.`);
    }
  }
}

/** The document after the write (null: deleted), from a copy of the current one. */
export function applyWire(w: WireWrite, current: Json | null, nowMs: number): Json | null {
  let next: Json;
  if (w.op === 'delete') return null;
  if (w.op === 'set') {
    next = structuredClone(w.merge ? (current ?? {}) : (w.data ?? {}));
    if (w.merge) mergeInto(next, structuredClone(w.data ?? {}));
  } else {
    if (!current) throw new CloudError('not-found', `No document at ${w.path} to update.`);
    next = structuredClone(current);
    for (const [key, value] of Object.entries(w.fields ?? {})) setField(next, parseFieldPath(key), structuredClone(value));
  }
  for (const f of w.deleteFields ?? []) eraseField(next, parseFieldPath(f));
  for (const f of w.serverTimestamps ?? []) setField(next, parseFieldPath(f), timestampOf(nowMs));
  return next;
}

/** Checks what the back-end checks of a write's form: a real change, and no field named twice. */
export function checkWireWrite(w: WireWrite): void {
  if (w.op === 'update' && !Object.keys(w.fields ?? {}).length && !w.deleteFields?.length && !w.serverTimestamps?.length) {
    throw invalidArgument(`The update of ${w.path} changes no field.`);
  }
  const named = [...Object.keys(w.fields ?? {}), ...(w.deleteFields ?? []), ...(w.serverTimestamps ?? [])].map(
    parseFieldPath,
  );
  for (let i = 0; i < named.length; i++) {
    for (let j = i + 1; j < named.length; j++) {
      if (overlaps(named[i]!, named[j]!)) throw invalidArgument(`The write of ${w.path} changes one field twice.`);
    }
  }
}

// ---------------------------------------------------------------- paths and queries

/** The segments of a document path (an even number) or a collection path (odd). */
export function pathSegments(path: string, kind: 'document' | 'collection'): string[] {
  const segments = path.split('/');
  const bad = segments.some((s) => s === '' || s === '.' || s === '..' || /[\u0000-\u001f\u007f]/.test(s));
  if (bad || segments.length % 2 !== (kind === 'document' ? 0 : 1)) {
    throw invalidArgument(`"${path}" is not a ${kind} path.`);
  }
  return segments;
}

export function parentPath(docPath: string): string {
  return docPath.slice(0, docPath.lastIndexOf('/'));
}

export function lastSegment(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** True when the document meets every filter; values are compared by type (1 is not "1", true is not 1). */
export function queryMatches(query: DocQuery, data: Json | null): boolean {
  if (!data) return false;
  return query.where.every((f) => {
    const value = getField(data, parseFieldPath(f.field));
    return value !== undefined && deepEqual(value, f.value);
  });
}
