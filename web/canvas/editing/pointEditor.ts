// The editing of kinematic points without the drawing: the selection, drags
// with snapping and arcs, nudges, and the keys. Each drag or nudge run is
// one point gesture of the open-bike store (one undo record); its solves run
// at most once per 50 ms, the other moves lock the solve. Where the host
// defers a drag's solves, a move is drawn first and its solve runs after.
import { shallowRef, type ShallowRef } from 'vue';
import { DRAG_SOLVE_INTERVAL_MS, createSolveThrottle, type FixedLengthPair, type SolveThrottle } from '@/bike/recompute';
import type { PointGesture, PointMove } from '@/bike/store';
import type { Vec } from '@/bike/shapes';
import { buildMovePlan, startOf, startsOf, type PointMovePlan } from './movePlan';
import { ARROW_KEYS, arrowAxis, nudgePoints, nudgeStep, type ArrowKey } from './nudge';
import { boxSelect, emptySelection, keepDraggable, pressPoint, togglePoint, type PointSelection } from './selection';
import { arcPoint, snapDelta } from './snap';
import { tabStep, wrapStep } from './draggable';

/** What the editor uses of the open-bike store. */
export interface EditorStore {
  startPointGesture(kind: 'drag' | 'nudge'): PointGesture;
  /** The selected bike's points (static positions). */
  points(): readonly (readonly number[])[];
  fixedLengthPairs(): readonly FixedLengthPair[];
  /** True while an outline handle is dragged. */
  outlineDragActive(): boolean;
}

export interface EditorOptions {
  store: EditorStore;
  settings(): { dragSnap: number; moveToGrid: boolean };
  readonly(): boolean;
  /** The draggable points in keyboard order. */
  draggable(): readonly number[];
  isSolverReady?: () => boolean;
  now?: () => number;
  /**
   * Runs a drag move's solve later (the canvas: after the frame that shows the
   * move); answers a cancel. Without it a move that may solve solves at once.
   */
  deferSolve?: (run: () => void) => () => void;
}

export interface DragState {
  point: number;
  nodeStart: Vec;
  plan: PointMovePlan;
  starts: Map<number, Vec>;
  delta: Vec;
}

/** The guide of an arc drag: the pair and where its free end is now. */
export interface ArcGuide {
  pin: Vec;
  free: Vec;
  length: number;
}

export interface KeyLike {
  key: string;
  shiftKey?: boolean;
  ctrlKey?: boolean;
  altKey?: boolean;
  metaKey?: boolean;
}

export type KeyAnswer = 'handled' | 'ignored' | 'leave';

export interface PointEditor {
  readonly selection: ShallowRef<PointSelection>;
  readonly drag: ShallowRef<DragState | null>;
  readonly guide: ShallowRef<ArcGuide | null>;
  /** True while the open gesture's last move (or its start) went unsolved, until the next solve or the gesture's end. */
  readonly solveHeld: ShallowRef<boolean>;
  select(next: PointSelection): void;
  clearSelection(): void;
  /** Pointer down on a point: `toggle` with the control or command key. */
  press(point: number, toggle: boolean): void;
  boxSelect(hits: readonly number[], add: boolean): void;
  /** Drops selected points that are no longer draggable. */
  prune(): void;
  dragStart(point: number, nodeStart: Vec): void;
  /** Where the dragged node goes; null when the drag has no open gesture (the node goes back). */
  dragMove(point: number, nodeAt: Vec): Vec | null;
  dragEnd(point: number, nodeAt: Vec): void;
  /** Ends a drag without a record, its points back at their start; answers whether one was running. */
  cancelDrag(): boolean;
  nudge(key: ArrowKey): boolean;
  endNudge(): void;
  /** Keyboard while the canvas has focus (Escape is the canvas's). */
  key(e: KeyLike): KeyAnswer;
  /** Commits what is open (blur, unmount). */
  finish(): void;
}

/** How long a deferred drag solve may wait before the next move solves in its place. */
export const STALE_SOLVE_MS = 2 * DRAG_SOLVE_INTERVAL_MS;

export function createPointEditor(options: EditorOptions): PointEditor {
  const now = options.now ?? (() => performance.now());
  const isReady = options.isSolverReady ?? (() => true);
  const selection = shallowRef<PointSelection>(emptySelection());
  const drag = shallowRef<DragState | null>(null);
  const guide = shallowRef<ArcGuide | null>(null);
  const solveHeld = shallowRef(false);
  let dragGesture: PointGesture | null = null;
  let nudgeGesture: PointGesture | null = null;
  let nudgeList: number[] = [];
  let cancelSolve: (() => void) | null = null;
  /** When the waiting solve was asked for. */
  let deferredAt = 0;
  /** The latest moves of the drag, which a deferred solve solves. */
  let latestMoves: readonly PointMove[] = [];
  const throttle: SolveThrottle = createSolveThrottle({ now, isReady });

  const select = (next: PointSelection) => {
    selection.value = next;
  };

  /** Moves of a drag delta: translated points by the (snapped) delta, arc points on their arc. */
  function movesFor(state: DragState, raw: Vec): { moves: PointMove[]; delta: Vec; dragged: Vec | null } {
    const onArc = state.plan.onArc.find((a) => a.free === state.point);
    const delta = onArc ? raw : snapDelta(startOf(state.starts, state.point), raw, options.settings().dragSnap);
    const moves: PointMove[] = [];
    let dragged: Vec | null = null;
    for (const p of state.plan.translated) {
      const s = startOf(state.starts, p);
      const at: Vec = [s[0] + delta[0], s[1] + delta[1]];
      moves.push([p, at]);
      if (p === state.point) dragged = at;
    }
    let shownGuide: ArcGuide | null = null;
    for (const pair of state.plan.onArc) {
      const pin = startOf(state.starts, pair.pin);
      const free = startOf(state.starts, pair.free);
      const at = arcPoint(pin, [free[0] + delta[0], free[1] + delta[1]], pair.length);
      moves.push([pair.free, at]);
      if (pair.free === state.point) {
        dragged = at;
        if (pair.kind === 'shock') shownGuide = { pin, free: at, length: pair.length };
      }
    }
    guide.value = shownGuide;
    return { moves, delta, dragged };
  }

  function dropDeferredSolve(): void {
    cancelSolve?.();
    cancelSolve = null;
  }

  /** A drag move that may solve, deferred: drawn now with the solve locked, solved at the drag's latest moves later. */
  function deferredMove(gesture: PointGesture, moves: readonly PointMove[], defer: (run: () => void) => () => void): void {
    latestMoves = moves;
    if (cancelSolve && now() - deferredAt >= STALE_SOLVE_MS) {
      // A browser busy with the drag's input kept the solve back: this move solves, as without deferring.
      dropDeferredSolve();
      throttle.reset();
      throttle.allow();
      solveHeld.value = false;
      gesture.move(moves);
      return;
    }
    solveHeld.value = true;
    gesture.lockSolver();
    gesture.move(moves);
    // A solve still waiting takes this move with it; the 50 ms count from the solve asked for last.
    if (cancelSolve || !throttle.allow()) return;
    deferredAt = now();
    cancelSolve = defer(() => {
      cancelSolve = null;
      if (dragGesture !== gesture || !gesture.isOpen) return;
      solveHeld.value = false;
      gesture.move(latestMoves);
    });
  }

  function stopDrag(): void {
    dropDeferredSolve();
    drag.value = null;
    guide.value = null;
    dragGesture = null;
    solveHeld.value = false;
  }

  function endNudge(): void {
    const open = nudgeGesture;
    nudgeGesture = null;
    nudgeList = [];
    if (open) solveHeld.value = false;
    open?.commit();
  }

  /** Whether this move of an open gesture may solve; a move that may not locks the solve. */
  function throttleMove(gesture: PointGesture): void {
    const allowed = throttle.allow();
    solveHeld.value = !allowed;
    if (!allowed) gesture.lockSolver();
  }

  function nudge(key: ArrowKey): boolean {
    if (options.readonly() || options.store.outlineDragActive()) return false;
    const plan = buildMovePlan(selection.value, options.store.fixedLengthPairs());
    const picked = nudgePoints(plan, selection.value.primary);
    if (!picked) return false;
    const { lead, list } = picked;
    const same = nudgeGesture?.isOpen && nudgeList.length === list.length && nudgeList.every((p, i) => p === list[i]);
    if (!same) {
      nudgeGesture = options.store.startPointGesture('nudge');
      nudgeList = list;
      throttle.reset();
    }
    const gesture = nudgeGesture!;
    const { axis, sign } = arrowAxis(key);
    const points = options.store.points();
    const leadOnArc = !plan.translated.includes(lead);
    const value = points[lead]?.[axis] ?? 0;
    const step = nudgeStep(value, sign, options.settings().moveToGrid && !leadOnArc);
    const d: [number, number] = axis === 0 ? [step, 0] : [0, step];
    throttleMove(gesture);
    if (plan.translated.length > 0) {
      gesture.nudge(list, d);
    } else {
      gesture.move(
        list.map((p): PointMove => {
          const at = points[p] ?? [0, 0];
          return [p, [at[0]! + d[0], at[1]! + d[1]]];
        }),
      );
    }
    return true;
  }

  const editor: PointEditor = {
    selection,
    drag,
    guide,
    solveHeld,
    select,
    clearSelection: () => select(emptySelection()),
    press(point, toggle) {
      select(toggle ? togglePoint(selection.value, point) : pressPoint(selection.value, point));
    },
    boxSelect(hits, add) {
      select(boxSelect(selection.value, hits, add));
    },
    prune() {
      const next = keepDraggable(selection.value, options.draggable());
      if (next !== selection.value) select(next);
    },
    dragStart(point, nodeStart) {
      if (options.readonly()) return;
      endNudge();
      if (!selection.value.points.includes(point)) select({ primary: point, points: [point] });
      const plan = buildMovePlan(selection.value, options.store.fixedLengthPairs());
      const starts = startsOf(plan, options.store.points());
      dragGesture = options.store.startPointGesture('drag');
      dragGesture.lockSolver();
      solveHeld.value = true;
      throttle.reset();
      throttle.allow();
      drag.value = { point, nodeStart, plan, starts, delta: [0, 0] };
    },
    dragMove(point, nodeAt) {
      const state = drag.value;
      const gesture = dragGesture;
      if (!state || state.point !== point || !gesture?.isOpen) {
        stopDrag();
        return null;
      }
      const { moves, delta, dragged } = movesFor(state, [nodeAt[0] - state.nodeStart[0], nodeAt[1] - state.nodeStart[1]]);
      state.delta = delta;
      if (options.deferSolve) {
        deferredMove(gesture, moves, options.deferSolve);
      } else {
        throttleMove(gesture);
        gesture.move(moves);
      }
      return dragged;
    },
    dragEnd(point, nodeAt) {
      const state = drag.value;
      const gesture = dragGesture;
      if (!state || state.point !== point || !gesture) {
        stopDrag();
        return;
      }
      const { moves } = movesFor(state, [nodeAt[0] - state.nodeStart[0], nodeAt[1] - state.nodeStart[1]]);
      stopDrag();
      gesture.commit(moves);
    },
    cancelDrag() {
      const gesture = dragGesture;
      if (!drag.value || !gesture) return false;
      stopDrag();
      gesture.cancel();
      return true;
    },
    nudge,
    endNudge,
    key(e) {
      const plain = !e.ctrlKey && !e.altKey && !e.metaKey;
      const order = options.draggable();
      if (e.key === 'Tab' && plain) {
        const next = tabStep(order, selection.value.primary, !!e.shiftKey);
        if (next === null) {
          editor.clearSelection();
          return 'leave';
        }
        select({ primary: next, points: [next] });
        return 'handled';
      }
      if ((e.key === 'w' || e.key === 'q') && plain) {
        const next = wrapStep(order, selection.value.primary, e.key === 'q');
        if (next === null) return 'ignored';
        select({ primary: next, points: [next] });
        return 'handled';
      }
      if ((ARROW_KEYS as readonly string[]).includes(e.key)) return nudge(e.key as ArrowKey) ? 'handled' : 'ignored';
      return 'ignored';
    },
    finish() {
      endNudge();
      const gesture = dragGesture;
      stopDrag();
      gesture?.commit();
    },
  };
  return editor;
}

/** The browser's task scheduler where it has one (Chromium, WebKit later). */
type TaskScheduler = { postTask(run: () => void, options: { priority: 'user-blocking'; signal: AbortSignal }): Promise<unknown> };

/**
 * Runs `run` after the next frame has been drawn: a task posted from that
 * frame's animation callback, at the priority of user input where the
 * browser ranks tasks (else a plain timer task, which a busy drag may hold
 * back behind its input); answers a cancel.
 */
export function afterNextPaint(run: () => void): () => void {
  const scheduler = (globalThis as { scheduler?: Partial<TaskScheduler> }).scheduler;
  const abort = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => {
    if (typeof scheduler?.postTask === 'function') {
      // A cancelled task rejects its promise; nothing waits for it.
      scheduler.postTask(run, { priority: 'user-blocking', signal: abort.signal }).catch(() => undefined);
    } else {
      timer = setTimeout(run, 0);
    }
  });
  return () => {
    cancelAnimationFrame(frame);
    abort.abort();
    if (timer !== undefined) clearTimeout(timer);
  };
}
