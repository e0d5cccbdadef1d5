// The one open gesture of the open-bike store: a drag or nudge of points, or
// a drag of an outline handle, written live without history and turned into
// one history record when it ends. Opening a gesture, or any store operation
// that closes the open one, commits it first.
import { ref } from 'vue';
import { deepCopy, deepEqual } from '@/shared';
import type { OutlineSize } from '../schema/outline';
import { POINT_COUNT, type PointPair } from '../schema/points';
import type { Path } from '../history/mutator';
import { isIndex, ownedCopy, rawBike, type OpenBike } from './types';

export interface Gesture {
  commit(): void;
  /** Closes without a record (the store was emptied under it). */
  drop(): void;
}

export type PointMove = readonly [number, readonly [number, number]];

export interface PointGesture {
  readonly isOpen: boolean;
  move(moves: readonly PointMove[]): void;
  nudge(points: readonly number[], delta: readonly [number, number]): void;
  lockSolver(): void;
  commit(finalMoves?: readonly PointMove[]): void;
  /** Closes without a record, the moved points back where the gesture found them. */
  cancel(): void;
}

export interface OutlineDrag {
  readonly key: keyof OutlineSize;
  readonly start: unknown;
  readonly isSelected: boolean;
  drag(value: unknown): void;
  commit(): void;
}

/** Skips the next solve of a bike; the throttle of a point drag (the store keeps it, never the bike). */
export interface SolveLock {
  lock(record: OpenBike): void;
  unlock(record: OpenBike): void;
  isLocked(record: OpenBike): boolean;
}

export interface GestureContext {
  /** The open bike of `uid` (the selected bike when absent), or nothing. */
  record(uid?: string): OpenBike | undefined;
  /** The record is still one of the open bikes. */
  isOpen(record: OpenBike): boolean;
  selectedUid(): string | null;
  solveLock: SolveLock;
}

const raw = rawBike;
const own = ownedCopy;

/** A move of a point that exists to a finite position. */
export function isMove(m: PointMove): boolean {
  return (
    Array.isArray(m) &&
    isIndex(m[0], POINT_COUNT) &&
    Array.isArray(m[1]) &&
    Number.isFinite(m[1][0]) &&
    Number.isFinite(m[1][1])
  );
}

function outlineEntry(rec: OpenBike, size: number): OutlineSize {
  const entry = raw(rec).outline.sizes[size];
  if (!entry) throw new Error(`No outline entry for size ${size}`);
  return entry;
}

export function createGestures(ctx: GestureContext) {
  let current: Gesture | null = null;
  /** True exactly while a point gesture of kind "drag" is open. */
  const pointerDragActive = ref(false);

  /** Commits the open gesture, if any. */
  function closeGesture(): void {
    current?.commit();
    current = null;
  }

  /** Forgets the open gesture without a record (the store is emptied under it). */
  function dropGesture(): void {
    const dropped = current;
    current = null;
    dropped?.drop();
    pointerDragActive.value = false;
  }

  function openGesture(next: Gesture): void {
    closeGesture();
    current = next;
  }

  function release(done: Gesture): void {
    if (current === done) current = null;
  }

  function startPointGesture(kind: 'drag' | 'nudge', uid?: string): PointGesture {
    const rec = ctx.record(uid);
    if (!rec) {
      return { isOpen: false, move() {}, nudge() {}, lockSolver() {}, commit() {}, cancel() {} };
    }
    const start: PointPair[] = raw(rec).points.map((p) => [p[0], p[1]]);
    const live = new Map<number, PointPair>();
    let open = true;
    let lastMoveLocked = false;

    const write = (moves: readonly (readonly [number, readonly number[]])[]) => {
      if (moves.length === 0) return;
      if (moves.length === 1) {
        const [p, q] = moves[0]!;
        rec.mutator.mutateUnrecorded(['points', p], [q[0], q[1]]);
        return;
      }
      const next = raw(rec).points.map((p) => [p[0], p[1]] as PointPair);
      for (const [p, q] of moves) next[p] = [q[0]!, q[1]!];
      rec.mutator.mutateUnrecorded(['points'], next);
    };

    const close = () => {
      open = false;
      release(gesture);
      if (kind === 'drag') pointerDragActive.value = false;
    };

    const handle: PointGesture = {
      get isOpen() {
        return open;
      },
      move(moves) {
        if (!open || !ctx.isOpen(rec)) return;
        const valid = moves.filter(isMove);
        lastMoveLocked = ctx.solveLock.isLocked(rec);
        for (const [p, q] of valid) live.set(p, [q[0], q[1]]);
        write(valid);
      },
      nudge(points, [dx, dy]) {
        if (!open || !ctx.isOpen(rec) || points.length === 0 || !isIndex(points[0], POINT_COUNT)) return;
        const first = points[0]!;
        const current = raw(rec).points[first]!;
        const moved: [number, number] = [current[0] + dx, current[1] + dy];
        const sx = moved[0] - start[first]![0];
        const sy = moved[1] - start[first]![1];
        const moves: PointMove[] = [[first, moved]];
        for (const p of points.slice(1)) {
          if (isIndex(p, POINT_COUNT)) moves.push([p, [start[p]![0] + sx, start[p]![1] + sy]]);
        }
        handle.move(moves);
      },
      lockSolver() {
        if (open && ctx.isOpen(rec)) ctx.solveLock.lock(rec);
      },
      commit(finalMoves = []) {
        if (!open) return;
        close();
        if (!ctx.isOpen(rec)) return;
        ctx.solveLock.unlock(rec);
        const finals = finalMoves.filter(isMove);
        const ends = new Map(live);
        for (const [p, q] of finals) ends.set(p, [q[0], q[1]]);
        const away = [...ends].some(([p, q]) => q[0] !== start[p]![0] || q[1] !== start[p]![1]);
        if (away) {
          if (ends.size === 1) {
            const [p, q] = [...ends][0]!;
            rec.mutator.mutate(['points', p], [q[0], q[1]], [start[p]![0], start[p]![1]]);
          } else {
            const current = raw(rec).points;
            const before = current.map((q, i) => (ends.has(i) ? [start[i]![0], start[i]![1]] : [q[0], q[1]]));
            const after = current.map((q, i) => {
              const e = ends.get(i);
              return e ? [e[0], e[1]] : [q[0], q[1]];
            });
            rec.mutator.mutate(['points'], after, before);
          }
          return;
        }
        const moved = finals.some(([p, q]) => {
          const l = live.get(p);
          return !l || l[0] !== q[0] || l[1] !== q[1];
        });
        if (lastMoveLocked || moved) write([...ends]);
      },
      cancel() {
        if (!open) return;
        close();
        if (!ctx.isOpen(rec)) return;
        ctx.solveLock.unlock(rec);
        write([...live.keys()].map((p) => [p, start[p]!] as const));
      },
    };

    const gesture: Gesture = {
      commit: () => handle.commit(),
      drop: () => {
        if (open) close();
      },
    };
    openGesture(gesture);
    if (kind === 'drag') pointerDragActive.value = true;
    return handle;
  }

  function startOutlineDrag(key: keyof OutlineSize, size?: number, uid?: string): OutlineDrag {
    const rec = ctx.record(uid);
    if (!rec) {
      return { key, start: undefined, isSelected: false, drag() {}, commit() {} };
    }
    const at = size ?? raw(rec).selectedSize;
    const start = deepCopy(outlineEntry(rec, at)[key]);
    const path: Path = ['outline', 'sizes', at];
    let open = true;

    const handle: OutlineDrag = {
      key,
      start,
      get isSelected() {
        return (
          open && ctx.isOpen(rec) && ctx.selectedUid() === rec.display.uid && rec.bike.selectedSize === at
        );
      },
      drag(value) {
        if (!open || !ctx.isOpen(rec) || !raw(rec).outline.sizes[at]) return;
        rec.mutator.mutateUnrecorded([...path, key], own(value));
      },
      commit() {
        if (!open) return;
        open = false;
        release(gesture);
        if (!ctx.isOpen(rec)) return;
        const entry = raw(rec).outline.sizes[at];
        if (!entry || deepEqual(start, entry[key])) return;
        const before = deepCopy(entry) as Record<string, unknown>;
        if (start === undefined) delete before[key];
        else before[key] = deepCopy(start);
        const after = deepCopy(entry) as Record<string, unknown>;
        if (after[key] === undefined) delete after[key];
        rec.mutator.mutate(path, after, before);
      },
    };
    const gesture: Gesture = {
      commit: () => handle.commit(),
      drop: () => {
        open = false;
        release(gesture);
      },
    };
    openGesture(gesture);
    return handle;
  }

  return { pointerDragActive, closeGesture, dropGesture, startPointGesture, startOutlineDrag };
}
