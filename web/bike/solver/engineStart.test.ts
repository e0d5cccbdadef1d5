// Start-up of the engine, in a module state of its own: nothing has started.
import { describe, expect, it, vi } from 'vitest';
import { readBike } from '../schema';
import { EngineNotReadyError, initEngine, isSolverReady, setSolverLogger, solveSafely, solverFacade } from '.';

describe('engine start', () => {
  it('refuses calls before the start and answers "unavailable" without a report', () => {
    const emit = vi.fn();
    setSolverLogger({ emit });
    const bike = readBike({});
    expect(isSolverReady()).toBe(false);
    expect(() => solverFacade.solve(bike)).toThrow(EngineNotReadyError);
    expect(() => solverFacade.computeLinkage(bike)).toThrow(EngineNotReadyError);
    expect(() => solverFacade.travelSweep(bike, 0.5)).toThrow(EngineNotReadyError);
    expect(() => solverFacade.pitchRadius(10)).toThrow(EngineNotReadyError);
    expect(solveSafely(bike, 'Start test')).toEqual({
      ok: false,
      failure: { kind: 'unavailable', message: 'The linkage solver is not available. Reload the app and try again.' },
    });
    expect(emit).not.toHaveBeenCalled();
  });

  it('clears a failed start so that a later call retries', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failed = initEngine(new Uint8Array([0, 1, 2, 3]));
    expect(initEngine()).toBe(failed);
    await expect(failed).rejects.toThrow();
    expect(isSolverReady()).toBe(false);
    warn.mockRestore();

    const retry = initEngine();
    expect(retry).not.toBe(failed);
    await retry;
    expect(isSolverReady()).toBe(true);
    expect(initEngine()).toBe(retry);
    expect(solverFacade.pitchRadius(10)).toBeCloseTo(20.549, 3);
  });
});
