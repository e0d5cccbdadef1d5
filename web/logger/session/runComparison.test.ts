import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { lookupIncreasing } from './axisLookup';
import { daqHarness, decodeAndProcess, runFile, seriesData, settle, type DaqHarness } from './testing';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('lookupIncreasing', () => {
  const xs = [0, 10, 10, 20];
  const ys = [0, 1, 2, 3];
  it.each([
    ['below the table: its first value', -5, false, 0],
    ['beyond the table: its last value', 25, false, 3],
    ['inside an interval: linear', 15, false, 2.5],
    ['at a stop: its start', 10, false, 1],
    ['at a stop with latest: its end', 10, true, 2],
    ['at the first point', 0, false, 0],
  ])('%s', (_, value, latest, expected) => {
    expect(lookupIncreasing(xs, ys, value, { latest })).toBe(expected);
  });

  it('reads a zero-width last interval by which side of its start the value lies', () => {
    expect(lookupIncreasing([0, 5, 5], [0, 1, 2], 5)).toBe(1);
    expect(lookupIncreasing([0, 5, 5], [0, 1, 2], 5, { latest: true })).toBe(2);
    expect(lookupIncreasing([0, 5, 5], [0, 1, 2], 6)).toBe(2);
  });
});

/** Primary a.csv (10 s) and comparison b.csv (8 s), both ready; with `distance`, both at 5 m/s. */
async function compared(distance = 0): Promise<DaqHarness> {
  const h = daqHarness();
  h.runs.addFiles([runFile('a.csv'), runFile('b.csv')]);
  h.runs.setCompare(2);
  await decodeAndProcess(h, 1, { duration: 10, distance });
  await decodeAndProcess(h, 2, { duration: 8, distance });
  return h;
}

describe('RunComparison', () => {
  it('stores −0 as 0, clamps the offset into both durations and refuses what is not a number', async () => {
    const h = await compared();
    expect(h.comparison.setOffset(-0)).toBe(true);
    expect(Object.is(h.comparison.offsetS, 0)).toBe(true);
    expect(h.comparison.setOffset(20)).toBe(true);
    expect(h.comparison.offsetS).toBe(8);
    h.comparison.setOffset(-20);
    expect(h.comparison.offsetS).toBe(-10);
    expect(h.comparison.setOffset(Number.NaN)).toBe(false);
    expect(h.comparison.offsetS).toBe(-10);
  });

  it('shifts the primary’s range into the comparison, writes it there, and has none wholly outside', async () => {
    const h = await compared();
    h.session.setSelectRange([2, 6]);
    h.comparison.setOffset(1.5);
    await settle();
    expect(h.comparison.range).toEqual([3.5, 7.5]);
    expect(h.compareSession.selectRange).toEqual([3.5, 7.5]);
    h.comparison.setOffset(3);
    expect(h.comparison.range).toEqual([5, 8]);
    h.comparison.setOffset(6);
    expect(h.comparison.range).toBeNull();
    expect(h.comparison.analysis).toBeNull();
    expect([...h.comparison.toSharedX([6, 7], 'time')]).toEqual([0, 1]);
  });

  it('shows the comparison’s analysis only for the range it was asked', async () => {
    const h = await compared();
    for (const request of h.worker.unanswered('analysis')) h.worker.reply(request, { analysis: { range: [request.t0, request.t1] } });
    await settle();
    h.session.setSelectRange([1, 2]);
    await vi.advanceTimersByTimeAsync(150);
    for (const request of h.worker.unanswered('analysis')) h.worker.reply(request, { analysis: { range: [request.t0, request.t1] } });
    await settle();
    expect(h.comparison.analysis).toEqual({ range: [1, 2] });
    h.session.setSelectRange([3, 4]);
    expect(h.comparison.analysis).toBeNull();
  });

  it('resets offset, anchor and picking when the comparison run changes', async () => {
    const h = await compared(20);
    h.comparison.setPicking(true);
    h.comparison.setOffset(2);
    expect(h.comparison.picking).toBe(true);
    h.runs.addFiles([runFile('c.csv')]);
    h.runs.setPrimary(1);
    h.runs.setCompare(3);
    expect(h.comparison).toMatchObject({ offsetS: 0, anchorT: null, picking: false, active: false });
    // Picking needs both runs loaded with GPS.
    h.comparison.setPicking(true);
    expect(h.comparison.picking).toBe(false);
  });

  it('aligns by GPS; an answer for a pair that changed meanwhile is dropped', async () => {
    const h = await compared(20);
    h.comparison.setPicking(true);
    h.comparison.pick(4);
    expect(h.comparison.picking).toBe(false);
    h.worker.reply(h.worker.unanswered('gpsOffset')[0]!, { offset: { offsetS: 2, missM: 1 } });
    await settle();
    expect(h.comparison).toMatchObject({ offsetS: 2, anchorT: 4 });

    void h.comparison.alignAt(5);
    h.runs.swap();
    h.worker.reply(h.worker.unanswered('gpsOffset')[0]!, { offset: { offsetS: 1, missM: 1 } });
    await settle();
    expect(h.comparison).toMatchObject({ offsetS: 0, anchorT: null });

    void h.comparison.alignAt(5);
    h.worker.reply(h.worker.unanswered('gpsOffset')[0]!, { offset: null });
    await settle();
    expect(h.logger.toast).toHaveBeenLastCalledWith(
      'GPS found no match for that moment in the comparison run. Pick another moment, or set the offset by hand.',
      'info',
    );
    void h.comparison.alignAt(5);
    h.worker.fail(h.worker.unanswered('gpsOffset')[0]!, 'No recording is loaded');
    await settle();
    expect(h.logger.toast).toHaveBeenLastCalledWith('Could not align the runs: No recording is loaded', 'error');
  });

  it('lines the runs up by distance on the distance axis, and by the offset without axis tables', async () => {
    const h = await compared();
    h.axis.setRequested('distance');
    h.session.setSelectRange([2, 4]);
    h.comparison.setOffset(1);
    // No tables: the time offset is used.
    expect(h.comparison.range).toEqual([3, 5]);
    expect(h.comparison.toSharedX([1], 'distance')).toHaveLength(0);

    const tables = daqHarness();
    tables.runs.addFiles([runFile('a.csv'), runFile('b.csv')]);
    tables.runs.setCompare(2);
    for (const [runId, x, y, duration] of [
      [1, [0, 10], [0, 50], 10],
      [2, [0, 2, 4, 8], [0, 10, 10, 30], 8],
    ] as const) {
      const decodeId = tables.decodeIdOf(runId);
      tables.worker.decoded(decodeId, { duration });
      await settle();
      tables.worker.reply(tables.worker.unanswered('process').find((r) => r.decodeId === decodeId)!, {
        report: { durationS: duration, channels: [] },
      });
      await settle();
      const distance = tables.worker.unanswered('series').find((r) => r.decodeId === decodeId)!;
      tables.worker.reply(distance, { data: seriesData([...x], [...y]) });
      await settle();
    }
    tables.axis.setRequested('distance');
    expect(tables.comparison.canAlign).toBe(true);
    // a.csv rides 5 m/s; b.csv stops at 10 m from 2 s to 4 s, then rides 5 m/s. Anchor 0 and
    // offset 0 put both at 0 m: no shift. Primary 2–4 s is 10–20 m, which the comparison
    // reaches at 2 s (the stop's start) and 6 s.
    tables.session.setSelectRange([2, 4]);
    expect(tables.comparison.distanceShift).toBe(0);
    expect(tables.comparison.range).toEqual([2, 6]);
    expect([...tables.comparison.toSharedX([10, 30], 'distance')]).toEqual([10, 30]);
    tables.axis.setRequested('time');
    expect(tables.comparison.range).toEqual([2, 4]);
  });
});
