// The travel-map source over the memory cloud and the real solver, with the
// four-bar bike of the solver's fixtures saved in the private library.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { defaultChipConfig, type BikeDefinition } from '@/bike/schema';
import { initEngine, setSolverLogger } from '@/bike/solver';
import { WAIT, fixtureBike, travelHarness, type TravelHarness } from './testing';
import type { TravelMapState } from './types';

beforeAll(async () => {
  setSolverLogger({ emit() {} });
  await initEngine();
});

let h: TravelHarness;
afterEach(() => h?.close());

const ready = (state: TravelMapState) => {
  if (state.status !== 'ready') throw new Error(`not ready: ${JSON.stringify(state)}`);
  return state;
};
const stored = () => h.settings.settings.value;

function withChips(bike: BikeDefinition, names: string[]): BikeDefinition {
  const low = bike.solverInfo.chipConfigs.find((c) => c.name === 'Low')!;
  const chipConfigs = names.map((name, i) => (i === 0 ? bike.solverInfo.chipConfigs[0]! : name === 'Low' ? low : defaultChipConfig(name)));
  return { ...bike, solverInfo: { ...bike.solverInfo, chipConfigs } };
}

describe('a fixed ratio and a curve', () => {
  it('are ready at once, previewed over the shock travel or integrated, and a bad stored curve is an error', async () => {
    h = await travelHarness({ shockTravel: 60, leverageSource: { kind: 'scalar', leverage: 2.5 } });
    expect(h.source.travelMap.value).toEqual({
      status: 'ready',
      map: { sensor: { kind: 'scalar', leverage: 2.5 }, shock: { kind: 'scalar', leverage: 2.5 } },
      curves: { sensor: { sensor: [0, 60], wheel: [0, 150] }, shock: { sensor: [0, 60], wheel: [0, 150] } },
    });
    await h.settings.updateDaqSettings({ shockTravel: 50 });
    expect(ready(h.source.travelMap.value).curves.shock).toEqual({ sensor: [0, 50], wheel: [0, 125] });

    await h.settings.updateDaqSettings({ leverageSource: { kind: 'curve', filename: 'c.csv', travel: [0, 10], leverage: [2, 3] } });
    expect(ready(h.source.travelMap.value)).toMatchObject({
      map: { sensor: { kind: 'leverageCurve', travel: [0, 10], leverage: [2, 3] } },
      curves: { sensor: { sensor: [0, 10], wheel: [0, 25] } },
    });
    await h.settings.updateDaqSettings({ leverageSource: { kind: 'curve', filename: 'c.csv', travel: [0], leverage: [2] } });
    expect(h.source.travelMap.value).toEqual({ status: 'error', field: 'curve', message: 'A leverage curve needs at least 2 rows' });
  });
});

describe('a bike of the library', () => {
  it('is chosen with chip 0, its fork travel and stroke, and solved into one table, or two with a sensor on the linkage', async () => {
    h = await travelHarness();
    const bike = await h.saveBike(fixtureBike('four-bar', { id: '', solverInfo: { ...fixtureBike('four-bar').solverInfo, forkTravel: 150 } }));
    expect(await h.source.selectBike(1, bike.id)).toBe(true);
    expect(stored()).toMatchObject({
      leverageSource: {
        kind: 'bike',
        database: 1,
        bikeId: bike.id,
        bike: { brand: bike.brand, modelYear: String(bike.modelYear), modelName: bike.modelName, version: bike.version },
        chipIndex: 0,
        chipName: 'Default',
      },
      forkTravel: 150,
    });
    expect(stored().shockTravel).toBeCloseTo(h.solver.shockStroke.mock.results[0]!.value as number, 9);
    expect(stored().shockTravel).toBeGreaterThan(0);
    await h.whenSettled();
    const state = ready(h.source.travelMap.value);
    expect(state.map.sensor).toEqual(state.map.shock);
    expect(state.map.shock).toMatchObject({ kind: 'table' });
    const shock = state.curves.shock;
    expect(shock.sensor[0]).toBe(0);
    expect(shock.sensor.every((v, i) => i === 0 || v > shock.sensor[i - 1]!)).toBe(true);
    expect(state.leverage!.leverage.length).toBe(state.leverage!.wheel.length);
    expect(h.solver.solve).toHaveBeenLastCalledWith(expect.anything(), 'DAQ leverage solve');
    expect(h.source.resolvedChipIndex.value).toBe(0);

    // The same bike with its sensor on the linkage, saved again: loaded and solved anew.
    const loads = h.loadBike.mock.calls.length;
    await h.saveBike({ ...bike, solverInfo: { ...bike.solverInfo, usesDAQ: 1 } });
    await h.whenSettled();
    expect(h.loadBike.mock.calls.length).toBe(loads + 1);
    const twoCurves = ready(h.source.travelMap.value);
    expect(twoCurves.map.sensor).not.toEqual(twoCurves.map.shock);
    expect(twoCurves.curves.sensor.sensor.length).toBeGreaterThan(1);
  });

  it('finds a chip moved by the designer by its name and saves the index quietly, and names a chip that is gone', async () => {
    h = await travelHarness();
    const bike = await h.saveBike(fixtureBike('four-bar', { id: '' }));
    await h.source.selectBike(1, bike.id);
    await h.whenSettled();
    expect(await h.source.selectChip(1)).toBe(true);
    expect(stored().leverageSource).toMatchObject({ chipIndex: 1, chipName: 'Low' });
    await h.whenSettled();
    expect(h.solver.solve.mock.lastCall![0].solverInfo.selectedChip).toBe(1);

    await h.saveBike(withChips(bike, ['Default', 'Mid', 'Low']));
    await vi.waitFor(() => expect(stored().leverageSource).toMatchObject({ chipIndex: 2, chipName: 'Low' }), WAIT);
    expect(h.logger.toast).not.toHaveBeenCalled();
    await h.whenSettled();
    expect(h.source.resolvedChipIndex.value).toBe(2);
    expect(h.solver.solve.mock.lastCall![0].solverInfo.selectedChip).toBe(2);

    await h.saveBike(withChips(bike, ['Default', 'Mid']));
    await vi.waitFor(() =>
      expect(h.source.travelMap.value).toEqual({
        status: 'error',
        field: 'chip',
        message: 'The chip configuration "Low" is no longer on this bike. Pick one again.',
      }),
      WAIT,
    );
    expect(h.source.resolvedChipIndex.value).toBeNull();
    expect(h.source.bike.value?.solverInfo.chipConfigs).toHaveLength(2);
  });

  it('saves only the newer of two quick choices', async () => {
    h = await travelHarness();
    const first = await h.saveBike(fixtureBike('four-bar', { id: '', modelName: 'First' }));
    const second = await h.saveBike(fixtureBike('four-bar', { id: '', modelName: 'Second' }));
    const choices = [h.source.selectBike(1, first.id), h.source.selectBike(1, second.id)];
    expect(await Promise.all(choices)).toEqual([false, true]);
    expect(h.updateUserData).toHaveBeenCalledTimes(1);
    expect(stored().leverageSource).toMatchObject({ bikeId: second.id, bike: { modelName: 'Second' } });
  });

  it('tells a signed-out user, a bike gone from the library and a failed load, and loads again after a failure', async () => {
    h = await travelHarness();
    const bike = await h.saveBike(fixtureBike('four-bar', { id: '' }));
    h.cloud.fail({ op: 'get', code: 'unavailable', message: 'The library is offline', times: 1 });
    expect(await h.source.selectBike(1, bike.id)).toBe(false);
    expect(h.toast).toHaveBeenLastCalledWith('Could not load the bike: The library is offline');
    expect(await h.source.selectBike(1, 'no-such-bike')).toBe(false);
    expect(h.toast).toHaveBeenLastCalledWith('Could not load the bike: This bike is not in your library any more. Pick another bike.');

    // The failed load was forgotten: the next choice loads again.
    expect(await h.source.selectBike(1, bike.id)).toBe(true);
    await h.whenSettled();
    expect(h.source.travelMap.value.status).toBe('ready');

    h.state.claims = null;
    expect(h.source.travelMap.value).toEqual({ status: 'error', field: 'bike', message: 'Sign in to load bikes' });
    expect(h.source.bike.value).toBeNull();
    expect(await h.source.selectBike(1, bike.id)).toBe(false);
    expect(h.toast).toHaveBeenLastCalledWith('Could not load the bike: Sign in to load bikes');

    h.state.claims = { sub: 'me', email: 'me@example.org', app_admin: false, team_perm: 0 };
    h.state.userInfo.daqSettings = { ...stored(), leverageSource: { ...stored().leverageSource, bike: { brand: 'Gone', modelYear: '', modelName: '', version: '' } } };
    await h.whenSettled();
    expect(h.source.travelMap.value).toEqual({
      status: 'error',
      field: 'bike',
      message: 'This bike is not in your library any more. Pick another bike.',
    });
  });

  it('a failed load during resolution is an error and is tried again by the next resolution', async () => {
    h = await travelHarness();
    const bike = await h.saveBike(fixtureBike('four-bar', { id: '' }));
    await h.source.selectBike(1, bike.id);
    await h.whenSettled();
    // A second page: a fresh source with an empty cache reads the stored choice.
    const again = await travelHarness(h.state.userInfo.daqSettings as Record<string, unknown>);
    try {
      again.cloud.seedDocuments([]);
      const copy = await again.saveBike({ ...bike, id: '' });
      again.cloud.fail({ op: 'get', code: 'unavailable', message: 'Offline for now', times: 1 });
      again.state.userInfo.daqSettings = { ...(again.state.userInfo.daqSettings as object), leverageSource: { ...stored().leverageSource, bikeId: copy.id } };
      await again.whenSettled();
      expect(again.source.travelMap.value).toEqual({ status: 'error', field: 'bike', message: 'Offline for now' });
      again.state.claims = null;
      again.state.claims = { sub: 'me', email: 'me@example.org', app_admin: false, team_perm: 0 };
      await again.whenSettled();
      expect(again.source.travelMap.value.status).toBe('ready');
    } finally {
      again.close();
    }
  });
});
