// The selected bike read field by field: equal to a whole read after every
// kind of edit, with the fields an edit leaves alone kept by identity.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { toRaw } from 'vue';
import { readBikeQuietly } from '../schema/bike';
import { initEngine, setSolverLogger } from '../solver';
import { createBikeData } from './bikeData';
import { fixtureBike, memoryStorage, quietLogger } from './testing';

beforeAll(async () => {
  setSolverLogger({ emit: vi.fn() });
  await initEngine();
});

function store() {
  return createBikeData({ storage: memoryStorage().storage, logger: quietLogger(), pageEvents: false });
}

/** The active bike against a whole read of the stored bike, key order included. */
function expectWholeRead(data: ReturnType<typeof store>): void {
  const whole = readBikeQuietly(toRaw(data.selectedBike!.bike));
  expect(whole).not.toBeNull();
  expect(data.activeBike).toEqual(whole);
  expect(JSON.stringify(data.activeBike)).toBe(JSON.stringify(whole));
}

describe('the active bike', () => {
  it('reads as the whole reader does after every kind of edit', () => {
    const data = store();
    data.putBike(fixtureBike('four-bar.json'));
    const first = data.putBike(fixtureBike('six-bar-bench.json'))!;
    expectWholeRead(data);
    const p = data.selectedBike!.bike.points[9]!;
    const drag = data.startPointGesture('drag');
    for (let i = 1; i <= 4; i++) {
      if (i % 2 === 0) drag.lockSolver();
      drag.move([[9, [p[0] + i, p[1] - i]]]);
      expectWholeRead(data);
    }
    drag.lockSolver();
    expectWholeRead(data); // the solve lock is part of the read
    drag.commit();
    expectWholeRead(data);
    const edits: (() => void)[] = [
      () => data.setGeo(data.selectedBike!.bike.geometry.reach[0]! + 7, 'reach', 0),
      () => data.addSize('after', 0),
      () => data.setGeo(1, 'selectedSize'),
      () => data.setRotorSize(203),
      () => data.setInfo('Renamed', 'brand'),
      () => data.setSolverInfo(1, 'selectedChip'),
      () => data.deleteSize(0),
      () => data.undo(),
      () => data.redo(),
    ];
    for (const edit of edits) {
      edit();
      expectWholeRead(data);
    }
    data.selectBike(data.state.order[0]!);
    expectWholeRead(data);
    data.selectBike(first);
    expectWholeRead(data);
  });

  it('keeps the fields an edit leaves alone', () => {
    const data = store();
    data.putBike(fixtureBike('six-bar-bench.json'));
    const before = data.activeBike;
    const p = data.selectedBike!.bike.points[9]!;
    const drag = data.startPointGesture('drag');
    drag.lockSolver();
    drag.move([[9, [p[0] + 3, p[1]]]]);
    const moved = data.activeBike;
    expect(moved).not.toBe(before);
    expect(moved.points[9]).toEqual([p[0] + 3, p[1]]);
    for (const key of ['outline', 'drivetrainInfo', 'dateCreated', 'brand'] as const) expect(moved[key]).toBe(before[key]);
    // The solve lock is the store's, not the bike's: the bike is not read again.
    drag.lockSolver();
    expect(data.activeBike).toBe(moved);
    drag.commit();
    // The outline is read whole (its sizes follow the geometry's); the other fields stay.
    const committed = data.activeBike;
    data.setRotorSize(committed.outline.rotorSize === 203 ? 180 : 203);
    expect(data.activeBike.outline).not.toBe(committed.outline);
    for (const key of ['points', 'geometry', 'solverInfo', 'drivetrainInfo'] as const) expect(data.activeBike[key]).toBe(committed[key]);
  });

  it('gives a bike the reader refuses as it stands, and reads it again once mended', () => {
    const data = store();
    data.putBike(fixtureBike('four-bar.json'));
    const stack = data.selectedBike!.bike.geometry.stack[0]!;
    data.setGeo(Number.NaN, 'stack', 0);
    expect(data.activeBike.geometry.stack[0]).toBeNaN();
    data.setGeo(stack, 'stack', 0);
    expectWholeRead(data);
  });
});
