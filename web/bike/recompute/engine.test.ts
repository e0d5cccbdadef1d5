// The recompute steps and the solve step against the real solver engine.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { Mutator } from '../history';
import { readBike, type BikeDefinition } from '../schema';
import { initEngine, setSolverLogger, solverFacade } from '../solver';
import { SpringType, basisLeverage, curveOf, defaultBikeResult, withResultValue, type BikeResult } from '../spring';
import {
  createBikeSolve,
  createRecomputeSteps,
  invalidParamsText,
  registerRecomputeSteps,
  runSolveStep,
  type SolveOutcomeHolder,
} from '.';

const fixture = JSON.parse(readFileSync('pivrax/tests/fixtures/bikes/four-bar.json', 'utf8')) as {
  drivetrainInfo: { derailleur: unknown };
};
fixture.drivetrainInfo.derailleur = 'shimano-m8100-sgs';

beforeAll(async () => {
  setSolverLogger({ emit: vi.fn() });
  await initEngine();
});

/** The fixture bike opened as the store opens it: history, the four steps and the solve step. */
function openFixture() {
  const bike: BikeDefinition = readBike(fixture);
  const toast = vi.fn();
  const solve = createBikeSolve({ toast });
  const state: SolveOutcomeHolder & { result: BikeResult } = {
    solveFailed: false,
    invalidParams: [],
    failedFallbacks: [],
    failedSprocketClearance: [],
    result: { ...defaultBikeResult(), springSettings: { ...defaultBikeResult().springSettings, springType: SpringType.SIMPLE_COIL } },
  };
  const steps = createRecomputeSteps({ facade: solverFacade, reporter: { error: vi.fn(), debug: vi.fn() } });
  const mutator = new Mutator(bike, { log: () => {} });
  const solveNow = (showToast = false) =>
    runSolveStep({
      bike,
      solve,
      holder: state,
      toast: showToast,
      updateResult: (data) => (state.result = withResultValue(bike, state.result, 'kinematicData', data, 'ground')),
    });
  registerRecomputeSteps(mutator, steps, () => solveNow());
  return { bike, mutator, state, toast, solveNow };
}

const curve = (r: BikeResult, key: string) => curveOf(r.kinematicData, key);

describe('an opened bike', () => {
  it('is solved at once and its spring curves follow', () => {
    const { bike, state } = openFixture();
    expect(state.solveFailed).toBe(false);
    expect(state.result.kinematicData?.solvedCassette).toEqual(bike.drivetrainInfo.cassetteSize);
    const dShock = curve(state.result, 'd_shock');
    expect(dShock.length).toBeGreaterThan(5);
    // Solved at 0.5 mm steps whatever resolution the bike carries.
    expect(dShock[1]).toBeCloseTo(0.5, 9);
    const s = state.result.springSettings;
    expect(Number.isFinite(s.coilRate) && s.coilRate !== 0).toBe(true);
    expect(s.shockTravel).toBe(dShock[dShock.length - 1]);
    for (const key of ['spring_force', 'wheel_force', 'energy']) {
      expect(curve(state.result, key)).toHaveLength(dShock.length);
      for (const v of curve(state.result, key)) expect(Number.isFinite(v)).toBe(true);
    }
    // The static basis reads the other leverage curve.
    const statik = withResultValue(bike, state.result, 'springSettings', s, 'static');
    expect(basisLeverage(statik.kinematicData, 'static')).toEqual(curve(state.result, 'leverage'));
    expect(statik.springSettings.coilRate).not.toBeCloseTo(s.coilRate, 6);
  });

  it('records a refused solve with its fields and keeps the last result', () => {
    const { mutator, state } = openFixture();
    const before = state.result.kinematicData;
    mutator.mutate(['drivetrainInfo', 'chainringSize'], 0);
    expect(state.solveFailed).toBe(true);
    expect(state.invalidParams).toEqual(['chainringSize']);
    expect(invalidParamsText(state.invalidParams)).toBe('Chainring size must be above 0');
    expect(state.result.kinematicData).toBe(before);
    mutator.undo();
    expect(state.solveFailed).toBe(false);
    expect(state.invalidParams).toEqual([]);
  });

  it('fails a linkage that cannot assemble and keeps the last result', () => {
    // The engine answers a zero-length link as a flip-chip failure once the chip
    // solution checks closure, as a refused link length before; either way it fails.
    const { bike, mutator, state } = openFixture();
    const before = state.result.kinematicData;
    mutator.mutate(['points', 6], [...bike.points[5]!]);
    expect(state.solveFailed).toBe(true);
    expect(state.result.kinematicData).toBe(before);
  });
});
