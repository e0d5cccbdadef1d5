import { describe, expect, it } from 'vitest';
import type { FixedLengthPair } from '@/bike/recompute';
import type { PointGesture, PointMove } from '@/bike/store';
import { tabStep, wrapStep } from './draggable';
import { measureClick, measureReadout, createMeasureState, setMeasureActive } from '@/settings/measure';
import { buildMovePlan } from './movePlan';
import { nudgeStep } from './nudge';
import { createPointEditor } from './pointEditor';
import { arcPoint, snap, snapDelta } from './snap';

describe('drag snapping', () => {
  it('leaves points free with a snap of 0', () => {
    expect(snap(10.234, 0)).toBe(10.234);
    expect(snapDelta([10.2, 3.3], [0.123, -0.456], 0)).toEqual([0.123, -0.456]);
  });

  it.each([
    [-0.1, 10.0],
    [0.2, 10.5],
    [0.45, 10.5],
    [0.8, 11.0],
  ])('with a 0.5 mm snap a start of 10.2 dragged by %s lands on %s', (dx, at) => {
    const [d] = snapDelta([10.2, 0], [dx, 0], 0.5);
    expect(10.2 + d).toBeCloseTo(at, 9);
  });

  it('puts an arc point at its pair length whatever the pointer does', () => {
    const pin: [number, number] = [12.3, -45.6];
    for (const target of [[100, 3], [-7.77, 0.01], [12.3, -45.5]] as [number, number][]) {
      const p = arcPoint(pin, target, 210.5);
      expect(Math.abs(Math.hypot(p[0] - pin[0], p[1] - pin[1]) - 210.5)).toBeLessThan(1e-9);
    }
    expect(arcPoint(pin, pin, 50)).toEqual([62.3, -45.6]);
  });
});

describe('nudges', () => {
  it.each([
    [10.2, true, 10.5],
    [10.5, true, 11.0],
    [10.2, false, 10.7],
  ])('up from %s with moveToGrid %s goes to %s', (from, grid, to) => {
    expect(from + nudgeStep(from, 1, grid)).toBeCloseTo(to, 9);
  });
  it('goes down to the grid line below', () => {
    expect(10.5 + nudgeStep(10.5, -1, true)).toBeCloseTo(10.0, 9);
    expect(-0.2 + nudgeStep(-0.2, -1, true)).toBeCloseTo(-0.5, 9);
  });
});

describe('keyboard order', () => {
  const order = [2, 3, 4, 5];
  it('Tab stops past the last point; "w" wraps to the first', () => {
    expect(tabStep(order, 4, false)).toBe(5);
    expect(tabStep(order, 5, false)).toBeNull();
    expect(tabStep(order, 2, true)).toBeNull();
    expect(wrapStep(order, 5, false)).toBe(2);
    expect(wrapStep(order, 2, true)).toBe(5);
  });
});

describe('measure', () => {
  it('reads " - mm" without a start, and the distance and its parts from start to end', () => {
    const m = createMeasureState();
    setMeasureActive(m, true);
    expect(measureReadout(m)).toEqual({ distance: ' - mm', dx: ' - mm', dy: ' - mm' });
    measureClick(m, [0, 0]);
    m.mousePos = [3, 4];
    expect(measureReadout(m).distance).toBe('5.0 mm');
    measureClick(m, [30, 40]);
    expect(measureReadout(m)).toEqual({ distance: '50.0 mm', dx: '30.0 mm', dy: '40.0 mm' });
    // A third click starts again; leaving measure mode clears every point.
    measureClick(m, [1, 1]);
    expect([m.start, m.end]).toEqual([[1, 1], null]);
    setMeasureActive(m, false);
    expect([m.start, m.end, m.mousePos, m.snapPoint]).toEqual([null, null, null, null]);
  });
});

const shockPair: FixedLengthPair = { kind: 'shock', pin: 2, free: 3, length: 200 };

describe('move plan', () => {
  it.each([
    ['a free end alone goes on its arc', [3], { translated: [], onArc: [shockPair] }],
    ['a pin takes its free end along', [2], { translated: [2, 3], onArc: [] }],
    ['both ends translate', [3, 2], { translated: [2, 3], onArc: [] }],
    ['other points translate', [5, 6], { translated: [5, 6], onArc: [] }],
  ])('%s', (_name, points, plan) => {
    const got = buildMovePlan({ primary: points[0]!, points }, [shockPair]);
    expect(new Set(got.translated)).toEqual(new Set(plan.translated));
    expect(got.onArc).toEqual(plan.onArc);
  });
});

/** A point editor over a recording gesture and a hand-turned clock. */
function harness(pairs: FixedLengthPair[] = [], deferSolve?: (run: () => void) => () => void) {
  let clock = 0;
  const points: [number, number][] = Array.from({ length: 20 }, (_, i) => [i * 10 + 0.2, i * 5 + 0.2]);
  points[2] = [0, 0];
  points[3] = [200, 0];
  const log: { kind: string; moves?: readonly PointMove[]; locked?: boolean }[] = [];
  let locked = false;
  const gestures: string[] = [];
  const gesture = (kind: string): PointGesture => {
    gestures.push(kind);
    let open = true;
    return {
      get isOpen() {
        return open;
      },
      move(moves) {
        log.push({ kind: 'move', moves, locked });
        locked = false;
        for (const [p, q] of moves) points[p] = [q[0], q[1]];
      },
      nudge(list, [dx, dy]) {
        const lead = points[list[0]!]!;
        this.move(list.map((p, i): PointMove => (i === 0 ? [p, [lead[0] + dx, lead[1] + dy]] : [p, [points[p]![0] + dx, points[p]![1] + dy]])));
      },
      lockSolver() {
        locked = true;
      },
      commit(moves = []) {
        open = false;
        log.push({ kind: 'commit', moves });
      },
      cancel() {
        open = false;
        log.push({ kind: 'cancel' });
      },
    };
  };
  const editor = createPointEditor({
    store: { startPointGesture: gesture, points: () => points, fixedLengthPairs: () => pairs, outlineDragActive: () => false },
    settings: () => ({ dragSnap: 0.5, moveToGrid: true }),
    readonly: () => false,
    draggable: () => [2, 3, 4, 5, 6],
    now: () => clock,
    deferSolve,
  });
  return { editor, log, points, gestures, tick: (ms: number) => (clock += ms) };
}

describe('point editor', () => {
  it('drags on the snap grid, solving at most once per 50 ms, and commits once', () => {
    const h = harness();
    h.editor.dragStart(5, [50.2, 25.2]);
    expect(h.editor.solveHeld.value).toBe(true);
    for (let i = 1; i <= 12; i++) {
      h.tick(16);
      h.editor.dragMove(5, [50.2 + i * 0.37, 25.2]);
      // The canvas keeps its travel sweep exactly while the move went unsolved.
      expect(h.editor.solveHeld.value).toBe(h.log[h.log.length - 1]!.locked);
    }
    h.editor.dragEnd(5, [50.2 + 12 * 0.37, 25.2]);
    expect(h.editor.solveHeld.value).toBe(false);
    const moves = h.log.filter((e) => e.kind === 'move');
    expect(moves).toHaveLength(12);
    // The drag's start counts as its last solve: moves at 64 ms and 128 ms may solve, up to 192 ms.
    expect(moves.filter((m) => !m.locked)).toHaveLength(3);
    for (const m of moves) expect((m.moves![0]![1][0] / 0.5) % 1).toBeCloseTo(0, 9);
    expect(h.log.filter((e) => e.kind === 'commit')).toHaveLength(1);
    expect(h.gestures).toEqual(['drag']);
  });

  it('with deferred solves draws every move locked and solves later at the latest moves, a move solves itself when the solve waits too long, and the drag end drops a waiting solve', () => {
    const pending: (() => void)[] = [];
    let cancelled = 0;
    const h = harness([], (run) => {
      pending.push(run);
      return () => void cancelled++;
    });
    h.editor.dragStart(5, [50.2, 25.2]);
    h.tick(60);
    h.editor.dragMove(5, [51.2, 25.2]);
    // A second move before the deferred solve ran joins it rather than asking for another.
    h.tick(60);
    h.editor.dragMove(5, [52.2, 25.2]);
    expect(pending).toHaveLength(1);
    expect(h.log.filter((e) => e.kind === 'move').every((m) => m.locked)).toBe(true);
    expect(h.editor.solveHeld.value).toBe(true);
    pending.shift()!();
    const solved = h.log[h.log.length - 1]!;
    expect(solved).toMatchObject({ kind: 'move', locked: false });
    expect(solved.moves![0]![1][0]).toBeCloseTo(52, 9);
    expect(h.editor.solveHeld.value).toBe(false);

    // The move that joined the waiting solve did not count as one: 70 ms after the first, the next may solve.
    h.tick(10);
    h.editor.dragMove(5, [53.2, 25.2]);
    expect(pending).toHaveLength(1);
    // A solve kept back for 100 ms (a browser busy with input) gives way: the next move solves itself.
    h.tick(100);
    h.editor.dragMove(5, [54.2, 25.2]);
    expect(cancelled).toBe(1);
    expect(h.log[h.log.length - 1]).toMatchObject({ kind: 'move', locked: false });
    expect(h.editor.solveHeld.value).toBe(false);
    pending.shift();
    // It counts as the last solve.
    h.tick(20);
    h.editor.dragMove(5, [55.2, 25.2]);
    expect(pending).toHaveLength(0);
    h.tick(40);
    h.editor.dragMove(5, [56.2, 25.2]);
    expect(pending).toHaveLength(1);
    h.editor.dragEnd(5, [56.2, 25.2]);
    expect(cancelled).toBe(2);
    // A solve that runs after all once its drag ended does nothing.
    pending.shift()!();
    expect(h.log.filter((e) => e.kind === 'move')).toHaveLength(7);
    expect(h.log[h.log.length - 1]!.kind).toBe('commit');
  });

  it('cancels a running drag without a commit; the pointer then moves nothing, and with no drag there is nothing to cancel', () => {
    const h = harness();
    expect(h.editor.cancelDrag()).toBe(false);
    h.editor.dragStart(5, [50.2, 25.2]);
    h.editor.dragMove(5, [53, 25.2]);
    expect(h.editor.cancelDrag()).toBe(true);
    expect(h.editor.drag.value).toBeNull();
    expect(h.editor.solveHeld.value).toBe(false);
    expect(h.editor.dragMove(5, [60, 25.2])).toBeNull();
    h.editor.dragEnd(5, [60, 25.2]);
    expect(h.log.map((e) => e.kind)).toEqual(['move', 'cancel']);
  });

  it('drags a free shock eye on its arc, unsnapped', () => {
    const h = harness([shockPair]);
    h.editor.dragStart(3, [200, 0]);
    h.tick(60);
    const at = h.editor.dragMove(3, [190.33, 40.77])!;
    expect(Math.hypot(at[0], at[1])).toBeCloseTo(200, 9);
    expect(h.editor.guide.value?.length).toBe(200);
    h.editor.dragEnd(3, [190.33, 40.77]);
    expect(h.editor.guide.value).toBeNull();
  });

  it('keeps one nudge gesture while the arrow is held and opens another after release', () => {
    const h = harness();
    h.editor.select({ primary: 4, points: [4] });
    h.editor.nudge('ArrowUp');
    h.editor.nudge('ArrowUp');
    expect(h.points[4]![1]).toBeCloseTo(21.0, 9);
    h.editor.endNudge();
    h.editor.nudge('ArrowRight');
    h.editor.endNudge();
    expect(h.gestures).toEqual(['nudge', 'nudge']);
    expect(h.log.filter((e) => e.kind === 'commit')).toHaveLength(2);
  });

  it('Tab from the last point clears the selection and lets the focus go', () => {
    const h = harness();
    h.editor.select({ primary: 6, points: [6] });
    expect(h.editor.key({ key: 'Tab' })).toBe('leave');
    expect(h.editor.selection.value.points).toEqual([]);
    h.editor.select({ primary: 6, points: [6] });
    expect(h.editor.key({ key: 'w' })).toBe('handled');
    expect(h.editor.selection.value.primary).toBe(2);
  });
});
