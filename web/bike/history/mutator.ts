// The change history of one open bike: the only writer of its document.
// Changes are applied by path, kept as records for undo and redo, grouped,
// previewed without a trace, and followed by the bike's recompute steps.
import { toRaw } from 'vue';
import { deepCopy, deepEqual, getPath, replaceContents, setPath, type PathKey } from '@/shared';
import { sharedCopy, thawedCopy } from './shareCopy';

export type { PathKey };
export type Path = readonly PathKey[];

export interface Change {
  path: PathKey[];
  prev: unknown;
  value: unknown;
  /** Places below `path` left out of `prev` and `value` because a recompute step rewrites them. */
  omitted?: PathKey[][];
}

export type HistoryRecord = Change | { changes: Change[] };

export interface SideEffect {
  triggers: readonly string[];
  effect: (paths: readonly Path[]) => void;
  name: string;
}

export const MAX_HISTORY_RECORDS = 5000;

/**
 * Parts of a bike that a recompute step rewrites after every change that
 * touches the record holding them: the chip solution follows from the rest of
 * the bike (its step runs for every change of `solverInfo`), so records of a
 * change of the whole `solverInfo` need not keep a copy of it.
 */
export const BIKE_RECOMPUTED_PATHS: readonly Path[] = [['solverInfo', 'chipSolution']];

function startsWith(path: Path, prefix: Path): boolean {
  return prefix.length <= path.length && prefix.every((k, i) => path[i] === k);
}

/** `value` without the places `omit` names (a copy of the spine down to them). */
function withoutPlaces(value: unknown, omit: readonly PathKey[][]): unknown {
  let out = value;
  for (const suffix of omit) out = dropAt(out, suffix, 0);
  return out;
}

function dropAt(value: unknown, suffix: readonly PathKey[], i: number): unknown {
  if (value === null || typeof value !== 'object') return value;
  const key = suffix[i]!;
  const container = value as Record<string, unknown>;
  if (!Object.prototype.hasOwnProperty.call(container, key)) return value;
  if (i === suffix.length - 1) {
    if (Array.isArray(value)) return value;
    const { [key as string]: _dropped, ...rest } = container;
    return rest;
  }
  const inner = dropAt(container[key as string], suffix, i + 1);
  if (inner === container[key as string]) return value;
  return Array.isArray(value)
    ? value.map((v, j) => (j === key ? inner : v))
    : { ...container, [key as string]: inner };
}
/** The saved state was never reached by the records, or can no longer be. */
const LOST = Symbol('lost');
type SavedRecord = HistoryRecord | null | typeof LOST;

function isGroup(record: HistoryRecord): record is { changes: Change[] } {
  return 'changes' in record;
}

function plain<T>(value: T): T {
  return value !== null && typeof value === 'object' ? toRaw(value) : value;
}

/** A step runs for a path that holds one of its trigger words as a key, or for an empty path. */
export function triggersMatch(triggers: readonly string[], paths: readonly Path[]): boolean {
  return paths.some((path) => path.length === 0 || path.some((key) => triggers.includes(String(key))));
}

export class Mutator<T extends object = Record<string, unknown>> {
  readonly parentData: T;
  maxRecords: number;
  records: HistoryRecord[] = [];
  /** Index of the last applied record; −1 when every record is undone; 0 while there are none. */
  idx = 0;
  sideEffects: SideEffect[] = [];
  debug = false;
  onCommit: (() => void) | null = null;
  private capture: Change[] | null = null;
  private saved: SavedRecord = null;
  /** The newest frozen copy recorded at each path, shared by later records where unchanged. */
  private lastCopies = new Map<string, unknown>();
  private readonly log: (line: string) => void;

  private readonly recomputedPaths: readonly Path[];

  /**
   * `recomputedPaths` names parts of the document that a registered side
   * effect rewrites whenever a change touches the record holding them (see
   * `BIKE_RECOMPUTED_PATHS`); records of a change above such a part leave it
   * out, and undo and redo keep the document's current value there until the
   * side effect recomputes it.
   */
  constructor(
    parentData: T,
    options: { maxRecords?: number; log?: (line: string) => void; recomputedPaths?: readonly Path[] } = {},
  ) {
    this.parentData = parentData;
    this.maxRecords = options.maxRecords ?? MAX_HISTORY_RECORDS;
    this.log = options.log ?? ((line) => console.debug(line));
    this.recomputedPaths = options.recomputedPaths ?? [];
  }

  /** Sets `path` to `value` as one record, unless the stored value is that very value. */
  mutate(path: Path, value: unknown, prev?: unknown): void {
    const stored = getPath(this.parentData, path);
    if (stored === value) return;
    const change = this.makeChange(path, prev === undefined ? stored : prev, value);
    setPath(this.parentData, path, value);
    if (this.debug) this.log(`mutate ${path.join('.')}`);
    this.runSideEffectsFor([path]);
    this.commit(change);
  }

  /** Sets several paths as one record; the side effects run once for all changed paths. */
  mutateMany(entries: readonly { path: Path; value: unknown; previous?: unknown }[]): void {
    const changes: Change[] = [];
    for (const entry of entries) {
      const stored = getPath(this.parentData, entry.path);
      if (stored === entry.value) continue;
      changes.push(this.makeChange(entry.path, entry.previous === undefined ? stored : entry.previous, entry.value));
      setPath(this.parentData, entry.path, entry.value);
    }
    if (changes.length === 0) return;
    if (this.debug) this.log(`mutateMany ${changes.map((c) => c.path.join('.')).join(', ')}`);
    this.runSideEffectsFor(changes.map((c) => c.path));
    this.commit({ changes });
  }

  /** Runs `fn` so that every change it makes joins one record; a throw leaves nothing of it. */
  group<R>(fn: () => R): R {
    if (this.capture) return fn();
    const snapshot = deepCopy(plain(this.parentData));
    this.capture = [];
    let result: R;
    try {
      result = fn();
    } catch (err) {
      this.capture = null;
      this._restore(snapshot);
      throw err;
    }
    const changes = this.capture;
    this.capture = null;
    if (changes.length > 0 && !deepEqual(plain(this.parentData), snapshot)) this.commit({ changes });
    return result;
  }

  /** Runs `fn` and puts the bike back as it was; nothing is recorded. */
  preview<R>(fn: () => R): R {
    const outer = this.capture;
    const snapshot = deepCopy(plain(this.parentData));
    this.capture = [];
    try {
      return fn();
    } finally {
      this.capture = null;
      this._restore(snapshot);
      this.capture = outer;
    }
  }

  undo(): boolean {
    if (this.records.length === 0 || this.idx < 0) return false;
    const record = this.records[this.idx]!;
    this.apply(record, 'back');
    this.idx -= 1;
    this.onCommit?.();
    return true;
  }

  redo(): boolean {
    if (this.idx >= this.records.length - 1) return false;
    this.idx += 1;
    this.apply(this.records[this.idx]!, 'forward');
    this.onCommit?.();
    return true;
  }

  /** The current record, or null before the first one. */
  savePoint(): HistoryRecord | null {
    return this.idx >= 0 ? (this.records[this.idx] ?? null) : null;
  }

  markSaved(record: HistoryRecord | null = this.savePoint()): void {
    this.saved = record;
  }

  markUnsaved(): void {
    this.saved = LOST;
  }

  hasUnsavedChanges(): boolean {
    if (this.saved === LOST) return true;
    return this.saved !== this.savePoint();
  }

  addSideEffect(triggers: readonly string[], effect: SideEffect['effect'], name: string, runNow = true): void {
    this.sideEffects.push({ triggers, effect, name });
    if (runNow) effect([]);
  }

  runSideEffects(path: Path): void {
    this.runSideEffectsFor([path]);
  }

  /**
   * Sets a value and runs the matching side effects, without a record and
   * without `onCommit`: the live moves of a gesture, whose end makes the record.
   */
  mutateUnrecorded(path: Path, value: unknown): void {
    setPath(this.parentData, path, value);
    this.runSideEffectsFor([path]);
  }

  /** Puts the bike back to a snapshot and recomputes what follows from it. */
  _restore(snapshot: unknown): void {
    replaceContents(this.parentData as object, deepCopy(snapshot) as object);
    for (const side of this.sideEffects) {
      if (this.debug) this.log(`side effect ${side.name}`);
      side.effect([[]]);
    }
    replaceContents(this.parentData as object, snapshot as object);
  }

  private makeChange(path: Path, prev: unknown, value: unknown): Change {
    const key = JSON.stringify(path);
    const omitted = this.recomputedPaths
      .filter((place) => place.length > path.length && startsWith(place, path))
      .map((place) => place.slice(path.length));
    const prevCopy = sharedCopy(withoutPlaces(plain(prev), omitted), this.lastCopies.get(key));
    const valueCopy = sharedCopy(withoutPlaces(plain(value), omitted), prevCopy);
    this.lastCopies.set(key, valueCopy);
    const change: Change = { path: [...path], prev: prevCopy, value: valueCopy };
    if (omitted.length > 0) change.omitted = omitted;
    return change;
  }

  /** A writable copy of a recorded value, with the document's current values where the record left places out. */
  private restoredValue(change: Change, recorded: unknown): unknown {
    const out = thawedCopy(recorded);
    for (const suffix of change.omitted ?? []) {
      const current = getPath(this.parentData, [...change.path, ...suffix]);
      if (current === undefined) continue;
      const holder = getPath(out, suffix.slice(0, -1));
      if (holder !== null && typeof holder === 'object') {
        (holder as Record<string, unknown>)[suffix[suffix.length - 1] as string] = current;
      }
    }
    return out;
  }

  private runSideEffectsFor(paths: readonly Path[]): void {
    for (const side of this.sideEffects) {
      if (!triggersMatch(side.triggers, paths)) continue;
      if (this.debug) this.log(`side effect ${side.name}`);
      side.effect(paths);
    }
  }

  private commit(record: HistoryRecord): void {
    if (this.capture) {
      if (isGroup(record)) this.capture.push(...record.changes);
      else this.capture.push(record);
      return;
    }
    this.records.length = Math.max(0, Math.min(this.records.length, this.idx + 1));
    this.records.push(record);
    this.idx = this.records.length - 1;
    while (this.records.length > this.maxRecords) {
      const dropped = this.records.shift()!;
      this.idx -= 1;
      if (this.saved === null) this.saved = LOST;
      else if (this.saved === dropped) this.saved = null;
    }
    this.onCommit?.();
  }

  private apply(record: HistoryRecord, direction: 'back' | 'forward'): void {
    if (!isGroup(record)) {
      this.mutateUnrecorded(record.path, this.restoredValue(record, direction === 'back' ? record.prev : record.value));
      return;
    }
    const changes = direction === 'back' ? [...record.changes].reverse() : record.changes;
    for (const change of changes) {
      setPath(this.parentData, change.path, this.restoredValue(change, direction === 'back' ? change.prev : change.value));
    }
    this.runSideEffectsFor(record.changes.map((c) => c.path));
  }
}
