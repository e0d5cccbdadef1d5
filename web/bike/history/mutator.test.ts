import { describe, expect, it, vi } from 'vitest';
import { BIKE_RECOMPUTED_PATHS, Mutator, triggersMatch, type Path } from './mutator';
import { createDefaultBike, type BikeDefinition } from '../schema';

interface Doc {
  a: number;
  list: number[];
  points: [number, number][];
  nested: { name: string; value: number };
  derived: number;
  [key: string]: unknown;
}

function makeDoc(): Doc {
  return {
    a: 1,
    list: [1, 2, 3],
    points: Array.from({ length: 20 }, (_, i): [number, number] => [i, 0]),
    nested: { name: 'n', value: 5 },
    derived: 0,
  };
}

/** A history with one recompute step on `points` that keeps `derived` at the sum of the x values. */
function setup(maxRecords?: number) {
  const doc = makeDoc();
  const m = new Mutator(doc, { maxRecords });
  const effect = vi.fn(() => {
    doc.derived = doc.points.reduce((s, p) => s + p[0], 0);
  });
  m.addSideEffect(['points'], effect, 'sum');
  effect.mockClear();
  const onCommit = vi.fn();
  m.onCommit = onCommit;
  return { doc, m, effect, onCommit };
}

describe('changes and records', () => {
  it('makes no record for the same value and one for an equal new list', () => {
    const { doc, m, effect, onCommit } = setup();
    m.mutate(['a'], 1);
    m.mutate(['points'], doc.points);
    expect(m.records).toHaveLength(0);
    expect(effect).not.toHaveBeenCalled();
    m.mutate(['list'], [1, 2, 3]);
    expect(m.records).toHaveLength(1);
    expect(onCommit).toHaveBeenCalledTimes(1);
  });

  it('keeps copies that later edits do not alter', () => {
    const { doc, m } = setup();
    const value = { name: 'x', value: 1 };
    m.mutate(['nested'], value);
    value.value = 99;
    doc.nested.name = 'changed in place';
    m.undo();
    expect(doc.nested).toEqual({ name: 'n', value: 5 });
    m.redo();
    expect(doc.nested).toEqual({ name: 'x', value: 1 });
  });

  it('drops the redo branch on a new change', () => {
    const { m } = setup();
    m.mutate(['a'], 2);
    m.mutate(['a'], 3);
    m.mutate(['a'], 4);
    expect(m.undo()).toBe(true);
    expect(m.undo()).toBe(true);
    m.mutate(['a'], 10);
    expect(m.records).toHaveLength(2);
    expect(m.redo()).toBe(false);
  });

  it('answers false at both ends of the history', () => {
    const { m } = setup();
    expect(m.undo()).toBe(false);
    expect(m.redo()).toBe(false);
    m.mutate(['a'], 2);
    expect(m.redo()).toBe(false);
    expect(m.undo()).toBe(true);
    expect(m.undo()).toBe(false);
    expect(m.idx).toBe(-1);
  });

  it('returns to the same state by undo and redo and recomputes each time', () => {
    const { doc, m, effect } = setup();
    m.mutate(['points', 3], [103, 0]);
    expect(doc.derived).toBe(290);
    expect(effect).toHaveBeenCalledTimes(1);
    m.undo();
    expect(doc.points[3]).toEqual([3, 0]);
    expect(doc.derived).toBe(190);
    m.redo();
    expect(doc.points[3]).toEqual([103, 0]);
    expect(doc.derived).toBe(290);
    expect(effect).toHaveBeenCalledTimes(3);
  });

  it('records several paths as one record and runs the steps once', () => {
    const { doc, m, effect } = setup();
    m.mutateMany([
      { path: ['points', 1], value: [11, 0] },
      { path: ['points', 2], value: [12, 0] },
      { path: ['a'], value: 1 },
    ]);
    expect(m.records).toHaveLength(1);
    expect(effect).toHaveBeenCalledTimes(1);
    m.undo();
    expect(doc.points.slice(1, 3)).toEqual([[1, 0], [2, 0]]);
    expect(effect).toHaveBeenCalledTimes(2);
  });

  it('undoes a whole-field replacement', () => {
    const { doc, m } = setup();
    m.mutate(['nested'], { name: 'new', value: 7 });
    m.mutate([], { a: 50, list: [9] });
    expect(doc.a).toBe(50);
    m.undo();
    expect(doc.a).toBe(1);
    expect(doc.list).toEqual([1, 2, 3]);
    m.undo();
    expect(doc.nested).toEqual({ name: 'n', value: 5 });
  });

  it('records a gesture as one change from its start to its end', () => {
    const { doc, m } = setup();
    const start = [...doc.points[5]!] as [number, number];
    for (let i = 1; i <= 30; i++) m.mutateUnrecorded(['points', 5], [5 + i, i]);
    expect(m.records).toHaveLength(0);
    expect(doc.derived).toBe(190 + 30);
    m.mutate(['points', 5], [35, 30], start);
    expect(m.records).toHaveLength(1);
    m.undo();
    expect(doc.points[5]).toEqual([5, 0]);
    expect(doc.derived).toBe(190);
  });
});

describe('groups and previews', () => {
  it('makes one record for a group, also for a group inside a group', () => {
    const { doc, m, onCommit } = setup();
    const result = m.group(() => {
      m.mutate(['a'], 2);
      m.group(() => m.mutate(['list'], [4]));
      return 'done';
    });
    expect(result).toBe('done');
    expect(m.records).toHaveLength(1);
    expect(onCommit).toHaveBeenCalledTimes(1);
    m.undo();
    expect(doc.a).toBe(1);
    expect(doc.list).toEqual([1, 2, 3]);
  });

  it('undoes a group that changes one path twice to the value before the group, and redoes it to the last', () => {
    const { doc, m, effect } = setup();
    m.group(() => {
      m.mutate(['a'], 2);
      m.mutate(['points', 3], [7, 7]);
      m.mutate(['a'], 3);
      m.mutate(['points', 3], [9, 9]);
    });
    expect(m.records).toHaveLength(1);
    m.undo();
    expect(doc.a).toBe(1);
    expect(doc.points[3]).toEqual([3, 0]);
    expect(doc.derived).toBe(190);
    m.redo();
    expect(doc.a).toBe(3);
    expect(doc.points[3]).toEqual([9, 9]);
    expect(doc.derived).toBe(196);
    expect(effect).toHaveBeenCalled();
  });

  it('makes no record for a group without changes or with changes that cancel', () => {
    const { m } = setup();
    m.group(() => undefined);
    m.group(() => {
      m.mutate(['a'], 2);
      m.mutate(['a'], 1);
    });
    expect(m.records).toHaveLength(0);
  });

  it('leaves nothing of a group that throws', () => {
    const { doc, m } = setup();
    const before = structuredClone(doc);
    expect(() =>
      m.group(() => {
        m.mutate(['a'], 2);
        m.mutate(['points', 0], [50, 50]);
        throw new Error('boom');
      }),
    ).toThrow('boom');
    expect(doc).toEqual(before);
    expect(m.records).toHaveLength(0);
  });

  it('restores everything after a preview, recomputing derived values', () => {
    const { doc, m, effect } = setup();
    const before = structuredClone(doc);
    const seen = m.preview(() => {
      m.mutate(['points', 0], [1000, 0]);
      m.group(() => m.mutate(['a'], 7));
      return doc.derived;
    });
    expect(seen).toBe(1190);
    expect(doc).toEqual(before);
    expect(m.records).toHaveLength(0);
    expect(effect.mock.calls.length).toBeGreaterThanOrEqual(2);
  });

  it('restores after a preview that throws, and puts an outer capture back', () => {
    const { doc, m } = setup();
    m.group(() => {
      m.mutate(['a'], 3);
      expect(() =>
        m.preview(() => {
          m.mutate(['a'], 4);
          throw new Error('no');
        }),
      ).toThrow('no');
      expect(doc.a).toBe(3);
      m.mutate(['list'], []);
    });
    expect(m.records).toHaveLength(1);
    m.undo();
    expect(doc.a).toBe(1);
    expect(doc.list).toEqual([1, 2, 3]);
  });
});

describe('saved state and the record limit', () => {
  it('tracks unsaved changes through undo', () => {
    const { m } = setup();
    expect(m.hasUnsavedChanges()).toBe(false);
    m.mutate(['a'], 2);
    expect(m.hasUnsavedChanges()).toBe(true);
    m.undo();
    expect(m.hasUnsavedChanges()).toBe(false);
    m.markUnsaved();
    expect(m.hasUnsavedChanges()).toBe(true);
    m.markSaved();
    expect(m.hasUnsavedChanges()).toBe(false);
  });

  it('keeps at most the limit and loses a saved state it can no longer reach', () => {
    const { m } = setup(5000);
    for (let i = 0; i < 5001; i++) m.mutate(['a'], i + 100);
    expect(m.records).toHaveLength(5000);
    expect(m.idx).toBe(4999);
    while (m.undo());
    expect(m.hasUnsavedChanges()).toBe(true);
  });

  it('makes the base state the saved one when the saved record is dropped', () => {
    const { m } = setup(3);
    m.mutate(['a'], 2);
    m.markSaved();
    m.mutate(['a'], 3);
    m.mutate(['a'], 4);
    m.mutate(['a'], 5);
    expect(m.records).toHaveLength(3);
    while (m.undo());
    expect(m.hasUnsavedChanges()).toBe(false);
  });
});

describe('recompute steps', () => {
  it.each([
    [['points', 'geometry'], [['outline', 'sizes', 0], ['brand']], false],
    [['points'], [['points', 3, 0]], true],
    [['points'], [[]], true],
    [['name'], [['solverInfo', 'chipConfigs', 1, 'name']], true],
    [['geometry'], [['brand'], ['geometry', 'reach']], true],
  ] as [string[], Path[], boolean][])('triggers %j on %j: %s', (triggers, paths, expected) => {
    expect(triggersMatch(triggers, paths)).toBe(expected);
  });

  it('runs a new step at once unless told otherwise', () => {
    const m = new Mutator(makeDoc());
    const now = vi.fn();
    const later = vi.fn();
    m.addSideEffect(['a'], now, 'now');
    m.addSideEffect(['a'], later, 'later', false);
    expect(now).toHaveBeenCalledTimes(1);
    expect(later).not.toHaveBeenCalled();
    m.runSideEffects(['a']);
    expect(later).toHaveBeenCalledTimes(1);
  });
});

describe('record size', () => {
  it('shares unchanged structure between records of a whole-field replacement', () => {
    const bike: BikeDefinition = createDefaultBike();
    const m = new Mutator(bike);
    for (let i = 0; i < 3; i++) {
      const next = structuredClone(bike.solverInfo);
      next.chipConfigs[0]!.hta = i + 1;
      m.mutate(['solverInfo'], next);
    }
    const [r1, r2] = m.records as { prev: BikeDefinition['solverInfo']; value: BikeDefinition['solverInfo'] }[];
    expect(r1!.value.chipSolution).toBe(r1!.prev.chipSolution);
    expect(r2!.prev).toBe(r1!.value);
    expect(r2!.value.chipConfigs[0]!.primary).toBe(r1!.value.chipConfigs[0]!.primary);
    expect(Object.isFrozen(r2!.value)).toBe(true);
    m.undo();
    expect(Object.isFrozen(bike.solverInfo)).toBe(false);
    expect(bike.solverInfo.chipConfigs[0]!.hta).toBe(2);
  });
});

describe('recomputed parts', () => {
  it('leaves the chip solution out of records and lets its step rebuild it on undo', () => {
    const bike: BikeDefinition = createDefaultBike();
    const m = new Mutator(bike, { recomputedPaths: BIKE_RECOMPUTED_PATHS });
    const step = vi.fn(() => {
      bike.solverInfo.chipSolution = { ...bike.solverInfo.chipSolution, shockStroke: bike.solverInfo.shockStroke + 1 };
    });
    m.addSideEffect(['solverInfo'], step, 'compute-modified-geo');
    const next = structuredClone(bike.solverInfo);
    next.shockStroke = 60;
    m.mutate(['solverInfo'], next);
    expect(bike.solverInfo.chipSolution.shockStroke).toBe(61);
    const record = m.records[0] as { prev: Record<string, unknown>; value: Record<string, unknown>; omitted: unknown };
    expect(record.prev).not.toHaveProperty('chipSolution');
    expect(record.value).not.toHaveProperty('chipSolution');
    expect(record.omitted).toEqual([['chipSolution']]);
    m.undo();
    expect(bike.solverInfo.shockStroke).toBe(55);
    expect(bike.solverInfo.chipSolution.shockStroke).toBe(56);
    m.redo();
    expect(bike.solverInfo.chipSolution.shockStroke).toBe(61);
    expect(bike.solverInfo.chipSolution.points).toHaveLength(20);
  });

  it('keeps a change made inside a recomputed part whole', () => {
    const bike: BikeDefinition = createDefaultBike();
    const m = new Mutator(bike, { recomputedPaths: BIKE_RECOMPUTED_PATHS });
    m.mutate(['solverInfo', 'chipSolution', 'shockStroke'], 70);
    m.undo();
    expect(bike.solverInfo.chipSolution.shockStroke).toBe(55);
  });
});
