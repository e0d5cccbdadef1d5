// `TravelMapSource`: follows the user's leverage source and the library lists
// and keeps the travel maps processing uses. A fixed ratio and a leverage
// curve are ready at once; a bike is found in its library, loaded (once per
// saved version), matched to its stored flip chip and solved. Each resolution
// and each bike or chip choice takes a generation number, and only the newest
// may change the state or save.
import { computed, ref, shallowRef, watch, type Ref } from 'vue';
import type { BikeDefinition } from '@/bike/schema';
import type { DaqSettings } from '@/cloud';
import { errorMessage } from '@/shared';
import { leverageCurveFault, scalarPreview, wheelOfLeverageCurve } from './curves';
import {
  BIKE_LOAD_TOAST,
  BIKE_NOT_FOUND_TEXT,
  BikeLoadCache,
  CHIP_GONE_TEXT,
  SIGN_IN_FOR_BIKES_TEXT,
  chipNames,
  findListing,
  listOf,
  namedChipGoneText,
  pageSolver,
  resolveChip,
  solvedBikeState,
  withChip,
  type TravelSolver,
} from './solve';
import type { BikeLeverageSource, LeverageSource, TravelMap, TravelMapContext, TravelMapState } from './types';

/** The maps of a fixed ratio or a leverage curve; a curve that fails its check gives its fault. */
export function directSourceState(source: Exclude<LeverageSource, BikeLeverageSource>, shockTravel: number): TravelMapState {
  if (source.kind === 'scalar') {
    const map: TravelMap = { kind: 'scalar', leverage: source.leverage };
    const curve = scalarPreview(source.leverage, shockTravel);
    return { status: 'ready', map: { sensor: map, shock: map }, curves: { sensor: curve, shock: curve } };
  }
  const fault = leverageCurveFault(source.travel, source.leverage);
  if (fault !== null) return { status: 'error', field: 'curve', message: fault };
  const map: TravelMap = { kind: 'leverageCurve', travel: [...source.travel], leverage: [...source.leverage] };
  const curve = { sensor: [...source.travel], wheel: wheelOfLeverageCurve(source.travel, source.leverage) };
  return { status: 'ready', map: { sensor: map, shock: map }, curves: { sensor: curve, shock: curve } };
}

const positive = (v: number): boolean => Number.isFinite(v) && v > 0;

export interface TravelMapSourceOptions {
  solver?: TravelSolver;
  cache?: BikeLoadCache;
}

export interface TravelMapSourceApi {
  travelMap: Readonly<Ref<TravelMapState>>;
  /** The loaded bike of a bike source, else null. */
  bike: Readonly<Ref<BikeDefinition | null>>;
  /** The chip of the stored source found on the loaded bike, or null. */
  resolvedChipIndex: Readonly<Ref<number | null>>;
  /** Chooses a bike of a library (from the bike picker); false when nothing was saved. */
  selectBike(library: number, bikeId: string): Promise<boolean>;
  /** Chooses a flip chip of the loaded bike; false when nothing was saved. */
  selectChip(index: number): Promise<boolean>;
}

export function createTravelMapSource(context: TravelMapContext, options: TravelMapSourceOptions = {}): TravelMapSourceApi {
  const solver = options.solver ?? pageSolver;
  const cache = options.cache ?? new BikeLoadCache();
  const travelMap = ref<TravelMapState>({ status: 'pending' });
  const bike = shallowRef<BikeDefinition | null>(null);
  const resolvedChipIndex = ref<number | null>(null);
  let resolution = 0;
  let choice = 0;

  const source = (): LeverageSource => context.settings().leverageSource;
  const sourceText = (): string => JSON.stringify(source());

  /** What a resolution depends on; a change starts a new one. */
  const key = computed(() => {
    const s = source();
    const signedIn = context.isSignedIn();
    if (s.kind === 'bike') {
      const listing = findListing(listOf(context, s.database), s);
      return JSON.stringify([s, listing ? listing.dateUpdated.getTime() : 'missing', signedIn]);
    }
    return JSON.stringify([s, s.kind === 'scalar' ? context.settings().shockTravel : null, signedIn]);
  });

  function settle(generation: number, state: TravelMapState): void {
    if (generation === resolution) travelMap.value = state;
  }

  function failBike(generation: number, message: string): void {
    if (generation !== resolution) return;
    bike.value = null;
    resolvedChipIndex.value = null;
    settle(generation, { status: 'error', field: 'bike', message });
  }

  async function resolveBike(generation: number, s: BikeLeverageSource): Promise<void> {
    travelMap.value = { status: 'pending' };
    if (!context.isSignedIn()) return failBike(generation, SIGN_IN_FOR_BIKES_TEXT);
    const listing = findListing(listOf(context, s.database), s);
    if (!listing) return failBike(generation, BIKE_NOT_FOUND_TEXT);
    // A bike saved from this page lists its new version before its commit has
    // reached the library; the load waits a turn so that it reads that commit.
    await new Promise((next) => setTimeout(next, 0));
    if (generation !== resolution) return;
    const loaded = await cache.load(context, s.database, listing);
    if (generation !== resolution) return;
    if (!loaded.ok) return failBike(generation, loaded.message);
    bike.value = loaded.value;
    const index = resolveChip(chipNames(loaded.value), s.chipIndex, s.chipName);
    resolvedChipIndex.value = index;
    if (index === null) {
      const message = s.chipName ? namedChipGoneText(s.chipName) : CHIP_GONE_TEXT;
      return settle(generation, { status: 'error', field: 'chip', message });
    }
    if (index !== s.chipIndex) void context.updateDaqSettings({ leverageSource: { ...s, chipIndex: index } }, { quiet: true });
    settle(generation, solvedBikeState(loaded.value, index, solver));
  }

  function resolve(): void {
    const generation = ++resolution;
    const s = source();
    if (s.kind === 'bike') {
      // Every failure is a state; anything unforeseen becomes one too.
      resolveBike(generation, s).catch((error: unknown) => failBike(generation, errorMessage(error)));
      return;
    }
    bike.value = null;
    resolvedChipIndex.value = null;
    travelMap.value = directSourceState(s, context.settings().shockTravel);
  }

  // Synchronous, so that a changed source is never read with the old maps.
  watch(key, resolve, { immediate: true, flush: 'sync' });

  /** The shock stroke of a chip, when it is a usable travel. */
  function strokeOf(loaded: BikeDefinition, index: number): Partial<DaqSettings> {
    const stroke = solver.shockStroke(withChip(loaded, index));
    return positive(stroke) ? { shockTravel: stroke } : {};
  }

  /** Chooses a bike of a library as the source (chip 0), with its fork travel and shock stroke. */
  async function selectBike(library: number, bikeId: string): Promise<boolean> {
    const mine = ++choice;
    const before = sourceText();
    const fail = (message: string): false => {
      context.toast?.(BIKE_LOAD_TOAST + message);
      return false;
    };
    if (!context.isSignedIn()) return fail(SIGN_IN_FOR_BIKES_TEXT);
    const listing = listOf(context, library).find((l) => l.id === bikeId);
    if (!listing) return fail(BIKE_NOT_FOUND_TEXT);
    const loaded = await cache.load(context, library, listing);
    if (!loaded.ok) return fail(loaded.message);
    if (mine !== choice || sourceText() !== before) return false;
    const picked = loaded.value;
    const leverageSource: BikeLeverageSource = {
      kind: 'bike',
      database: library as BikeLeverageSource['database'],
      bikeId,
      bike: {
        brand: picked.brand,
        modelYear: String(picked.modelYear),
        modelName: picked.modelName,
        version: picked.version,
      },
      chipIndex: 0,
      chipName: chipNames(picked)[0] ?? '',
    };
    const forkTravel = picked.solverInfo.forkTravel;
    return context.updateDaqSettings({
      leverageSource,
      ...(positive(forkTravel) ? { forkTravel } : {}),
      ...strokeOf(picked, 0),
    });
  }

  /** Chooses another flip chip of the loaded bike, with its shock stroke. */
  async function selectChip(index: number): Promise<boolean> {
    const s = source();
    const loaded = bike.value;
    const names = loaded ? chipNames(loaded) : [];
    if (s.kind !== 'bike' || !loaded || !Number.isInteger(index) || index < 0 || index >= names.length) return false;
    ++choice;
    return context.updateDaqSettings({ leverageSource: { ...s, chipIndex: index, chipName: names[index]! }, ...strokeOf(loaded, index) });
  }

  return {
    travelMap: computed(() => travelMap.value),
    bike: computed(() => bike.value),
    resolvedChipIndex: computed(() => resolvedChipIndex.value),
    selectBike,
    selectChip,
  };
}

/** The store setup the data-logger stores build the source with. */
export type TravelMapSourceSetup = (context: TravelMapContext) => TravelMapSourceApi;

export const travelMapSourceSetup: TravelMapSourceSetup = (context) => createTravelMapSource(context);
