// The open-bike store: the bikes open in the page, each with its history,
// recompute steps, results and display record; the one open gesture; the
// viewer mode of share previews; and persistence of the open bikes in browser
// storage through one coalescing writer. A Pinia setup store: its
// dependencies (storage, logger, steps, solve, theme) are given when it is
// defined, so that tests and benchmarks can bring their own.
import { computed, markRaw, onScopeDispose, reactive, readonly, ref, shallowReactive, toRaw } from 'vue';
import { createPinia, defineStore, type Pinia } from 'pinia';
import {
  Toaster,
  deepCopy,
  deepEqual,
  errorMessage,
  isRecord,
  persistentStorage,
  randomId,
  type ToasterApi,
  type StorageAccess,
} from '@/shared';
import { createDefaultBike, withoutAppState, type BikeDefinition } from '../schema/bike';
import { useActiveBike } from './activeBike';
import type { ChipConfig } from '../schema/solverInfo';
import { readStoredBike } from '../stored';
import { BIKE_RECOMPUTED_PATHS, Mutator, type HistoryRecord } from '../history';
import {
  createBikeSolve,
  createRecomputeSteps,
  currentDrivetrainReport as reportOf,
  currentInvalidAttachments as fallbacksOf,
  currentSprocketClearance as clearanceOf,
  registerRecomputeSteps,
  runSolveStep,
  type BikeSolve,
  type RecomputeSteps,
  type SolveAnswer,
} from '../recompute';
import {
  applySpringModel,
  defaultBikeResult,
  readSpringSettingsQuietly,
  withResultValue,
  type BikeResult,
  type CurveBasis,
  type SpringModel,
  type SpringSettings,
} from '../spring';
import type { DrivetrainReport } from '../solver/result';
import type { FrameFallback, SprocketClearance } from '../solver';
import {
  MAX_OPEN_BIKES,
  freshColor,
  randomDisplayUid,
  readBikeDisplay,
  type BikeDisplay,
  type PaletteTheme,
} from './display';
import { createPersistWriter, type PersistWriter } from './persistWriter';
import { createEdits, type EditContext, type Gesture } from './edits';
import { createAgentBridge } from './agent';
import type { BikeDataState, OpenBike } from './types';

export const BIKE_DATA_KEY = 'user-bike-data';
export const USER_ID_KEY = 'user-id';
export const PERSIST_FEATURE = 'Local persistence';
export const PERSIST_FAILED_MESSAGE = 'Bike persistence failed';
export const PERSIST_FAILED_TOAST =
  'Your open bikes could not be kept in browser storage, so changes made from now on may not survive a restart. Save your bikes to keep them.';
export const STORED_UNREADABLE_MESSAGE = 'Stored bike data is unreadable — clearing it';
export const STORED_BIKE_SKIPPED_MESSAGE = 'A stored bike is unreadable — it was left closed';
export const TOO_MANY_BIKES_MESSAGE = 'Too many bikes loaded. Please close some and try again.';

export const storedBikesOverLimitMessage = (loaded: number, stored: number) =>
  `Stored bikes exceed the 18-bike limit — loaded ${loaded} of ${stored}`;

/** The curves an optimisation study previews, with its range and target indices. */
export interface OptimizePreview {
  curves: Record<string, number[]> | null;
  rangeMax: number;
  targetIdxs: number[];
}

export interface BikeDataOptions {
  steps?: RecomputeSteps;
  solve?: BikeSolve;
  /** Where the open bikes are kept; the page's persistent storage unless given. */
  storage?: StorageAccess;
  logger?: Pick<ToasterApi, 'emit' | 'toast'>;
  theme?: () => PaletteTheme;
  /** Flush persistence when the page is hidden or unloads (default: when a page is there). */
  pageEvents?: boolean;
  optimizePreview?: () => OptimizePreview | null;
  /**
   * The assistant bridge solves after every operation of an edit, as the
   * setters do for a user, instead of once at its end (the reference that
   * tests and benchmarks compare the held solves with).
   */
  agentSolveEveryOperation?: boolean;
}

export interface OpenOptions {
  display?: unknown;
  unsaved?: boolean;
}

/** A stored bike with its chip solution emptied: it is recomputed when the bike opens. */
function withoutChipSolution(entry: unknown): unknown {
  if (!isRecord(entry) || !isRecord(entry.solverInfo)) return entry;
  return { ...entry, solverInfo: { ...entry.solverInfo, chipSolution: {} } };
}

/** The open-bike store as a Pinia setup store over the given dependencies. */
export function defineBikeDataStore(options: BikeDataOptions = {}) {
  return defineStore('bikeData', () => bikeDataSetup(options));
}

/**
 * A fresh open-bike store over the given dependencies, on a pinia of its own
 * unless one is given (tests, benchmarks). A pinia holds one store of this id:
 * on a pinia that has one already, that store is answered.
 */
export function createBikeData(options: BikeDataOptions = {}, pinia: Pinia = createPinia()) {
  return defineBikeDataStore(options)(pinia);
}

export type BikeData = ReturnType<typeof createBikeData>;

function bikeDataSetup(options: BikeDataOptions) {
  const unwrap = <T>(v: T): T => (v !== null && typeof v === 'object' ? toRaw(v) : v);
  const steps = options.steps ?? createRecomputeSteps({ unwrap });
  const solve = options.solve ?? createBikeSolve({ unwrap });
  const storage = options.storage ?? persistentStorage;
  const logger = options.logger ?? Toaster;
  const theme = options.theme ?? (() => ({ dark: false, embedded: false }));

  const bikes = shallowReactive(new Map<string, OpenBike>());
  const state = shallowReactive<BikeDataState>({ order: [], bikes, selectedUid: null });
  const pointerDragActive = ref(false);
  const curveBasis = ref<CurveBasis>('ground');
  /** Bumped on every history move and save mark, so that save-state reads follow them. */
  const historyTick = ref(0);

  let gesture: Gesture | null = null;

  // Persistence.

  let persistWarned = false;

  function persistFailed(err: unknown): void {
    logger.emit(PERSIST_FAILED_MESSAGE, 'error', { feature: PERSIST_FEATURE, additionalData: { error: errorMessage(err) } });
    if (!persistWarned) {
      persistWarned = true;
      logger.toast(PERSIST_FAILED_TOAST, 'error');
    }
  }

  function writeState(): void {
    const open = state.order.map(recordOrFail);
    let text: string;
    try {
      text = JSON.stringify({
        bikeDataArray: open.map((r) => withoutAppState(toRaw(r.bike))),
        bikeDisplay: open.map((r) => ({ ...toRaw(r.display) })),
        bikeUnsaved: open.map((r) => r.mutator.hasUnsavedChanges()),
      });
    } catch (err) {
      persistFailed(err);
      return;
    }
    const written = storage.write(BIKE_DATA_KEY, text);
    if (written.ok) persistWarned = false;
    else persistFailed(written.error);
  }

  const writer: PersistWriter = createPersistWriter(writeState);

  // Records.

  function recordOrFail(uid: string): OpenBike {
    const rec = bikes.get(uid);
    if (!rec) throw new Error(`Open bike ${uid} has no record`);
    return rec;
  }

  const record = (uid?: string): OpenBike | undefined => {
    const key = uid ?? state.selectedUid;
    return key === null ? undefined : bikes.get(key);
  };

  const isOpen = (rec: OpenBike) => bikes.get(rec.display.uid) === rec;

  /** The result update: one value set, kinematic data copied and the spring model applied again. */
  function setResult<K extends keyof BikeResult>(rec: OpenBike, key: K, value: BikeResult[K]): void {
    rec.result = markRaw(withResultValue(toRaw(rec.bike), rec.result, key, value, curveBasis.value));
  }

  function solveStepOf(rec: OpenBike, toast: boolean): SolveAnswer {
    return runSolveStep({
      bike: rec.bike,
      solve,
      holder: rec,
      toast,
      updateResult: (data) => setResult(rec, 'kinematicData', data),
    });
  }

  // Solves held back while the assistant bridge runs a list of operations on
  // a bike: each change still runs the geometry steps, and the solve it would
  // start is only marked as owed until the bridge settles it.
  const heldSolves = new Map<OpenBike, { owed: boolean }>();

  function solveSideEffect(rec: OpenBike): void {
    const held = heldSolves.get(rec);
    if (held) held.owed = true;
    else solveStepOf(rec, false);
  }

  function holdSolves<T>(rec: OpenBike, fn: () => T): T {
    if (heldSolves.has(rec)) return fn();
    heldSolves.set(rec, { owed: false });
    try {
      return fn();
    } finally {
      heldSolves.delete(rec);
    }
  }

  function settleSolve(rec: OpenBike): void {
    const held = heldSolves.get(rec);
    if (!held?.owed) return;
    held.owed = false;
    solveStepOf(rec, false);
  }

  function openRecord(doc: BikeDefinition, display: BikeDisplay): OpenBike {
    const bike = reactive(doc) as BikeDefinition;
    const rec = shallowReactive({
      bike,
      result: markRaw(defaultBikeResult()),
      display: reactive(display),
      mutator: undefined as unknown as Mutator<BikeDefinition>,
      invalidParams: [],
      solveFailed: false,
      failedFallbacks: [],
      failedSprocketClearance: [],
    }) as OpenBike;
    const mutator = markRaw(new Mutator<BikeDefinition>(bike, { recomputedPaths: BIKE_RECOMPUTED_PATHS }));
    rec.mutator = mutator;
    registerRecomputeSteps(mutator, steps, () => solveSideEffect(rec));
    mutator.onCommit = () => {
      historyTick.value++;
      writer.schedule();
    };
    return rec;
  }

  // Gestures.

  function closeGesture(): void {
    gesture?.commit();
    gesture = null;
  }

  function dropGesture(): void {
    const open = gesture;
    gesture = null;
    open?.drop();
    pointerDragActive.value = false;
  }

  // Opening, closing and selecting.

  const canPutBike = () => bikes.size < MAX_OPEN_BIKES;

  function putBike(bike?: BikeDefinition, { display, unsaved = false }: OpenOptions = {}): string | undefined {
    if (!canPutBike()) return undefined;
    closeGesture();
    const doc = bike ? deepCopy(toRaw(bike)) : createDefaultBike();
    if (doc.database === 0) doc.database = 1;
    doc.solverInfo.selectedChip = 0;
    const colour = () => freshColor([...bikes.values()].map((r) => r.display.color), theme());
    const given = readBikeDisplay(display, colour);
    const shown: BikeDisplay = given ?? { uid: randomDisplayUid(), color: colour(), lineWidth: 1 };
    while (bikes.has(shown.uid)) shown.uid = randomDisplayUid();
    const rec = openRecord(doc, shown);
    if (unsaved) rec.mutator.markUnsaved();
    bikes.set(shown.uid, rec);
    state.order = [...state.order, shown.uid];
    state.selectedUid = shown.uid;
    historyTick.value++;
    writer.schedule();
    return shown.uid;
  }

  /** Opens a bike, puts its chip back and attaches its spring; a bike opened as saved is marked saved after that. */
  function openWith(
    doc: BikeDefinition,
    spring: SpringModel | null | undefined,
    springSettings: SpringSettings | null | undefined,
    unsaved: boolean,
  ): string | undefined {
    const chip = doc.solverInfo.selectedChip;
    const uid = putBike(doc, { unsaved });
    if (uid === undefined) return undefined;
    const rec = recordOrFail(uid);
    if (chip !== 0) edits.setSolverInfo(chip, 'selectedChip', uid);
    const settings = readSpringSettingsQuietly(springSettings ? deepCopy(toRaw(springSettings)) : {}) ?? defaultBikeResult().springSettings;
    rec.result = markRaw(
      withResultValue(
        toRaw(rec.bike),
        { ...rec.result, springSettings: settings },
        'spring',
        spring ? deepCopy(toRaw(spring)) : null,
        curveBasis.value,
      ),
    );
    if (!unsaved) {
      rec.mutator.markSaved();
      historyTick.value++;
      writer.schedule();
    }
    return uid;
  }

  function adoptBike({
    bike,
    spring,
    springSettings,
  }: {
    bike: BikeDefinition;
    spring?: SpringModel | null;
    springSettings?: SpringSettings | null;
  }): boolean {
    const doc = deepCopy(toRaw(bike));
    Object.assign(doc, { id: randomId(21), filePath: '', database: 1, checkedOutBy: '', isCheckedOut: 0, isReadOnly: 0 });
    return openWith(doc, spring, springSettings, true) !== undefined;
  }

  function duplicateBike(uid: string): string | undefined {
    closeGesture();
    const rec = bikes.get(uid);
    if (!rec) return undefined;
    const doc = deepCopy(toRaw(rec.bike));
    const local = doc.database === 3;
    if (local) doc.filePath = '';
    const unsaved = local || rec.mutator.hasUnsavedChanges();
    return openWith(doc, rec.result.spring, rec.result.springSettings, unsaved);
  }

  function selectBike(uid: string): void {
    closeGesture();
    if (bikes.has(uid)) state.selectedUid = uid;
  }

  function deleteBike(uid: string): void {
    closeGesture();
    if (!bikes.has(uid)) return;
    const index = state.order.indexOf(uid);
    const order = state.order.filter((u) => u !== uid);
    bikes.delete(uid);
    state.order = order;
    if (state.selectedUid === uid) state.selectedUid = order[index - 1] ?? order[0] ?? null;
    writer.schedule();
  }

  function resetState(): void {
    dropGesture();
    bikes.clear();
    state.order = [];
    state.selectedUid = null;
    writer.schedule();
  }

  // Save tracking.

  function isBikeUnsaved(uid: string): boolean {
    void historyTick.value;
    return bikes.get(uid)?.mutator.hasUnsavedChanges() ?? false;
  }

  function bikeSavePoint(uid: string): HistoryRecord | null | undefined {
    return bikes.get(uid)?.mutator.savePoint();
  }

  function beginBikeSave(uid: string): () => void {
    const rec = bikes.get(uid);
    if (!rec) throw new Error('No open bike to save');
    const point = rec.mutator.savePoint();
    return () => {
      if (!isOpen(rec)) return;
      rec.mutator.markSaved(point);
      historyTick.value++;
      writer.schedule();
    };
  }

  // Results and display.

  function triggerBikeSolve(uid?: string): SolveAnswer | undefined {
    const rec = record(uid);
    return rec ? solveStepOf(rec, true) : undefined;
  }

  const resultsInvalid = (uid?: string) => record(uid)?.solveFailed;

  const outcomeState = (rec: OpenBike) => ({
    solveFailed: rec.solveFailed,
    kinematicData: rec.result.kinematicData as Record<string, unknown> | null,
    failedFallbacks: rec.failedFallbacks,
    failedSprocketClearance: rec.failedSprocketClearance,
  });

  function currentDrivetrainReport(uid?: string): DrivetrainReport | null | undefined {
    const rec = record(uid);
    return rec ? (reportOf(outcomeState(rec)) as DrivetrainReport | null) : undefined;
  }

  function currentInvalidAttachments(uid?: string): FrameFallback[] | undefined {
    const rec = record(uid);
    return rec ? fallbacksOf(outcomeState(rec)) : undefined;
  }

  function currentSprocketClearance(uid?: string): SprocketClearance[] | undefined {
    const rec = record(uid);
    return rec ? clearanceOf(outcomeState(rec)) : undefined;
  }

  function attachSpring(rec: OpenBike, spring: SpringModel | null): void {
    rec.result = markRaw(
      withResultValue(
        toRaw(rec.bike),
        { ...rec.result, springSettings: { ...rec.result.springSettings, spacerIdx: 0 } },
        'spring',
        spring,
        curveBasis.value,
      ),
    );
  }

  function putSpring(spring: SpringModel, uid?: string): void {
    const rec = record(uid);
    if (rec) attachSpring(rec, deepCopy(toRaw(spring)));
  }

  function clearSpring(uid?: string): void {
    const rec = record(uid);
    if (rec) attachSpring(rec, null);
  }

  function setSpringSetting<K extends keyof SpringSettings>(value: SpringSettings[K], key: K, uid?: string): void {
    const rec = record(uid);
    if (!rec || Object.is(rec.result.springSettings[key], value)) return;
    setResult(rec, 'springSettings', { ...rec.result.springSettings, [key]: value });
  }

  function setResultParameter<K extends keyof BikeResult>(value: BikeResult[K], key: K, uid?: string): void {
    const rec = record(uid);
    if (!rec || deepEqual(rec.result[key], value)) return;
    setResult(rec, key, value);
  }

  function setCurveBasis(basis: CurveBasis): void {
    if (curveBasis.value === basis) return;
    curveBasis.value = basis;
    for (const rec of bikes.values()) setResult(rec, 'kinematicData', rec.result.kinematicData);
  }

  function setDisplayParameter<K extends keyof BikeDisplay>(value: BikeDisplay[K], key: K, uid?: string): void {
    const rec = record(uid);
    if (!rec || key === 'uid' || Object.is(rec.display[key], value)) return;
    rec.display[key] = value;
    writer.schedule();
  }

  // Viewer mode.

  let viewers = 0;
  let snapshot: BikeDataState | null = null;
  let restorePending = false;

  const emptySnapshot = (): BikeDataState => ({ order: [], bikes: new Map(), selectedUid: null });

  function enterViewer(): void {
    viewers++;
    if (viewers > 1) return;
    closeGesture();
    writer.flush();
    writer.suspend();
    snapshot = { order: state.order, bikes: new Map(bikes), selectedUid: state.selectedUid };
    bikes.clear();
    state.order = [];
    state.selectedUid = null;
  }

  function exitViewer(): void {
    if (viewers === 0) throw new Error('exitViewer called without a matching enterViewer');
    viewers--;
    if (viewers > 0) return;
    closeGesture();
    const back = snapshot;
    if (!back) throw new Error('Viewer closed without a stored snapshot');
    snapshot = null;
    bikes.clear();
    for (const [uid, rec] of back.bikes) bikes.set(uid, rec);
    state.order = back.order;
    state.selectedUid = back.selectedUid;
    writer.resume();
    if (restorePending) {
      restorePending = false;
      restoreStoredBikes();
    }
  }

  const isViewerOpen = () => viewers > 0;

  // Restore and sign-in changes.

  function restoreStoredBikes(): void {
    const text = storage.read(BIKE_DATA_KEY);
    if (text === null) return;
    const unreadable = (err: unknown) => {
      logger.emit(STORED_UNREADABLE_MESSAGE, 'error', { feature: PERSIST_FEATURE, additionalData: { error: errorMessage(err) } });
      storage.remove(BIKE_DATA_KEY);
    };
    let stored: unknown;
    try {
      stored = JSON.parse(text);
    } catch (err) {
      unreadable(err);
      return;
    }
    if (!isRecord(stored) || !Array.isArray(stored.bikeDataArray)) {
      unreadable(new Error('No list of stored bikes'));
      return;
    }
    const list = stored.bikeDataArray;
    const displays = Array.isArray(stored.bikeDisplay) ? stored.bikeDisplay : [];
    const flags = Array.isArray(stored.bikeUnsaved) ? stored.bikeUnsaved : [];
    let loaded = 0;
    let refused = 0;
    list.forEach((entry, i) => {
      let bike: BikeDefinition;
      try {
        bike = readStoredBike(withoutChipSolution(entry));
      } catch (err) {
        // One damaged bike must not cost the others: it stays closed and is reported.
        logger.emit(STORED_BIKE_SKIPPED_MESSAGE, 'error', {
          feature: PERSIST_FEATURE,
          additionalData: { index: i, error: errorMessage(err) },
        });
        return;
      }
      const uid = putBike(bike, { display: displays[i], unsaved: flags[i] === true });
      if (uid === undefined) refused++;
      else loaded++;
    });
    if (refused > 0) {
      logger.emit(storedBikesOverLimitMessage(loaded, list.length), 'warn', { feature: PERSIST_FEATURE });
    }
  }

  let authSeen = false;
  let lastUser: string | null = null;

  /** Follows the signed-in user: resets on a change of user, restores the user's own stored bikes. */
  function handleAuthState(user: { uid: string } | null): void {
    const uid = user?.uid ?? null;
    const first = !authSeen;
    if (first) {
      authSeen = true;
      writer.enable();
    }
    const changed = first || uid === null || uid !== lastUser;
    lastUser = uid;
    if (changed) {
      if (viewers > 0) snapshot = emptySnapshot();
      else resetState();
    }
    if (uid !== null && storage.read(USER_ID_KEY) === uid) {
      // The same user seen again keeps the open bikes; restoring twice would open them twice.
      if (!changed) return;
      if (viewers > 0) restorePending = true;
      else restoreStoredBikes();
    } else {
      storage.remove(BIKE_DATA_KEY);
      restorePending = false;
      if (viewers > 0) snapshot = emptySnapshot();
    }
  }

  // Page lifecycle.

  const flushPersist = () => writer.flush();
  const pageEvents = options.pageEvents ?? (typeof document !== 'undefined' && typeof window !== 'undefined');
  if (pageEvents) {
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') flushPersist();
    };
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('pagehide', flushPersist);
    window.addEventListener('beforeunload', flushPersist);
    // The listeners leave with the store ($dispose).
    onScopeDispose(() => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pagehide', flushPersist);
      window.removeEventListener('beforeunload', flushPersist);
    });
  }

  // Edits.

  const context: EditContext = {
    record,
    isOpen,
    selectedUid: () => state.selectedUid,
    closeGesture,
    openGesture(next) {
      closeGesture();
      gesture = next;
    },
    releaseGesture(done) {
      if (gesture === done) gesture = null;
    },
    setPointerDragActive(active) {
      pointerDragActive.value = active;
    },
    drivetrainReport: (rec) => reportOf(outcomeState(rec)) as DrivetrainReport | null,
  };
  const edits = createEdits(context);

  const agent = markRaw(
    createAgentBridge({
      bikes,
      order: () => state.order,
      selectedUid: () => state.selectedUid,
      closeGesture,
      edits,
      putBike,
      canPutBike,
      duplicateBike,
      deleteBike,
      selectBike,
      isBikeUnsaved,
      holdSolves,
      settleSolve,
      solveEveryOperation: options.agentSolveEveryOperation ?? false,
    }),
  );

  // Reads.

  const selectedBike = computed(() => record());
  const openBikes = computed(() => state.order.map(recordOrFail));
  const currentBike = computed(() => {
    const rec = selectedBike.value;
    return rec ? (readonly(rec.bike) as Readonly<BikeDefinition>) : null;
  });
  // Read again only in the fields a change touched. A derived row the solver
  // could not compute (a non-finite number) makes the reader refuse the bike;
  // the bike is then given as it stands.
  const activeBike = useActiveBike(() => selectedBike.value);
  const currentChip = computed(() => {
    const info = selectedBike.value?.bike.solverInfo;
    const chip = info?.chipConfigs[info.selectedChip];
    return chip ? (readonly(chip) as Readonly<ChipConfig>) : null;
  });
  const currentAttachOptions = computed(() => {
    const info = selectedBike.value?.bike.solverInfo;
    if (!info) return [];
    const options = ['Frame', 'Link 1'];
    if (info.linkageType > 0) options.push('Link 2', 'Link 3');
    if (info.linkageType > 1) options.push('Link 4', 'Link 5');
    return options;
  });
  const hiddenAttachOptions = computed(() => {
    const info = selectedBike.value?.bike.solverInfo;
    return info && info.linkageType > 0 && info.sliderRef !== 0 ? [3] : [];
  });
  const activeInvalidParams = computed(() => selectedBike.value?.invalidParams ?? []);
  const optimizeBikeResult = computed(() => {
    const preview = options.optimizePreview?.() ?? null;
    const curves = preview?.curves ?? null;
    const rec = selectedBike.value;
    const base = rec?.result ?? defaultBikeResult();
    const leverage = curves?.leverage ?? [];
    const bikeResult =
      rec && curves && leverage.length > 0
        ? applySpringModel({
            bike: toRaw(rec.bike),
            bikeResult: { ...base, kinematicData: curves as unknown as BikeResult['kinematicData'] },
            leverage,
          })
        : { ...base, kinematicData: curves as unknown as BikeResult['kinematicData'] };
    return { bikeResult, rangeMax: preview?.rangeMax ?? 0, targetIdxs: preview?.targetIdxs ?? [] };
  });

  return {
    state: readonly(state) as Readonly<BikeDataState>,
    isBikes: computed(() => state.order.length > 0),
    selectedBike,
    openBikes,
    currentBike,
    activeBike,
    currentChip,
    currentAttachOptions,
    hiddenAttachOptions,
    activeInvalidParams,
    optimizeBikeResult,
    pointerDragActive: computed(() => pointerDragActive.value),
    curveBasis: computed(() => curveBasis.value),
    putBike,
    canPutBike,
    adoptBike,
    duplicateBike,
    selectBike,
    deleteBike,
    resetState,
    flushPersist,
    enterViewer,
    exitViewer,
    isViewerOpen,
    isBikeUnsaved,
    bikeSavePoint,
    beginBikeSave,
    triggerBikeSolve,
    resultsInvalid,
    currentDrivetrainReport,
    currentInvalidAttachments,
    currentSprocketClearance,
    putSpring,
    clearSpring,
    setSpringSetting,
    setResultParameter,
    setCurveBasis,
    setDisplayParameter,
    handleAuthState,
    agent,
    ...edits,
  };
}
