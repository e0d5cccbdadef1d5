// The open-bike store's assistant bridge with the real solver: the read
// sections, the solver input checks, edits as one all-or-nothing record,
// previews that leave nothing behind, and solves held to the end of an edit
// giving the same bike and answers as solving after every operation.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { toRaw } from 'vue';
import { deepCopy } from '@/shared';
import { initEngine, setSolverLogger, solverFacade } from '../solver';
import { createBikeSolve, createRecomputeSteps, type BikeSolve } from '../recompute';
import { defaultChipConfig } from '../schema/solverInfo';
import type { BikeDefinition } from '../schema/bike';
import { createBikeData, type BikeDataOptions } from './bikeData';
import { CLOSE_SELECTED_MESSAGE, PAYLOAD_TOO_LARGE_MESSAGE, SOLVER_PAYLOAD_LIMIT, notComputableMessage } from './agent';
import type { EditOperation } from './editOperations';
import { fixtureBike, memoryStorage, quietLogger, refusalOf, singlePivotBike } from './testing';

beforeAll(async () => {
  setSolverLogger({ emit: vi.fn() });
  await initEngine();
});

const data = (options: BikeDataOptions = {}) =>
  createBikeData({ storage: memoryStorage().storage, logger: quietLogger(), pageEvents: false, ...options });

function open(bike: BikeDefinition, options: BikeDataOptions = {}) {
  const store = data(options);
  const handle = store.putBike(bike)!;
  const rec = store.state.bikes.get(handle)!;
  return { store, handle, rec, bike: () => toRaw(rec.bike), records: () => rec.mutator.records.length };
}

describe('read sections', () => {
  it('reports only the frame and link 1 of a single pivot, with the placed points', () => {
    const { store, handle } = open(singlePivotBike());
    const { points, links } = store.agent.read(handle, { sections: ['points', 'links'] }) as {
      points: { point: number; links: number[]; role: string }[];
      links: { link: number }[];
    };
    expect(points).toHaveLength(20);
    expect(new Set(points.flatMap((p) => p.links))).toEqual(new Set([0, 1]));
    expect(points[0]).toMatchObject({ point: 0, name: 'BB', links: [0], role: 'placed' });
    expect(points.filter((p) => p.role === 'placed').map((p) => p.point)).toEqual([0, 1, 19]);
    expect(links.map((l) => l.link)).toEqual([0, 1]);
  });

  it('gives a four-bar its pivots, carried points and spans that count the carried points', () => {
    const { store, handle, bike } = open(fixtureBike('four-bar.json'));
    const { links } = store.agent.read(handle, { sections: ['links'] }) as {
      links: { link: number; pivots: { point: number; connectsTo: number }[]; carries: { point: number }[]; span: number }[];
    };
    const frame = links[0]!;
    expect(frame.pivots).toEqual([
      { point: 4, name: 'Frame - L1', connectsTo: 1 },
      { point: 7, name: 'L3 - Frame', connectsTo: 3 },
    ]);
    expect(frame.carries.map((c) => c.point)).toEqual([0, 2]);
    const p = bike().points;
    const d = (a: number, b: number) => Math.hypot(p[a]![0] - p[b]![0], p[a]![1] - p[b]![1]);
    expect(links[2]!.carries.map((c) => c.point)).toEqual([1]);
    expect(links[2]!.span).toBeCloseTo(Math.max(d(1, 5), d(1, 6), d(5, 6)), 9);
  });

  it('holds back the shock eyes and the sensor ends from the free points', () => {
    const doc = fixtureBike('four-bar.json');
    Object.assign(doc.solverInfo, { shockLengthFixed: 1, shockPinnedEnd: 'start', usesDAQ: 1 });
    const { store, handle } = open(doc);
    const { patchablePoints } = store.agent.solverInput(handle)!;
    expect(patchablePoints).toEqual([4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18]);
    const { points } = store.agent.read(handle, { sections: ['points'] }) as { points: { role: string }[] };
    expect([2, 3, 14, 15].map((i) => points[i]!.role)).toEqual(['constrained', 'constrained', 'constrained', 'constrained']);
    expect(store.agent.fixedLengthPairs(handle)!.map((pair) => [pair.kind, pair.pin, pair.free])).toEqual([
      ['shock', 2, 3],
      ['daq', 14, 15],
    ]);
  });

  it('lists the selected size or every size, and each chip with what it offsets', () => {
    const { store, handle } = open(fixtureBike('four-bar.json'));
    store.agent.edit(handle, [
      { op: 'setSolverInfo', field: 'selectedChip', value: 1 },
      { op: 'setChipPoint', table: 'secondary', point: 6, axis: 'x', value: 2 },
    ]);
    const one = store.agent.read(handle, { sections: ['geometry', 'chips'] }) as {
      geometry: { sizes: unknown[]; fields: { field: string; values: unknown[] }[] };
      chips: {
        offsetPoints: { point: number; table: string }[];
        chips: { name: string; offsets: unknown[]; parameters: Record<string, number> }[];
        solution: { issue: string | null; geometry: { values: number[] }[] | null };
      };
    };
    expect(one.geometry.sizes).toEqual([{ size: 0, name: 'M' }]);
    expect(one.geometry.fields.map((f) => f.field)).toHaveLength(26);
    expect(one.chips.chips[1]).toEqual({
      chip: 1,
      name: 'Low',
      offsets: [{ point: 6, name: 'L2 - L3', table: 'secondary', x: 2, y: 0 }],
      parameters: { rearWheel: 720.5, shockStroke: 150 },
    });
    expect(one.chips.solution.issue).toBeNull();
    expect(one.chips.solution.geometry!.every((row) => row.values.length === 1)).toBe(true);
    const all = store.agent.read(handle, { sections: ['geometry', 'chips'], allSizes: true }) as typeof one;
    expect(all.geometry.sizes).toEqual([{ size: 0, name: 'M' }, { size: 1, name: 'L' }]);
    expect(all.chips.solution.geometry!.every((row) => row.values.length === 2)).toBe(true);
  });

  it.each([
    { sliderRef: 0, left: [] as number[] },
    { sliderRef: 1, left: [6, 7] },
    { sliderRef: 2, left: [7] },
  ])('leaves the slider points out of the chip offsets (sliderRef $sliderRef)', ({ sliderRef, left }) => {
    const doc = fixtureBike('four-bar.json');
    doc.solverInfo.sliderRef = sliderRef;
    const { store, handle } = open(doc);
    const { chips } = store.agent.read(handle, { sections: ['chips'] }) as {
      chips: { offsetPoints: { point: number; table: string }[] };
    };
    const pairs = chips.offsetPoints.map((c) => `${c.point}${c.table[0]}`);
    for (const point of left) expect(pairs.filter((p) => p.startsWith(String(point)))).toEqual([]);
    // Point 6 is link 2's third entry (after the wheel and point 5), not link 3's.
    if (sliderRef === 2) expect(pairs.filter((p) => p.startsWith('6'))).toEqual(['6p']);
    if (sliderRef === 0) expect(pairs).toEqual(expect.arrayContaining(['6p', '6s', '7p', '7s']));
  });

  it('cuts a long model name in list rows and the summary without leaving half a surrogate pair', () => {
    const doc = fixtureBike('four-bar.json');
    doc.modelName = `${'n'.repeat(199)}😀`;
    const { store, handle } = open(doc);
    const [row] = store.agent.list();
    expect(row!.modelName).toBe('n'.repeat(199));
    const { summary } = store.agent.read(handle, { sections: ['summary'] }) as { summary: { modelName: string } };
    expect(summary.modelName).toHaveLength(199);
  });
});

describe('solver input', () => {
  it('refuses a bike whose derived stack is not a number on size 1, in every call', () => {
    const steps = createRecomputeSteps({
      facade: {
        computeGeometry(bike) {
          const answer = solverFacade.computeGeometry(bike);
          (answer.stack as (number | null)[])[1] = null;
          return answer;
        },
        computeLinkage: (bike) => solverFacade.computeLinkage(bike),
      },
    });
    const { store, handle, bike, records } = open(fixtureBike('four-bar.json'), { steps });
    expect(Number.isNaN(bike().geometry.stack[1])).toBe(true);
    const message = notComputableMessage('Stack', 1);
    expect(refusalOf(() => store.agent.solverInput(handle)).message).toBe(message);
    expect(refusalOf(() => store.agent.edit(handle, [{ op: 'setGeo', field: 'reach', size: 1, value: 470 }])).message).toBe(message);
    expect(records()).toBe(0);
    const { geometry } = store.agent.read(handle, { sections: ['geometry'], allSizes: true }) as {
      geometry: { fields: { field: string; values: (number | null)[] }[] };
    };
    expect(geometry.fields.find((f) => f.field === 'stack')!.values[1]).toBeNull();
  });

  it('refuses a bike whose solver input is too large, in every call, and leaves it as it was', () => {
    const doc = fixtureBike('four-bar.json');
    for (const [key, row] of Object.entries(doc.geometry)) {
      (doc.geometry as Record<string, unknown[]>)[key] = Array.from({ length: 10 }, (_, i) => (key === 'name' ? `S${i}` : row[0]));
    }
    doc.outline.sizes = Array.from({ length: 10 }, () => ({}));
    const chip = defaultChipConfig('c'.repeat(255));
    doc.solverInfo.chipConfigs = [defaultChipConfig(), ...Array.from({ length: 800 }, () => deepCopy(chip))];
    const { store, handle, bike, records } = open(doc);
    expect(store.agent.referencePayload(handle)!.length).toBeGreaterThan(SOLVER_PAYLOAD_LIMIT);
    const before = deepCopy(bike());
    expect(refusalOf(() => store.agent.solverInput(handle)).message).toBe(PAYLOAD_TOO_LARGE_MESSAGE);
    const rename: EditOperation[] = [{ op: 'setInfo', field: 'brand', value: 'Other' }];
    expect(refusalOf(() => store.agent.edit(handle, rename)).message).toBe(PAYLOAD_TOO_LARGE_MESSAGE);
    expect(refusalOf(() => store.agent.preview(handle, rename)).message).toBe(PAYLOAD_TOO_LARGE_MESSAGE);
    expect(bike()).toEqual(before);
    expect(records()).toBe(0);
  });
});

describe('edits are all or nothing', () => {
  it('leaves bike, history and results as they were when the second operation is refused', () => {
    const { store, handle, rec, bike, records } = open(fixtureBike('six-bar-bench.json'));
    store.agent.edit(handle, [{ op: 'setInfo', field: 'brand', value: 'First' }]);
    const before = deepCopy(bike());
    const result = rec.result;
    const refusal = refusalOf(() =>
      store.agent.edit(handle, [
        { op: 'setPoint', point: 5, axis: 'x', value: -390 },
        { op: 'setPoint', point: 1, axis: 'x', value: -400 },
      ]),
    );
    expect(refusal.message).toMatch(/^Point 1 is placed/);
    expect(bike()).toEqual(before);
    expect(rec.result).toBe(result);
    expect(records()).toBe(1);
    expect(store.isBikeUnsaved(handle)).toBe(true);
  });

  it('reports a value set and set back as unchanged, records nothing, and undo reaches the step before', () => {
    const { store, handle, bike, records } = open(fixtureBike('four-bar.json'));
    store.agent.edit(handle, [{ op: 'setInfo', field: 'version', value: '2.0' }]);
    const reach = bike().geometry.reach[0]!;
    const answer = store.agent.edit(handle, [
      { op: 'setGeo', field: 'reach', size: 0, value: reach + 15 },
      { op: 'setGeo', field: 'reach', size: 0, value: reach },
    ])!;
    expect(answer.ops).toEqual([
      { op: 'setGeo', outcome: 'unchanged' },
      { op: 'setGeo', outcome: 'unchanged' },
    ]);
    expect(answer.geometry).toEqual([]);
    expect(records()).toBe(1);
    expect(store.agent.undo(handle)).toBe(true);
    expect(bike().version).toBe('0.1.0');
    expect(store.agent.undo(handle)).toBe(false);
    expect(store.agent.redo(handle)).toBe(true);
    expect(bike().version).toBe('2.0');
  });

  it('commits a drag in progress as its own record before an edit', () => {
    const { store, handle, bike, records } = open(fixtureBike('four-bar.json'));
    const start = [...bike().points[5]!];
    const drag = store.startPointGesture('drag');
    drag.move([[5, [start[0]! + 4, start[1]!]]]);
    store.agent.edit(handle, [{ op: 'setInfo', field: 'brand', value: 'After the drag' }]);
    expect(drag.isOpen).toBe(false);
    expect(records()).toBe(2);
    store.agent.undo(handle);
    expect(bike().points[5]![0]).toBe(start[0]! + 4);
    store.agent.undo(handle);
    expect(bike().points[5]).toEqual(start);
  });

  it('reports what moved: derived rows, chip-applied rows and link spans', () => {
    const { store, handle, bike } = open(fixtureBike('four-bar.json'));
    const p = bike().points;
    const link1 = Math.hypot(p[5]![0] - p[4]![0], p[5]![1] - p[4]![1]);
    const answer = store.agent.edit(handle, [
      { op: 'setSolverInfo', field: 'selectedChip', value: 1 },
      { op: 'setGeo', field: 'reach', size: 1, value: 480 },
      { op: 'setPoint', point: 5, axis: 'y', value: 30 },
    ])!;
    expect(answer.geometry.filter((g) => g.field === 'fc').map((g) => g.size)).toEqual([1]);
    expect(answer.geometry.every((g) => !['reach', 'hta'].includes(g.field))).toBe(true);
    expect(answer.chipGeometry.length).toBeGreaterThan(0);
    expect(answer.chipGeometry.every((g) => g.size === 0)).toBe(true);
    // Point 5 moved on links 1 and 2; link 2's span runs from the axle to point 6, so only link 1's changed.
    expect(answer.linkSpans).toEqual([{ link: 1, before: link1, after: Math.hypot(p[5]![0] - p[4]![0], 30 - p[4]![1]) }]);
    expect(answer.solverPayload).toBe(store.agent.referencePayload(handle));
    expect(JSON.parse(answer.solverPayload).solverInfo.resolution).toBe(0.5);
    expect(bike().solverInfo.selectedChip).toBe(1);
  });
});

describe('opening, closing and selection', () => {
  it('refuses to close the selected bike, closes another and keeps the selection', () => {
    const store = data();
    const a = store.putBike(fixtureBike('four-bar.json'))!;
    const b = store.putBike(singlePivotBike())!;
    expect(refusalOf(() => store.agent.close(b)).message).toBe(CLOSE_SELECTED_MESSAGE);
    expect(store.agent.close(a)).toBe(true);
    expect(store.state.order).toEqual([b]);
    expect(store.agent.close('nobody')).toBeUndefined();
  });

  it('adds and duplicates bikes without taking the user\'s selection', () => {
    const store = data();
    const selected = store.putBike(fixtureBike('four-bar.json'))!;
    const added = store.agent.add(singlePivotBike())!;
    const fresh = store.agent.add()!;
    const copy = store.agent.duplicate(added)!;
    expect(store.state.selectedUid).toBe(selected);
    expect(store.state.order).toEqual([selected, added, fresh, copy]);
    expect(store.isBikeUnsaved(added)).toBe(false);
    expect(store.isBikeUnsaved(fresh)).toBe(true);
    expect(store.agent.list().map((r) => r.selected)).toEqual([true, false, false, false]);
  });
});

describe('held solves', () => {
  const ops: EditOperation[] = [
    { op: 'setPoint', point: 5, axis: 'x', value: -395 },
    { op: 'setGeo', field: 'reach', size: 0, value: 455 },
    { op: 'setDrivetrain', field: 'chainringSize', value: 34 },
    { op: 'setChainLocked', locked: true },
    { op: 'pickChainLinks', links: 120 },
    { op: 'setSolverInfo', field: 'shockStroke', value: 58 },
    { op: 'setPoints', points: [{ point: 9, x: -104, y: 226 }, { point: 10, x: 24, y: 218 }] },
    { op: 'setInfo', field: 'modelName', value: 'Held' },
  ];

  /** The same edit on two stores, one solving after every operation. */
  function both<T>(run: (store: ReturnType<typeof data>, handle: string) => T) {
    const doc = fixtureBike('six-bar-bench.json');
    return [false, true].map((every) => {
      const engineSolve = createBikeSolve({ unwrap: (v) => (v !== null && typeof v === 'object' ? toRaw(v) : v) });
      let solves = 0;
      const solve: BikeSolve = (bike, toast) => {
        solves++;
        return engineSolve(bike, toast);
      };
      const { store, handle, rec, bike } = open(deepCopy(doc), { agentSolveEveryOperation: every, solve });
      solves = 0;
      const answer = run(store, handle);
      return {
        solves,
        answer,
        bike: deepCopy(bike()),
        kinematicData: rec.result.kinematicData,
        outcome: [rec.solveFailed, rec.invalidParams, rec.failedFallbacks, rec.failedSprocketClearance],
        records: rec.mutator.records.length,
      };
    });
  }

  it('gives the same bike, results and answers as solving after every operation', () => {
    const [held, every] = both((store, handle) => store.agent.edit(handle, ops));
    expect(held!.records).toBe(1);
    // Once for the chain lock, which reads the drivetrain report, and once at the end.
    expect(held!.solves).toBe(2);
    expect(every!.solves).toBe(7);
    expect(held!.bike).toEqual(every!.bike);
    expect(held!.answer).toEqual(every!.answer);
    expect(held!.kinematicData).toEqual(every!.kinematicData);
    expect(held!.outcome).toEqual(every!.outcome);
    expect(held!.answer!.ops.every((e) => e.outcome === 'changed')).toBe(true);
  });

  it('previews the same answers as solving every time and leaves bike and results as they were', () => {
    const [held, every] = both((store, handle) => {
      const rec = store.state.bikes.get(handle)!;
      const before = { bike: deepCopy(toRaw(rec.bike)), result: rec.result };
      const answer = store.agent.preview(handle, ops);
      expect(toRaw(rec.bike)).toEqual(before.bike);
      return { answer, resultKept: rec.result === before.result, records: rec.mutator.records.length };
    });
    expect(held!.answer.answer).toEqual(every!.answer.answer);
    expect(held!.answer.resultKept).toBe(true);
    expect(held!.answer.records).toBe(0);
    expect(held!.solves).toBe(1);
    expect(held!.kinematicData).toEqual(every!.kinematicData);
    expect(held!.outcome).toEqual(every!.outcome);
  });

  it('previews points and chip geometry after the operations', () => {
    const { store, handle, bike } = open(fixtureBike('four-bar.json'));
    const moved = store.agent.previewPoints(handle, [{ op: 'setPoint', point: 6, axis: 'y', value: 340 }])!;
    expect(moved.points[6]!.y).toBe(340);
    expect(bike().points[6]![1]).toBe(330);
    const chip = store.agent.previewChip(handle, {
      ops: [{ op: 'setSolverInfo', field: 'selectedChip', value: 1 }],
      fields: ['bbHeight', 'stack', 'chainLinks', 'nonsense'],
    })!;
    expect(Object.keys(chip.geometry)).toEqual(['bbHeight', 'stack']);
    expect(chip.ops).toEqual([{ op: 'setSolverInfo', outcome: 'changed', stored: 1 }]);
    expect(bike().solverInfo.selectedChip).toBe(0);
  });
});
