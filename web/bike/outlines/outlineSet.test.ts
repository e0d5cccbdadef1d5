// The outline set of whole bikes: every solver fixture, rebuilding only what
// changed, and degenerate parts falling back to their wireframe lines.
import { readdirSync, readFileSync } from 'node:fs';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { readStoredBikeQuietly } from '@/bike/stored';
import { initEngine, setSolverLogger, solverFacade, type TravelSweep } from '@/bike/solver';
import { fixtureBike } from '@/bike/store/testing';
import { createOutlineBuilder, DEFAULT_OUTLINE_PLOT_SETTINGS, type OutlineInput } from './';

beforeAll(async () => {
  setSolverLogger({ emit() {} });
  await initEngine();
});

const FIXTURES = 'pivrax/tests/fixtures/bikes';

function sweepOf(bike: OutlineInput['bike']): TravelSweep | null {
  try {
    return solverFacade.travelSweep(bike, 0.5);
  } catch {
    return null;
  }
}

describe('every solver fixture that reads', () => {
  const files = readdirSync(FIXTURES).filter((f) => f.endsWith('.json'));
  for (const file of files) {
    it(`${file} yields an outline set`, () => {
      const doc = JSON.parse(readFileSync(`${FIXTURES}/${file}`, 'utf8')) as Record<string, unknown>;
      const drivetrain = doc.drivetrainInfo as Record<string, unknown> | undefined;
      const derailleur = drivetrain?.derailleur as { presetId?: string } | undefined;
      if (drivetrain && derailleur && typeof derailleur === 'object') drivetrain.derailleur = derailleur.presetId;
      const bike = readStoredBikeQuietly(doc);
      if (!bike) return;
      const emit = vi.fn();
      const build = createOutlineBuilder({ logger: { emit } });
      const sweep = sweepOf(bike);
      const last = Math.max(0, (sweep?.points.length ?? 1) - 1);
      for (const settings of [DEFAULT_OUTLINE_PLOT_SETTINGS, { ...DEFAULT_OUTLINE_PLOT_SETTINGS, wireframe: true }]) {
        for (const state of [0, last]) {
          const set = build({ bikeKey: file, bike, settings, sweep, state, frontTravel: 0.5 });
          expect(set.framePoints.htTop.every(Number.isFinite)).toBe(true);
        }
      }
      expect(emit).not.toHaveBeenCalled();
    });
  }
});

describe('rebuilding', () => {
  it('a move of one link point rebuilds that point’s links and keeps every other outline', () => {
    const bike = fixtureBike('six-bar-bench.json');
    const build = createOutlineBuilder();
    const input = { bikeKey: 'b', settings: DEFAULT_OUTLINE_PLOT_SETTINGS, state: 0, frontTravel: 0 };
    const before = build({ ...input, bike, sweep: sweepOf(bike) });
    const moved = fixtureBike('six-bar-bench.json');
    moved.points[9] = [moved.points[9]![0] + 4, moved.points[9]![1]]; // joins links 4 and 5
    const after = build({ ...input, bike: moved, sweep: sweepOf(moved) });
    for (const link of [1, 2, 3, 6, 7]) expect(after.linkOutlines!.get(link)).toBe(before.linkOutlines!.get(link));
    for (const link of [4, 5]) expect(after.linkOutlines!.get(link)).not.toEqual(before.linkOutlines!.get(link));
    for (const key of ['frame', 'cockpit', 'fork', 'dropper', 'saddle', 'shock'] as const) expect(after[key]).toBe(before[key]);
  });

  it('another travel state re-places the links without rebuilding them', () => {
    const bike = fixtureBike('six-bar-bench.json');
    const sweep = sweepOf(bike)!;
    const build = createOutlineBuilder();
    const input = { bikeKey: 'b', bike, sweep, settings: DEFAULT_OUTLINE_PLOT_SETTINGS, frontTravel: 0 };
    const first = build({ ...input, state: 0 });
    const later = build({ ...input, state: sweep.points.length - 1 });
    expect(later.linkOutlines).toBe(first.linkOutlines);
    expect(later.frame).toBe(first.frame);
    const link2 = later.linkShapes.find((s) => s.linkIdx === 2)!;
    expect(link2.transform).toEqual(sweep.transforms[sweep.points.length - 1]!.find((t) => t.link === 2));
    expect(later.shock).not.toBe(first.shock);
  });
});

describe('degenerate input', () => {
  it('leaves a part to its wireframe lines without reporting anything', () => {
    const bike = fixtureBike('six-bar-bench.json');
    bike.geometry.htl[0] = 0;
    bike.geometry.stemStack[0] = 0;
    bike.geometry.lowerHeadset[0] = 0;
    const emit = vi.fn();
    const set = createOutlineBuilder({ logger: { emit } })({ bikeKey: 'b', bike, settings: DEFAULT_OUTLINE_PLOT_SETTINGS, sweep: null, state: 0, frontTravel: 0 });
    expect([set.frame, set.cockpit, set.lowerHeadsetCup]).toEqual([null, null, null]);
    expect(set.frameOutlineLines.map((l) => l.name)).toEqual(['cockpit', 'frame', 'lowerHeadset']);
    expect(set.fork).not.toBeNull();
    expect(emit).not.toHaveBeenCalled();
  });

  it('reads a sweep state with non-finite points as the static pose', () => {
    const bike = fixtureBike('six-bar-bench.json');
    const sweep = sweepOf(bike)!;
    sweep.points[1]![3] = [Number.NaN, 0];
    const set = createOutlineBuilder()({ bikeKey: 'b', bike, sweep, settings: DEFAULT_OUTLINE_PLOT_SETTINGS, state: 1, frontTravel: 0 });
    expect(set.shownPoints).toEqual(set.staticPoints);
    expect(set.shock).not.toBeNull();
  });
});
