import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { afterRemoval, keptRunIds, withAddedRuns, type Run } from './runList';
import { daqHarness, runFile } from './testing';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const file = (name: string, size = 10, lastModified = 1) => ({ name, size, lastModified });
const run = (id: number, name: string, size = 10) => ({ id, name, file: file(name, size) });
const ids = (runs: readonly Run<ReturnType<typeof file>>[]) => runs.map((r) => r.id);

describe('run list rules', () => {
  it.each([
    ['appends new files in order', [run(1, 'a'), run(2, 'b')], [run(3, 'c'), run(4, 'd')], [1, 2, 3, 4]],
    ['puts a listed file’s new run in its place', [run(1, 'a'), run(2, 'b'), run(3, 'c')], [run(4, 'b')], [1, 4, 3]],
    ['takes a file of another size as another file', [run(1, 'a')], [run(2, 'a', 11)], [1, 2]],
  ])('adding %s', (_, runs, added, expected) => {
    expect(ids(withAddedRuns(runs, added))).toEqual(expected);
  });

  const list = [run(1, 'a'), run(2, 'b'), run(3, 'c')];
  it.each([
    ['the comparison clears it', 2, { primaryId: 1, compareId: 2 }, { primaryId: 1, compareId: null }],
    ['the primary makes the comparison primary', 1, { primaryId: 1, compareId: 3 }, { primaryId: 3, compareId: null }],
    ['the primary alone takes the run at its place', 2, { primaryId: 2, compareId: null }, { primaryId: 3, compareId: null }],
    ['the last primary takes the one before', 3, { primaryId: 3, compareId: null }, { primaryId: 2, compareId: null }],
    ['another run leaves the choice', 3, { primaryId: 1, compareId: 2 }, { primaryId: 1, compareId: 2 }],
  ])('removing %s', (_, id, choice, expected) => {
    expect(afterRemoval(list, choice, id)).toMatchObject(expected);
  });

  it('removes the only run to no primary and ignores an unknown id', () => {
    expect(afterRemoval([run(1, 'a')], { primaryId: 1, compareId: null }, 1)).toEqual({ runs: [], primaryId: null, compareId: null });
    expect(afterRemoval(list, { primaryId: 1, compareId: null }, 9)).toBeNull();
  });

  it('keeps primary, comparison and the recently kept first, five at most', () => {
    const six = [1, 2, 3, 4, 5, 6].map((id) => ({ id }));
    expect(keptRunIds(six, { primaryId: 1, compareId: null }, [])).toEqual([1, 2, 3, 4, 5]);
    expect(keptRunIds(six, { primaryId: 6, compareId: 2 }, [1, 2, 3, 4, 5])).toEqual([6, 2, 1, 3, 4]);
  });
});

describe('RecordingRuns', () => {
  it('makes one run of a file given twice, and reads a listed file again in place as primary', () => {
    const h = daqHarness();
    h.runs.addFiles([runFile('a.csv'), runFile('a.csv'), runFile('b.csv')]);
    expect(h.runs.runs.map((r) => [r.id, r.name])).toEqual([[1, 'a.csv'], [2, 'b.csv']]);
    h.runs.setCompare(2);
    h.runs.addFiles([runFile('a.csv')]);
    expect(h.runs.runs.map((r) => r.id)).toEqual([3, 2]);
    expect([h.runs.primaryId, h.runs.compareId]).toEqual([3, 2]);
    expect(h.worker.keptDecodeIds).toEqual([3, 2]);
  });

  it('keeps five of six runs; choosing the sixth decodes it and drops the least recently used', () => {
    const h = daqHarness();
    h.runs.addFiles(['1', '2', '3', '4', '5', '6'].map((n) => runFile(`${n}.csv`)));
    expect(h.runs.keptIds).toEqual([1, 2, 3, 4, 5]);
    expect(h.worker.keptDecodeIds).toEqual([1, 2, 3, 4, 5]);
    h.runs.setPrimary(6);
    expect(h.runs.keptIds).toEqual([6, 1, 2, 3, 4]);
    expect(h.worker.keptDecodeIds).toEqual([6, 1, 2, 3, 4]);
    expect(h.session.fileName).toBe('6.csv');
  });

  it('swaps, and ignores a comparison that is the primary or unknown', () => {
    const h = daqHarness();
    h.runs.addFiles([runFile('a.csv'), runFile('b.csv'), runFile('c.csv')]);
    h.runs.setCompare(1);
    h.runs.setCompare(9);
    expect(h.runs.compareId).toBeNull();
    h.runs.setCompare(3);
    h.runs.swap();
    expect([h.runs.primaryId, h.runs.compareId]).toEqual([3, 1]);
    expect([h.session.fileName, h.compareSession.fileName]).toEqual(['c.csv', 'a.csv']);
    h.runs.setPrimary(1);
    expect([h.runs.primaryId, h.runs.compareId]).toEqual([1, 3]);
    h.runs.removeRun(1);
    expect([h.runs.primaryId, h.runs.compareId]).toEqual([3, null]);
    expect(h.compareSession.status).toBe('empty');
    // Swapping the worker's runs reads nothing again.
    expect(h.workers.made).toHaveLength(1);
    expect(h.runs.client().decodeCount).toBe(3);
  });
});
