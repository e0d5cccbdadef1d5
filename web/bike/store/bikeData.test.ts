// The open-bike store against the real solver engine: opening, editing,
// undoing, closing and reopening bikes, gestures, and failed solves.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { toRaw } from 'vue';
import { initEngine, setSolverLogger } from '../solver';
import { createBikeData, BIKE_DATA_KEY, USER_ID_KEY } from './bikeData';
import { fixtureBike, memoryStorage, quietLogger } from './testing';
import { readBike } from '../schema';

beforeAll(async () => {
  setSolverLogger({ emit: vi.fn() });
  await initEngine();
});

function store(storage = memoryStorage()) {
  const logger = quietLogger();
  const data = createBikeData({ storage: storage.storage, logger, pageEvents: false });
  return { data, storage, logger };
}

const records = (data: ReturnType<typeof createBikeData>, uid?: string) =>
  data.state.bikes.get(uid ?? data.state.selectedUid!)!.mutator.records.length;

describe('opening, editing and undoing', () => {
  it('solves an opened bike and follows every edit and its undo', () => {
    const { data } = store();
    const uid = data.putBike(fixtureBike('six-bar-bench.json'))!;
    const open = data.selectedBike!;
    expect(open.solveFailed).toBe(false);
    const before = open.result.kinematicData!;
    expect(before.d_shock.length).toBeGreaterThan(10);
    expect(open.bike.geometry.stack[0]).not.toBe(0); // derived at opening
    expect(data.isBikeUnsaved(uid)).toBe(false);

    data.setPoint(open.bike.points[5]![0] + 5, 5, 0);
    expect(records(data)).toBe(1);
    expect(data.isBikeUnsaved(uid)).toBe(true);
    const after = data.selectedBike!.result.kinematicData!;
    expect(after).not.toBe(before);
    expect(after.leverage).not.toEqual(before.leverage);

    expect(data.undo()).toBe(true);
    expect(data.isBikeUnsaved(uid)).toBe(false);
    expect(data.selectedBike!.result.kinematicData!.leverage).toEqual(before.leverage);
    expect(data.redo()).toBe(true);
    expect(data.selectedBike!.result.kinematicData!.leverage).toEqual(after.leverage);
  });

  it('makes no record for a value equal to the stored one and none for names of no step', () => {
    const { data } = store();
    data.putBike(fixtureBike('four-bar.json'));
    const bike = data.selectedBike!.bike;
    data.setGeo(bike.geometry.reach[0], 'reach', 0);
    data.setFullField(JSON.parse(JSON.stringify(toRaw(bike).outline)), 'outline');
    expect(records(data)).toBe(0);
    const solved = data.selectedBike!.result;
    data.setInfo('Renamed', 'modelName');
    expect(records(data)).toBe(1);
    expect(data.selectedBike!.result).toBe(solved); // no solve ran
  });

  it('closes and reopens bikes with their display, edits and unsaved state', () => {
    const mem = memoryStorage({ [USER_ID_KEY]: 'u1' });
    const first = store(mem);
    first.data.handleAuthState({ uid: 'u1' });
    const a = first.data.putBike(fixtureBike('four-bar.json'), { display: { uid: 'tabA', color: '#025af3' } })!;
    const b = first.data.putBike(fixtureBike('six-bar-bench.json'))!;
    first.data.setGeo(470, 'reach', 0, a);
    first.data.setDisplayParameter(2, 'lineWidth', b);
    first.data.deleteBike(b);
    first.data.flushPersist();

    const stored = JSON.parse(mem.data.get(BIKE_DATA_KEY)!);
    expect(stored.bikeDisplay).toEqual([{ uid: 'tabA', color: '#025af3', lineWidth: 1 }]);
    expect(stored.bikeUnsaved).toEqual([true]);
    expect(stored.bikeDataArray[0].lockSolver).toBeUndefined();

    const second = store(mem);
    second.data.handleAuthState({ uid: 'u1' });
    expect(second.data.state.order).toEqual(['tabA']);
    const reopened = second.data.selectedBike!;
    expect(reopened.bike.geometry.reach[0]).toBe(470);
    expect(reopened.display.color).toBe('#025af3');
    expect(second.data.isBikeUnsaved('tabA')).toBe(true);
    expect(reopened.solveFailed).toBe(false);
    expect(reopened.result.kinematicData).not.toBeNull();
  });

  it('duplicates a bike with its spring settings and keeps the copy unsaved when the source is', () => {
    const { data } = store();
    const uid = data.putBike(fixtureBike('four-bar.json'))!;
    data.setSpringSetting(1, 'springType');
    data.setSpringSetting(0.25, 'shockSag');
    const source = data.selectedBike!.result.springSettings;
    expect(Number.isFinite(source.coilRate) && source.coilRate !== 0).toBe(true); // the model ran
    const copy = data.duplicateBike(uid)!;
    expect(copy).not.toBe(uid);
    expect(data.state.selectedUid).toBe(copy);
    expect(data.selectedBike!.result.springSettings).toEqual(source);
    expect(data.isBikeUnsaved(copy)).toBe(false);
    data.setInfo('Edited', 'brand', uid);
    expect(data.isBikeUnsaved(data.duplicateBike(uid)!)).toBe(true);
  });
});

describe('gestures', () => {
  it('turns a drag of 30 moves into one record whose undo returns the point', () => {
    const { data } = store();
    data.putBike(fixtureBike('six-bar-bench.json'));
    const bike = data.selectedBike!.bike;
    const start = [...bike.points[5]!];
    const drag = data.startPointGesture('drag');
    expect(data.pointerDragActive).toBe(true);
    for (let i = 1; i <= 30; i++) {
      if (i % 3 !== 0) drag.lockSolver();
      drag.move([[5, [start[0]! + i * 0.2, start[1]!]]]);
    }
    expect(bike.points[5]).toEqual([start[0]! + 6, start[1]]);
    drag.commit();
    expect(data.pointerDragActive).toBe(false);
    expect(records(data)).toBe(1);
    expect(bike).not.toHaveProperty('lockSolver');
    data.undo();
    expect(bike.points[5]).toEqual(start);
  });

  it('keeps the solve lock beside the bike: a locked move keeps the outcome and result, and an old stored lock is ignored', () => {
    const { data } = store();
    // A bike written by an earlier version in the middle of a drag.
    data.putBike(readBike({ ...toRaw(fixtureBike('four-bar.json')), lockSolver: true }));
    const rec = data.selectedBike!;
    expect(rec.bike).not.toHaveProperty('lockSolver');
    expect(rec.result.kinematicData).not.toBeNull();
    const solved = rec.result;
    const p = rec.bike.points[5]!;
    const drag = data.startPointGesture('drag');
    drag.lockSolver();
    drag.move([[5, [p[0] + 1, p[1]]]]);
    expect(rec.result).toBe(solved);
    expect(rec.solveFailed).toBe(false);
    expect(rec.bike).not.toHaveProperty('lockSolver');
    // The lock went with the skipped solve: the next move solves.
    drag.move([[5, [p[0] + 2, p[1]]]]);
    expect(rec.result).not.toBe(solved);
    drag.commit();
  });

  it('makes no record for a drag that ends where it began, and solves the bike where it stands', () => {
    const { data } = store();
    data.putBike(fixtureBike('six-bar-bench.json'));
    const bike = data.selectedBike!.bike;
    const start = [...bike.points[5]!] as [number, number];
    const solved = data.selectedBike!.result;
    const drag = data.startPointGesture('drag');
    drag.move([[5, [start[0] + 3, start[1]]]]);
    drag.lockSolver();
    drag.move([[5, start]]);
    expect(data.selectedBike!.result).not.toBe(solved);
    const lockedResult = data.selectedBike!.result;
    drag.commit();
    expect(records(data)).toBe(0);
    expect(data.selectedBike!.result).not.toBe(lockedResult); // solved again, unlocked
  });

  it('cancels a drag of several points: they go back, no record, the bike solved as it was', () => {
    const { data } = store();
    data.putBike(fixtureBike('six-bar-bench.json'));
    const rec = data.selectedBike!;
    const before = rec.bike.points.map((p) => [...p]);
    const drag = data.startPointGesture('drag');
    drag.move([[5, [before[5]![0]! + 4, before[5]![1]!]], [6, [before[6]![0]! + 4, before[6]![1]!]]]);
    drag.lockSolver();
    drag.move([[5, [before[5]![0]! + 8, before[5]![1]!]]]);
    const moved = rec.result;
    drag.cancel();
    expect(drag.isOpen).toBe(false);
    expect(data.pointerDragActive).toBe(false);
    expect(rec.bike.points).toEqual(before);
    expect(records(data)).toBe(0);
    expect(rec.result).not.toBe(moved); // solved again where it stands
    drag.commit(); // nothing left to commit
    expect(records(data)).toBe(0);
  });

  it('nudges several points by the first one’s displacement in one record', () => {
    const { data } = store();
    data.putBike(fixtureBike('six-bar-bench.json'));
    const bike = data.selectedBike!.bike;
    const s5 = [...bike.points[5]!];
    const s6 = [...bike.points[6]!];
    const nudge = data.startPointGesture('nudge');
    nudge.nudge([5, 6], [0.5, 0]);
    nudge.nudge([5, 6], [0.5, 0]);
    expect(data.pointerDragActive).toBe(false);
    nudge.commit();
    expect(bike.points[5]).toEqual([s5[0]! + 1, s5[1]]);
    expect(bike.points[6]).toEqual([s6[0]! + 1, s6[1]]);
    expect(records(data)).toBe(1);
    data.undo();
    expect(bike.points[5]).toEqual(s5);
    expect(bike.points[6]).toEqual(s6);
  });

  it('commits an open drag before an operation that closes it, so undo takes the operation first', () => {
    const { data } = store();
    data.putBike(fixtureBike('six-bar-bench.json'));
    const bike = data.selectedBike!.bike;
    const start = [...bike.points[5]!];
    const drag = data.startPointGesture('drag');
    drag.move([[5, [start[0]! + 2, start[1]!]]]);
    data.addSize('after');
    expect(drag.isOpen).toBe(false);
    expect(records(data)).toBe(2);
    data.undo();
    expect(bike.geometry.reach.length).toBe(2);
    expect(bike.points[5]![0]).toBeCloseTo(start[0]! + 2, 9);
    data.undo();
    expect(bike.points[5]).toEqual(start);
  });

  it('makes one record of an outline drag', () => {
    const { data } = store();
    data.putBike(fixtureBike('four-bar.json'));
    const drag = data.startOutlineDrag('topTubeDrop');
    expect(drag.isSelected).toBe(true);
    for (let i = 1; i <= 10; i++) drag.drag(20 + i);
    drag.commit();
    expect(drag.isSelected).toBe(false);
    expect(data.selectedBike!.bike.outline.sizes[0]!.topTubeDrop).toBe(30);
    expect(records(data)).toBe(1);
    data.undo();
    expect('topTubeDrop' in data.selectedBike!.bike.outline.sizes[0]!).toBe(false);
  });
});

describe('a failed solve', () => {
  it('leaves the bike open with its outcome and its last result', () => {
    const { data } = store();
    data.putBike(fixtureBike('four-bar.json'));
    const good = data.selectedBike!.result.kinematicData;
    data.setDrivetrain(0, 'chainringSize');
    const open = data.selectedBike!;
    expect(data.state.order.length).toBe(1);
    expect(open.solveFailed).toBe(true);
    expect(data.resultsInvalid()).toBe(true);
    expect(open.invalidParams).toEqual(['chainringSize']);
    expect(data.activeInvalidParams).toEqual(['chainringSize']);
    expect(open.result.kinematicData).toBe(good);
    expect(data.currentDrivetrainReport()).toBeNull();
    data.undo();
    expect(data.selectedBike!.solveFailed).toBe(false);
    expect(data.selectedBike!.invalidParams).toEqual([]);
  });
});

describe('results', () => {
  it('re-applies the spring model on a change of curve basis and keeps spring edits out of history', () => {
    const { data } = store();
    const a = data.putBike(fixtureBike('four-bar.json'))!;
    const b = data.putBike(fixtureBike('six-bar-bench.json'))!;
    for (const uid of [a, b]) data.setSpringSetting(1, 'springType', uid);
    const ground = [a, b].map((uid) => data.state.bikes.get(uid)!.result);
    data.setCurveBasis('static');
    const stat = [a, b].map((uid) => data.state.bikes.get(uid)!.result);
    for (const [i, r] of stat.entries()) {
      expect(r).not.toBe(ground[i]);
      expect(r.kinematicData!.wheel_force).not.toEqual(ground[i]!.kinematicData!.wheel_force);
    }
    data.setCurveBasis('static');
    expect(data.state.bikes.get(a)!.result).toBe(stat[0]);
    expect(data.state.bikes.get(a)!.mutator.records.length).toBe(0);
    data.clearSpring(a);
    expect(data.state.bikes.get(a)!.result.spring).toBeNull();
  });

  it('solves on request and reports the outcome', () => {
    const { data } = store();
    data.putBike(fixtureBike('four-bar.json'));
    const answer = data.triggerBikeSolve()!;
    expect(answer.ok).toBe(true);
    expect(data.resultsInvalid()).toBe(false);
    expect(data.triggerBikeSolve('not-open')).toBeUndefined();
  });
});
