// The bike path of the travel maps: finding a saved bike by its identity,
// loading it once per saved version, matching the stored flip chip, and
// turning its solve into the sensor and shock tables.
import type { BikeDefinition } from '@/bike/schema';
import type { BikeInfo } from '@/bike/stored';
import { solveSafely, solverFacade, type SolveOutcomeResult } from '@/bike/solver';
import { cloudServices, type ApiResult, type Claims } from '@/cloud';
import { deepCopy } from '@/shared';
import { curveFromSolve, refusalText, type Checked } from './curves';
import type { BikeLeverageSource, PreviewCurve, TravelMapContext, TravelMapState } from './types';

export const SOLVE_FEATURE = 'DAQ leverage solve';
export const BIKE_NOT_FOUND_TEXT = 'This bike is not in your library any more. Pick another bike.';
export const SIGN_IN_FOR_BIKES_TEXT = 'Sign in to load bikes';
export const BIKE_LOAD_FAILED_TEXT = 'Could not load the bike';
export const BIKE_LOAD_TOAST = 'Could not load the bike: ';
export const CHIP_GONE_TEXT = 'That chip configuration is no longer on this bike. Pick one again.';
export const INVALID_CHIP_TEXT = 'This flip chip configuration is invalid (invalid flip chip config). Fix it in the designer or pick another chip.';
export const NOT_SOLVED_TEXT = 'The bike could not be solved: ';
export const SOLVER_UNAVAILABLE_TEXT = 'The linkage solver is not available. Reload the app and try again.';

export const namedChipGoneText = (name: string): string =>
  `The chip configuration "${name}" is no longer on this bike. Pick one again.`;

/** The solver calls the bike path makes. */
export interface TravelSolver {
  solve(bike: BikeDefinition, feature: string): SolveOutcomeResult;
  /** The shock stroke of the bike's selected chip; NaN when it cannot be had. */
  shockStroke(bike: BikeDefinition): number;
}

export const pageSolver: TravelSolver = {
  solve: solveSafely,
  shockStroke(bike) {
    try {
      return solverFacade.computeLinkage(bike).shockStroke;
    } catch {
      return Number.NaN;
    }
  },
};

const LIBRARIES_WITH_LISTS = [0, 1, 2];

/** Loads a listed bike through the page's cloud with the given claims; null without a cloud or claims. */
export async function loadFromPageCloud(listing: BikeInfo, library: number, claims: unknown): Promise<ApiResult<BikeDefinition> | null> {
  const data = cloudServices()?.data;
  if (!data || !claims) return null;
  return data.loadBike(listing, claims as Claims, library);
}

/** The listing a bike source names: by its four identity texts when any is set, else by id. */
export function findListing(list: readonly BikeInfo[], source: Pick<BikeLeverageSource, 'bikeId' | 'bike'>): BikeInfo | null {
  const { brand, modelYear, modelName, version } = source.bike;
  const byIdentity = [brand, modelYear, modelName, version].some((t) => t.trim() !== '');
  const found = byIdentity
    ? list.find(
        (l) => l.brand === brand && String(l.modelYear) === modelYear && l.modelName === modelName && l.version === version,
      )
    : list.find((l) => l.id === source.bikeId);
  return found ?? null;
}

export const listOf = (context: TravelMapContext, library: number): readonly BikeInfo[] =>
  LIBRARIES_WITH_LISTS.includes(library) ? (context.bikeList?.(library) ?? []) : [];

/** The index of the stored chip on the bike, or null when it is gone. */
export function resolveChip(names: readonly string[], chipIndex: number, chipName: string): number | null {
  if (chipIndex < names.length && (chipName === '' || names[chipIndex] === chipName)) return chipIndex;
  if (chipName !== '') {
    const at = names.indexOf(chipName);
    if (at >= 0) return at;
  }
  return null;
}

export const chipNames = (bike: BikeDefinition): string[] => bike.solverInfo.chipConfigs.map((c) => c.name);

/** The bike with the given chip selected, for the solver. */
export function withChip(bike: BikeDefinition, index: number): BikeDefinition {
  const copy = deepCopy(bike);
  copy.solverInfo.selectedChip = index;
  return copy;
}

/**
 * Page-lifetime cache of loaded bikes, one promise per saved version
 * ("<library>:<bikeId>:<dateUpdated>"); a failed load is forgotten, so the
 * next ask loads again.
 */
export class BikeLoadCache {
  private readonly loads = new Map<string, Promise<Checked<BikeDefinition>>>();

  static keyOf(library: number, listing: BikeInfo): string {
    return `${library}:${listing.id}:${listing.dateUpdated.getTime()}`;
  }

  load(context: TravelMapContext, library: number, listing: BikeInfo): Promise<Checked<BikeDefinition>> {
    const key = BikeLoadCache.keyOf(library, listing);
    const cached = this.loads.get(key);
    if (cached) return cached;
    const loading = (async (): Promise<Checked<BikeDefinition>> => {
      try {
        const answer = context.loadBike ? await context.loadBike(listing, library) : null;
        if (answer && !answer.error && answer.data) return { ok: true, value: answer.data };
        return { ok: false, message: answer?.message || BIKE_LOAD_FAILED_TEXT };
      } catch {
        return { ok: false, message: BIKE_LOAD_FAILED_TEXT };
      }
    })();
    this.loads.set(key, loading);
    void loading.then((result) => {
      if (!result.ok && this.loads.get(key) === loading) this.loads.delete(key);
    });
    return loading;
  }

  get size(): number {
    return this.loads.size;
  }
}

/** The ready state of a solved bike with the chip at `index`, or its error state. */
export function solvedBikeState(bike: BikeDefinition, index: number, solver: TravelSolver): TravelMapState {
  const outcome = solver.solve(withChip(bike, index), SOLVE_FEATURE);
  if (!outcome.ok) {
    const { failure } = outcome;
    switch (failure.kind) {
      case 'chip':
        return { status: 'error', field: 'chip', message: INVALID_CHIP_TEXT };
      case 'refused':
        return { status: 'error', field: 'bike', message: NOT_SOLVED_TEXT + refusalText(failure.params) };
      case 'unavailable':
        return { status: 'error', field: 'bike', message: SOLVER_UNAVAILABLE_TEXT };
      default:
        return { status: 'error', field: 'bike', message: NOT_SOLVED_TEXT + failure.message };
    }
  }
  const result = outcome.data as Record<string, unknown>;
  const series = (key: string): unknown[] => (Array.isArray(result[key]) ? (result[key] as unknown[]) : []);
  const wheel = series('d_wheel_vert');
  const shock = curveFromSolve(series('d_shock'), wheel, 'shock');
  if (!shock.ok) return { status: 'error', field: 'bike', message: shock.message };
  let sensor: Checked<PreviewCurve> = shock;
  if (bike.solverInfo.usesDAQ === 1) {
    sensor = curveFromSolve(series('d_daq'), wheel, 'DAQ sensor');
    if (!sensor.ok) return { status: 'error', field: 'bike', message: sensor.message };
  }
  const table = (c: PreviewCurve) => ({ kind: 'table' as const, sensor: [...c.sensor], wheel: [...c.wheel] });
  return {
    status: 'ready',
    map: { sensor: table(sensor.value), shock: table(shock.value) },
    curves: { sensor: sensor.value, shock: shock.value },
    leverage: {
      wheel: wheel.map((v) => Math.abs(typeof v === 'number' ? v : Number.NaN)),
      leverage: series('leverage_h').map((v) => (typeof v === 'number' ? v : Number.NaN)),
    },
  };
}
