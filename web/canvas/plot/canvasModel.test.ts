// The scene model against the real store and solver: the travel sweep while a
// point gesture holds the solve, and the pose cache.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { effectScope, shallowRef } from 'vue';
import { initEngine, setSolverLogger, solverFacade, type DrivetrainPose } from '@/bike/solver';
import { createBikeData } from '@/bike/store';
import { fixtureBike, memoryStorage, quietLogger } from '@/bike/store/testing';
import { plotSettingsSchema } from '@/settings/userSettings';
import { useCanvasModel } from './canvasModel';
import { createPlotSolverCache, type PlotSolverSource, type PoseRequest } from './solverCache';

beforeAll(async () => {
  setSolverLogger({ emit: vi.fn() });
  await initEngine();
});

function setUp() {
  const store = createBikeData({ storage: memoryStorage().storage, logger: quietLogger(), pageEvents: false });
  store.putBike(fixtureBike('six-bar-bench.json'));
  let sweeps = 0;
  const solver = createPlotSolverCache({
    ...solverFacade,
    travelSweep: (bike, resolution) => {
      sweeps++;
      return solverFacade.travelSweep(bike, resolution);
    },
  });
  const held = shallowRef(false);
  const settings = plotSettingsSchema.parse({});
  const model = effectScope().run(() =>
    useCanvasModel({
      bikeData: store,
      settings: () => settings,
      solver,
      rearTravel: () => 0,
      frontTravel: () => 0,
      gear: () => 1,
      readonly: () => false,
      dark: () => false,
      picture: () => false,
      logger: { emit: vi.fn() },
      sweepHeld: () => held.value,
    }),
  )!;
  return { store, model, held, sweeps: () => sweeps };
}

describe('the travel sweep during a point gesture', () => {
  it('is solved only when a move solves, shows the moved points meanwhile and is exact at the end', () => {
    const { store, model, held, sweeps } = setUp();
    expect(model.frame.value.outlines.staticPoints).toHaveLength(20);
    expect(sweeps()).toBe(1);
    const p = store.selectedBike!.bike.points[9]!;
    const drag = store.startPointGesture('drag');
    held.value = true;
    for (let i = 1; i <= 3; i++) {
      drag.lockSolver();
      drag.move([[9, [p[0] + 2 * i, p[1] - i]]]);
      expect(model.frame.value.outlines.staticPoints[9]).toEqual([p[0] + 2 * i, p[1] - i]);
    }
    expect(sweeps()).toBe(1);
    // A move that solves the bike solves the sweep too.
    held.value = false;
    drag.move([[9, [p[0] + 8, p[1] - 4]]]);
    void model.frame.value;
    expect(sweeps()).toBe(2);
    held.value = true;
    drag.lockSolver();
    drag.move([[9, [p[0] + 9, p[1] - 5]]]);
    void model.frame.value;
    expect(sweeps()).toBe(2);
    held.value = false;
    drag.commit();
    const final = model.sweep.value;
    expect(sweeps()).toBe(3);
    expect(final).toEqual(solverFacade.travelSweep(store.activeBike, 0.5));
    expect(model.frame.value.outlines.staticPoints[9]).toEqual([p[0] + 9, p[1] - 5]);
  });

  it('is not solved again for a change of the outline drawing alone', () => {
    const { store, model, sweeps } = setUp();
    const before = model.sweep.value;
    store.setRotorSize(store.activeBike.outline.rotorSize === 203 ? 180 : 203);
    expect(model.frame.value.outlines.rotors).toBeTruthy();
    expect(model.sweep.value).toBe(before);
    expect(sweeps()).toBe(1);
  });
});

describe('the pose cache', () => {
  it('solves a pose once per step of one bike, gear, chain and angle', () => {
    const poses: number[] = [];
    const source: PlotSolverSource = {
      ...solverFacade,
      drivetrainPose: (input) => {
        poses.push(input.gear);
        return { chainState: 'ok' } as unknown as DrivetrainPose;
      },
    };
    const cache = createPlotSolverCache(source);
    const bike = fixtureBike('six-bar-bench.json');
    const request = (over: Partial<PoseRequest>): PoseRequest => ({
      bike,
      gear: 1,
      chainLinks: 116,
      bAngleDeg: 10,
      sagPoints: [],
      currentPoints: [],
      stepIdx: 0,
      ...over,
    });
    const steps: [Partial<PoseRequest>, number][] = [
      [{}, 1],
      [{ stepIdx: 5 }, 2],
      [{ stepIdx: 0 }, 2], // back to a step already shown
      [{ bike: structuredClone(bike) }, 2], // an equal bike
      [{ gear: 2 }, 3],
      [{ gear: 1 }, 4], // another key replaced the cache
      [{ chainLinks: 118 }, 5],
      [{ bAngleDeg: 12 }, 6],
      [{ bike: { ...bike, points: bike.points.map((q) => [q[0] + 1, q[1]]) } }, 7],
    ];
    for (const [over, solves] of steps) {
      cache.drivetrainPose(request(over));
      expect(poses).toHaveLength(solves);
    }
    expect(cache.poseSolves).toBe(7);
  });
});
