// The data-logger page's stores, as Pinia setup stores. They live in the
// pinia's own scope, not in a component's, so leaving the page and coming
// back finds the same runs and sessions; the engine client is created with
// them, once per page.
import { defineStore } from 'pinia';
import { computed } from 'vue';
import { Toaster } from '@/shared';
import { DaqWorkerClient } from '../client';
import { daqAxisSetup } from './daqAxis';
import { daqSettingsSetup, type DaqLogger, type DaqUserSource } from './daqSettings';
import { recordingRunsSetup } from './recordingRuns';
import { recordingSessionSetup, type SessionRole } from './recordingSession';
import { runComparisonSetup } from './runComparison';
import { loadFromPageCloud } from '../travel/solve';
import { travelMapSourceSetup as defaultTravelMapSourceSetup, type TravelMapContext, type TravelMapSourceSetup } from './travelMapSource';

export const STORES_FAILED_TEXT = 'Could not create the DAQ stores';
export const COMPARE_STORE_FAILED_TEXT = 'Could not create the DAQ compare store';

export interface DaqStoreOptions {
  /** The user store (read when a store is first used). */
  user: () => DaqUserSource;
  /** The engine client; one with the page's module worker by default. */
  createClient?: () => DaqWorkerClient;
  logger?: DaqLogger;
  /** Builds the travel-map source from the settings. */
  travelMapSourceSetup?: TravelMapSourceSetup;
  /** Loads a bike of the user's libraries for a bike as the leverage source; the page's cloud by default. */
  loadBike?: TravelMapContext['loadBike'];
}

const LIBRARY_LISTS = ['publicBikes', 'privateBikes', 'teamBikes'] as const;

function created<T>(make: () => T, text: string): T {
  try {
    return make();
  } catch (error) {
    throw new Error(text, { cause: error });
  }
}

/** Defines the page's stores over the given dependencies; a page binds them once. */
export function defineDaqStores(options: DaqStoreOptions) {
  const logger = options.logger ?? Toaster;
  const travelMapSetup = options.travelMapSourceSetup ?? defaultTravelMapSourceSetup;

  const useDaqSettingsStore = defineStore('daqSettings', () => daqSettingsSetup(options.user, logger));

  const useTravelMapSource = defineStore('daqTravelMapSource', () => {
    const settings = useDaqSettingsStore();
    return travelMapSetup({
      settings: () => settings.settings,
      updateDaqSettings: (partial, o) => settings.updateDaqSettings(partial, o),
      isSignedIn: () => !!options.user().state.claims,
      bikeList: (library) => {
        const list = LIBRARY_LISTS[library];
        return list ? (options.user().state[list] ?? []) : [];
      },
      loadBike: options.loadBike ?? ((listing, library) => loadFromPageCloud(listing, library, options.user().state.claims)),
      toast: (text) => void logger.toast(text, 'error'),
    });
  });

  const sessionStore = (role: SessionRole) => () => {
    const settings = useDaqSettingsStore();
    const source = useTravelMapSource();
    return recordingSessionSetup({
      role,
      settings: () => settings.settings,
      travelMap: () => source.travelMap,
      recover: () => useRecordingRuns().keepAgain(),
      logger,
    });
  };
  const useDaqSession = defineStore('daqSession', sessionStore('primary'));
  const useCompareSession = defineStore('daqCompareSession', sessionStore('comparison'));

  const useRecordingRuns = defineStore('recordingRuns', () => {
    const settings = useDaqSettingsStore();
    return recordingRunsSetup({
      client: (options.createClient ?? (() => new DaqWorkerClient()))(),
      settings: () => settings.settings,
      session: () => useDaqSession(),
      compareSession: () => useCompareSession(),
    });
  });

  const useDaqAxis = defineStore('daqAxis', () => {
    const session = useDaqSession();
    return daqAxisSetup(() => session.axisTable);
  });

  const useRunComparison = defineStore('runComparison', () =>
    created(() => {
      const session = useDaqSession();
      const compareSession = useCompareSession();
      const runs = useRecordingRuns();
      const axis = useDaqAxis();
      return {
        ...runComparisonSetup({
          session: () => session,
          compareSession: () => compareSession,
          runs: () => runs,
          effectiveAxis: () => axis.effective,
          logger,
        }),
        /** The comparison run's session. */
        session: computed(() => compareSession),
      };
    }, COMPARE_STORE_FAILED_TEXT),
  );

  /** Every store of the page, created on first use. */
  function useDaqStores() {
    return created(
      () => ({
        settings: useDaqSettingsStore(),
        travelMapSource: useTravelMapSource(),
        runs: useRecordingRuns(),
        session: useDaqSession(),
        compareSession: useCompareSession(),
        axis: useDaqAxis(),
        comparison: useRunComparison(),
      }),
      STORES_FAILED_TEXT,
    );
  }

  return {
    useDaqSettingsStore,
    useTravelMapSource,
    useRecordingRuns,
    useDaqSession,
    useCompareSession,
    useDaqAxis,
    useRunComparison,
    useDaqStores,
  };
}

export type DaqStores = ReturnType<ReturnType<typeof defineDaqStores>['useDaqStores']>;
