import { describe, expect, it, vi } from 'vitest';
import { Toaster } from '@/shared';
import { Mutator, type Path } from '../history';
import { createDefaultBike, readBike, type BikeDefinition, type ChipSolution } from '../schema';
import { chipSolutionSchema } from '../schema/solverInfo';
import type { ClientSolveResult, SolveOutcomeResult } from '../solver';
import { solveResultOfCurves, type DrivetrainReport } from '../solver/result';
import {
  CHIP_FAILURE_TOAST,
  createBikeSolve,
  createRecomputeSteps,
  createSolveThrottle,
  currentDrivetrainReport,
  currentInvalidAttachments,
  currentSprocketClearance,
  chipIssueText,
  fixedLengthPairs,
  invalidParamsText,
  registerRecomputeSteps,
  runSolveStep,
  solveOutcomeOf,
  storeSolveOutcome,
  type GeometryFacade,
  type SolveOutcomeHolder,
} from '.';

const clearance = [{ issue: 'idlersOverlap' as const, rows: null }];

function result(extra: Partial<ClientSolveResult> = {}): ClientSolveResult {
  return { ...solveResultOfCurves({ d_shock: [0, 0.5] }), ...extra };
}

/** A solver stand-in: geometry answers built from the bike, a chip answer, calls counted. */
function fakeFacade(overrides: Partial<GeometryFacade> = {}) {
  const calls = { geometry: 0, chip: 0 };
  const facade: GeometryFacade = {
    computeGeometry(bike) {
      calls.geometry++;
      return {
        cs: bike.geometry.reach.map(() => 435),
        bbHeight: bike.geometry.reach.map(() => 340),
        wheelbase: bike.geometry.reach.map(() => 1230),
        cogY: bike.geometry.reach.map(() => null),
        bbPoint: [0, 0],
        rearWheelPoint: [-430, 15],
        frontWheelPoint: [800, 20],
      };
    },
    computeLinkage() {
      calls.chip++;
      return chipSolutionSchema.parse({ error: false });
    },
    ...overrides,
  };
  return { facade, calls };
}

const reporter = () => ({ error: vi.fn(), debug: vi.fn() });

function holder(): SolveOutcomeHolder & { kinematicData: ClientSolveResult | null } {
  return { solveFailed: false, invalidParams: [], failedFallbacks: [], failedSprocketClearance: [], kinematicData: null };
}

/** An open bike as the store will hold it: history, the four steps and a solve step. */
function openBike(bike: BikeDefinition, solved: (b: BikeDefinition) => SolveOutcomeResult = () => ({ ok: true, data: result() })) {
  const { facade, calls } = fakeFacade();
  const log: string[] = [];
  const steps = createRecomputeSteps({ facade, reporter: reporter() });
  const logged = {
    ...steps,
    steps: steps.steps.map((s) => ({ ...s, effect: (b: BikeDefinition) => (log.push(s.name), s.effect(b)) })),
  };
  const solveSafely = vi.fn(solved);
  const solve = createBikeSolve({ solveSafely, toast: vi.fn() });
  const state = holder();
  const mutator = new Mutator(bike, { log: () => {} });
  // The store's gesture lock: the next solve is skipped.
  let locked = false;
  registerRecomputeSteps(mutator, logged, (b) => {
    log.push('solve-bike');
    if (locked) {
      locked = false;
      return;
    }
    runSolveStep({ bike: b, solve, holder: state, updateResult: (data) => (state.kinematicData = data) });
  });
  return { mutator, log, calls, state, solveSafely, lock: () => (locked = true) };
}

const ALL = ['compute-geo', 'compute-shock-point', 'compute-daq-point', 'compute-modified-geo', 'solve-bike'];

describe('trigger fields', () => {
  it('run each of the five steps once at registration, in order', () => {
    expect(openBike(createDefaultBike()).log).toEqual(ALL);
  });

  it.each<[string, Path, unknown, string[]]>([
    ['brand', ['brand'], 'Other', []],
    ['outline', ['outline', 'rotorSize'], 180, []],
    ['a point', ['points', 5], [1, 2], ALL],
    ['a geometry row', ['geometry', 'reach', 0], 470, ALL],
    ['the selected size', ['selectedSize'], 1, ALL],
    ['a drivetrain field', ['drivetrainInfo', 'chainringSize'], 34, ['compute-geo', 'compute-modified-geo', 'solve-bike']],
    ['a chip name', ['solverInfo', 'chipConfigs', 0, 'name'], 'Low', ALL.slice(1)],
    ['a linkage setting', ['solverInfo', 'shockStroke'], 60, ALL.slice(1)],
  ])('%s runs exactly the steps it selects', (_name, path, value, expected) => {
    const { mutator, log } = openBike(readBike({ geometry: { reach: [450, 470] } }));
    log.length = 0;
    mutator.mutate(path, value);
    expect(log).toEqual(expected);
  });

  it('select steps from changed paths: none for result-side settings, all for a replaced bike', () => {
    const steps = createRecomputeSteps({ facade: fakeFacade().facade, reporter: reporter() });
    expect(steps.stepsFor([['springSettings', 'coilRate']])).toEqual([]);
    expect(steps.stepsFor([[]]).map((s) => s.name)).toEqual(ALL.slice(0, 4));
    expect(steps.stepsFor([['brand'], ['solverInfo', 'daqLength']]).map((s) => s.name)).toEqual(ALL.slice(1, 4));
  });

  it('run the steps again on undo for the restored paths', () => {
    const { mutator, log } = openBike(createDefaultBike());
    mutator.mutate(['drivetrainInfo', 'chainringSize'], 34);
    log.length = 0;
    mutator.undo();
    expect(log).toEqual(['compute-geo', 'compute-modified-geo', 'solve-bike']);
  });
});

describe('geometry steps', () => {
  it('write the derived rows and the placed points, engine nulls as NaN', () => {
    const bike = readBike({ geometry: { reach: [450, 470] } });
    createRecomputeSteps({ facade: fakeFacade().facade, reporter: reporter() }).deriveBike(bike);
    expect(bike.geometry.cs).toEqual([435, 435]);
    expect(bike.geometry.wheelbase).toEqual([1230, 1230]);
    expect(bike.geometry.cogY).toEqual([NaN, NaN]);
    expect([bike.points[0], bike.points[1], bike.points[19]]).toEqual([[0, 0], [-430, 15], [800, 20]]);
    expect(bike.solverInfo.chipSolution.error).toBe(false);
    // Unchanged rows keep their lists, so views reading them see no change.
    const cs = bike.geometry.cs;
    const cogY = bike.geometry.cogY;
    createRecomputeSteps({ facade: fakeFacade().facade, reporter: reporter() }).deriveBike(bike);
    expect(bike.geometry.cs).toBe(cs);
    expect(bike.geometry.cogY).toBe(cogY);
  });

  it('leave the bike as it was when the geometry call fails, and report it', () => {
    const failure = new Error('bad geometry');
    const { facade } = fakeFacade({
      computeGeometry: () => {
        throw failure;
      },
    });
    const r = reporter();
    const steps = createRecomputeSteps({ facade, reporter: r });
    const bike = createDefaultBike();
    const before = structuredClone(bike);
    expect(steps.derivedGeometryOrNull(bike)).toBeNull();
    steps.steps[0]!.effect(bike);
    expect(bike).toEqual(before);
    expect(r.error).toHaveBeenCalledWith({ feature: 'Geometry calculation', err: failure, input: bike });
  });

  it('answer the derived geometry without storing it', () => {
    const bike = createDefaultBike();
    const steps = createRecomputeSteps({ facade: fakeFacade().facade, reporter: reporter() });
    expect(steps.derivedGeometryOrNull(bike)?.cs).toEqual([435]);
    expect(bike.geometry.cs).toEqual([0]);
  });

  it('store a failed chip solution with a debug line and keep the last one when the call throws', () => {
    const failed: ChipSolution = chipSolutionSchema.parse({ error: true, issue: { kind: 'closureFailed' } });
    let answer: () => ChipSolution = () => failed;
    const r = reporter();
    const steps = createRecomputeSteps({ facade: fakeFacade({ computeLinkage: () => answer() }).facade, reporter: r });
    const bike = createDefaultBike();
    steps.steps[3]!.effect(bike);
    expect(bike.solverInfo.chipSolution).toBe(failed);
    expect(r.debug).toHaveBeenCalledWith('Invalid Chip Config', 'Flip chip calculation');
    answer = () => {
      throw new Error('no chip');
    };
    steps.steps[3]!.effect(bike);
    expect(bike.solverInfo.chipSolution).toBe(failed);
  });
});

describe('fixed-length ends', () => {
  const steps = createRecomputeSteps({ facade: fakeFacade().facade, reporter: reporter() });
  const shockStep = steps.steps[1]!;
  const daqStep = steps.steps[2]!;

  function shockBike(fixed: 0 | 1, eyes: [number, number][], extra: Record<string, unknown> = {}): BikeDefinition {
    const bike = readBike({
      solverInfo: { shockLengthFixed: fixed, shockLength: 200, shockExtLength: 5, shockPinnedEnd: 'start', ...extra },
    });
    bike.points[2] = eyes[0]!;
    bike.points[3] = eyes[1]!;
    return bike;
  }

  it('hold a fixed shock at its length along the free eye direction, or follow the eyes when free', () => {
    const fixed = shockBike(1, [[0, 0], [100, 0]]);
    shockStep.effect(fixed);
    expect(fixed.points[3]).toEqual([205, 0]);
    expect(fixed.solverInfo.shockExtLength).toBe(5);
    const free = shockBike(0, [[0, 0], [100, 0]]);
    shockStep.effect(free);
    expect(free.points[3]).toEqual([100, 0]);
    expect(free.solverInfo.shockExtLength).toBe(-100);
  });

  it('part coinciding eyes by the shock length', () => {
    const bike = shockBike(0, [[10, 10], [10, 10]]);
    bike.solverInfo.shockLength = 0.05;
    shockStep.effect(bike);
    expect(bike.solverInfo.shockLength).toBe(0.1);
    expect(bike.points[3]![0]).toBeCloseTo(10.1, 12);
    expect(bike.points[3]![1]).toBe(10);
    expect(bike.solverInfo.shockExtLength).toBe(0);
  });

  it('pin the frame-mounted eye on "auto"', () => {
    const bike = shockBike(1, [[50, 0], [0, 0]], { shockPinnedEnd: 'auto', shock1AttachedTo: 2, shock2AttachedTo: 0 });
    shockStep.effect(bike);
    expect(bike.points[3]).toEqual([0, 0]);
    expect(bike.points[2]).toEqual([205, 0]);
    expect(fixedLengthPairs(bike)).toEqual([{ kind: 'shock', pin: 3, free: 2, length: 205 }]);
  });

  it('place the sensor end only on a bike with a sensor', () => {
    const off = readBike({ solverInfo: { usesDAQ: 0, daqLength: 265 } });
    off.points[14] = [0, 0];
    off.points[15] = [10, 0];
    daqStep.effect(off);
    expect(off.points[15]).toEqual([10, 0]);
    expect(fixedLengthPairs(off)).toEqual([]);

    const on = readBike({ solverInfo: { usesDAQ: 1, daqLength: 265, shockLengthFixed: 1 } });
    on.points[14] = [0, 0];
    on.points[15] = [0, 10];
    daqStep.effect(on);
    expect(on.points[15]).toEqual([0, 265]);
    on.points[15] = [0, 0];
    daqStep.effect(on);
    expect(on.points[15]).toEqual([265, 0]);
    expect(fixedLengthPairs(on).map((p) => p.kind)).toEqual(['shock', 'daq']);
  });

  it('leave the points list alone when nothing moves', () => {
    const bike = shockBike(0, [[0, 0], [205, 0]]);
    shockStep.effect(bike);
    const points = bike.points;
    shockStep.effect(bike);
    daqStep.effect(bike);
    expect(bike.points).toBe(points);
  });
});

describe('solve answers', () => {
  const bike = () => readBike({ solverInfo: { resolution: 3 } });
  const fallbacks = ['link4' as const];

  it.each<[string, SolveOutcomeResult]>([
    ['success', { ok: true, data: result() }],
    ['chip', { ok: false, failure: { kind: 'chip', message: 'invalid flip chip config', invalidAttachments: fallbacks, sprocketClearance: clearance } }],
    ['refused', { ok: false, failure: { kind: 'refused', message: 'invalid parameters', params: ['chainringSize'], invalidAttachments: [], sprocketClearance: [] } }],
    ['unsolvable', { ok: false, failure: { kind: 'unsolvable', message: 'Unable to solve linkage', invalidAttachments: fallbacks, sprocketClearance: [] } }],
    ['unavailable', { ok: false, failure: { kind: 'unavailable', message: 'The linkage solver is not available.' } }],
    ['trap', { ok: false, failure: { kind: 'trap', message: 'RuntimeError: unreachable' } }],
  ])('%s is answered as the facade gave it', (_kind, outcome) => {
    const toast = vi.fn();
    const solveSafely = vi.fn((_b: BikeDefinition, _feature: string) => outcome);
    const solve = createBikeSolve({ solveSafely, toast });
    const b = bike();
    expect(solve(b)).toBe(outcome);
    expect(toast).not.toHaveBeenCalled();
    const sent = solveSafely.mock.calls[0]![0];
    expect(sent.solverInfo.resolution).toBe(0.5);
    expect(b.solverInfo.resolution).toBe(3);
    solve(b, true);
    if (outcome.ok === false && outcome.failure.kind === 'chip') expect(toast).toHaveBeenCalledWith(CHIP_FAILURE_TOAST);
    else expect(toast).not.toHaveBeenCalled();
  });

  it('shows the flip-chip toast at error level through the logger by default', () => {
    const solve = createBikeSolve({ solveSafely: () => ({ ok: false, failure: { kind: 'chip', message: 'invalid flip chip config' } }) });
    solve(createDefaultBike(), true);
    expect(Toaster.toasts.at(-1)).toMatchObject({ message: CHIP_FAILURE_TOAST, level: 'error' });
  });
});

describe('solve outcome', () => {
  it('names an empty refusal "invalid parameters" and keeps failure lists only for failures', () => {
    const refused = solveOutcomeOf({
      ok: false,
      failure: { kind: 'refused', message: 'invalid parameters', params: [], invalidAttachments: ['shock1'], sprocketClearance: clearance },
    });
    expect(refused).toEqual({ failed: true, invalidParams: ['invalid parameters'], failedFallbacks: ['shock1'], failedSprocketClearance: clearance });
    expect(invalidParamsText(refused.invalidParams)).toBe('Invalid bike parameters');
    const ok = solveOutcomeOf({ ok: true, data: result({ invalidAttachments: ['shock1'] }) });
    expect(ok).toEqual({ failed: false, invalidParams: [], failedFallbacks: [], failedSprocketClearance: [] });
  });

  it('replaces stored values only when they differ', () => {
    const state = holder();
    const params = state.invalidParams;
    storeSolveOutcome(state, { failed: true, invalidParams: [], failedFallbacks: ['shock2'], failedSprocketClearance: [] });
    expect(state.invalidParams).toBe(params);
    const fallbacks = state.failedFallbacks;
    storeSolveOutcome(state, { failed: true, invalidParams: [], failedFallbacks: ['shock2'], failedSprocketClearance: [] });
    expect(state.failedFallbacks).toBe(fallbacks);
  });

  it('keeps the last result on a failed solve and adds the solved cassette on success', () => {
    const report = { family: 'shimano-12', chainLinksUsed: 118 } as DrivetrainReport;
    let next: SolveOutcomeResult = { ok: true, data: result({ drivetrain: report, sprocketClearance: clearance }) };
    const { mutator, state } = openBike(readBike({ drivetrainInfo: { cassetteSize: [42, 11] } }), () => next);
    const solved = state.kinematicData;
    expect(solved?.solvedCassette).toEqual([42, 11]);
    const current = () => state;
    expect(currentDrivetrainReport(current())).toEqual(report);
    expect(currentSprocketClearance(current())).toEqual(clearance);

    next = { ok: false, failure: { kind: 'unsolvable', message: 'Unable to solve linkage', invalidAttachments: ['idler'], sprocketClearance: [] } };
    mutator.mutate(['points', 5], [1, 1]);
    expect(state.kinematicData).toBe(solved);
    expect(state.solveFailed).toBe(true);
    expect(currentDrivetrainReport(current())).toBeNull();
    expect(currentInvalidAttachments(current())).toEqual(['idler']);
    expect(currentSprocketClearance(current())).toEqual([]);
  });
});

describe('messages', () => {
  it('join the distinct messages of refused fields in order', () => {
    expect(invalidParamsText(['chainringSize', 'idlerSize', 'chainringSize'])).toBe(
      'Chainring size must be above 0; Idler size must be above 0',
    );
    expect(invalidParamsText(['somethingNew', 'linkLength'])).toBe('Invalid bike parameters; A link is shorter than 1 mm');
  });

  it.each([
    [{ kind: 'shockTargetUnreachable', reachedLength: 201.456, targetLength: 210 }, 'Linkage locks at 201.5 mm — cannot reach the 210.0 mm shock length'],
    [{ kind: 'invalidAttachment', code: 4, attachment: 'wheelAttachedTo' }, 'Wheel mounts to a link the linkage does not have'],
    [{ kind: 'closureFailed' }, 'Linkage cannot assemble — link lengths do not close'],
    [{ kind: 'unknown' }, 'Invalid Chip Configuration'],
    [undefined, 'Invalid Chip Configuration'],
  ] as const)('chip issue %j', (issue, text) => {
    expect(chipIssueText(issue)).toBe(text);
  });
});

describe('dragging a point', () => {
  it('solves at most once per 50 ms while moving and once more at the end', () => {
    let clock = 0;
    const solveTimes: number[] = [];
    const { mutator, calls, lock } = openBike(createDefaultBike(), () => {
      solveTimes.push(clock);
      return { ok: true, data: result() };
    });
    const bike = mutator.parentData;
    solveTimes.length = 0;
    calls.geometry = 0;
    const throttle = createSolveThrottle({ now: () => clock });
    const start = bike.points[5]!;
    // 30 moves, one every 7 ms, as a pointer delivers them.
    for (let i = 1; i <= 30; i++) {
      clock = i * 7;
      if (!throttle.allow()) lock();
      mutator.mutateUnrecorded(['points', 5], [start[0] + i, start[1]]);
    }
    clock = 215;
    mutator.mutate(['points', 5], [start[0] + 31, start[1]], start);

    expect(calls.geometry).toBe(31);
    const live = solveTimes.slice(0, -1);
    expect(live).toEqual([7, 63, 119, 175]);
    for (let i = 1; i < live.length; i++) expect(live[i]! - live[i - 1]!).toBeGreaterThanOrEqual(50);
    expect(solveTimes[solveTimes.length - 1]).toBe(215);
    expect(mutator.records).toHaveLength(1);
  });

  it('locks every move while the solver is not ready', () => {
    let ready = false;
    const throttle = createSolveThrottle({ now: () => 1000, isReady: () => ready });
    expect(throttle.allow()).toBe(false);
    ready = true;
    expect([throttle.allow(), throttle.allow()]).toEqual([true, false]);
    throttle.reset();
    expect(throttle.allow()).toBe(true);
  });
});
