// The open-bike store: the bikes open in the page and their tabs, each with
// its history, recompute steps, results and display record; save tracking;
// the viewer mode of share previews; and the reads the page takes from it.
// Its other concerns are modules of their own, composed here: the solves and
// results (solves.ts), the one open gesture (gestures.ts), the edits
// (edits.ts), persistence (persistence.ts) and the assistant bridge
// (agent.ts). A Pinia setup store: its dependencies (storage, logger, steps,
// solve, theme) are given when it is defined, so that tests and benchmarks
// can bring their own.
import { computed, markRaw, reactive, readonly, ref, shallowReactive, toRaw } from 'vue';
import { createPinia, defineStore, type Pinia } from 'pinia';
import { Toaster, deepCopy, persistentStorage, randomId, type ToasterApi, type StorageAccess } from '@/shared';
import { createDefaultBike, type BikeDefinition } from '../schema/bike';
import { useActiveBike } from './activeBike';
import type { ChipConfig } from '../schema/solverInfo';
import { BIKE_RECOMPUTED_PATHS, Mutator, type HistoryRecord } from '../history';
import { createBikeSolve, createRecomputeSteps, registerRecomputeSteps, type BikeSolve, type RecomputeSteps } from '../recompute';
import {
  applySpringModel,
  defaultBikeResult,
  readSpringSettingsQuietly,
  type SpringModel,
  type SpringSettings,
} from '../spring';
import { solveResultOfCurves } from '../solver/result';
import {
  MAX_OPEN_BIKES,
  freshColor,
  randomDisplayUid,
  readBikeDisplay,
  type BikeDisplay,
  type PaletteTheme,
} from './display';
import { createEdits } from './edits';
import { createGestures } from './gestures';
import { createSolves } from './solves';
import { createPersistence } from './persistence';
import { createAgentBridge } from './agent';
import type { BikeDataState, OpenBike } from './types';

export {
  BIKE_DATA_KEY,
  USER_ID_KEY,
  PERSIST_FEATURE,
  PERSIST_FAILED_MESSAGE,
  PERSIST_FAILED_TOAST,
  STORED_UNREADABLE_MESSAGE,
  STORED_BIKE_SKIPPED_MESSAGE,
  storedBikesOverLimitMessage,
  keptUnsavedMessage,
} from './persistence';

export const TOO_MANY_BIKES_MESSAGE = 'Too many bikes loaded. Please close some and try again.';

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
  /**
   * Keeps the bike's selected flip chip (clamped to its chips) instead of
   * opening it on chip 0: a stored, saved or shared bike reopens as it was left.
   */
  keepChip?: boolean;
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
  const theme = options.theme ?? (() => ({ dark: false, embedded: false }));

  const bikes = shallowReactive(new Map<string, OpenBike>());
  const state = shallowReactive<BikeDataState>({ order: [], bikes, selectedUid: null });
  /** Bumped on every history move and save mark, so that save-state reads follow them. */
  const historyTick = ref(0);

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

  const solves = createSolves({
    solve: options.solve ?? createBikeSolve({ unwrap }),
    record,
    openRecords: () => bikes.values(),
  });
  const gestures = createGestures({ record, isOpen, selectedUid: () => state.selectedUid, solveLock: solves.solveLock });
  const { closeGesture } = gestures;
  const edits = createEdits({ record, closeGesture, drivetrainReport: solves.drivetrainReportOf });

  // Viewer mode: the open bikes put aside while a share preview shows its own.
  let viewers = 0;
  let snapshot: BikeDataState | null = null;
  const emptySnapshot = (): BikeDataState => ({ order: [], bikes: new Map(), selectedUid: null });

  const persistence = createPersistence({
    storage: options.storage ?? persistentStorage,
    logger: options.logger ?? Toaster,
    openBikes: () => state.order.map(recordOrFail),
    putBike: (bike, opened) => putBike(bike, opened),
    resetState: () => resetState(),
    viewerOpen: () => viewers > 0,
    emptyViewerSnapshot: () => {
      snapshot = emptySnapshot();
    },
    pageEvents: options.pageEvents,
  });
  const { writer } = persistence;

  function openRecord(doc: BikeDefinition, display: BikeDisplay): OpenBike {
    const bike = reactive(doc) as BikeDefinition;
    const mutator = markRaw(new Mutator<BikeDefinition>(bike, { recomputedPaths: BIKE_RECOMPUTED_PATHS }));
    const rec: OpenBike = shallowReactive({
      bike,
      result: markRaw(defaultBikeResult()),
      display: reactive(display),
      mutator,
      invalidParams: [],
      solveFailed: false,
      failedFallbacks: [],
      failedSprocketClearance: [],
    });
    registerRecomputeSteps(mutator, steps, () => solves.solveSideEffect(rec));
    mutator.onCommit = () => {
      historyTick.value++;
      writer.schedule();
    };
    return rec;
  }

  // Opening, closing and selecting.

  const canPutBike = () => bikes.size < MAX_OPEN_BIKES;

  function putBike(bike?: BikeDefinition, { display, unsaved = false, keepChip = false }: OpenOptions = {}): string | undefined {
    if (!canPutBike()) return undefined;
    closeGesture();
    const doc = bike ? deepCopy(toRaw(bike)) : createDefaultBike();
    if (doc.database === 0) doc.database = 1;
    const lastChip = Math.max(0, doc.solverInfo.chipConfigs.length - 1);
    const chip = Math.round(Number(doc.solverInfo.selectedChip));
    doc.solverInfo.selectedChip = keepChip && Number.isFinite(chip) ? Math.min(Math.max(chip, 0), lastChip) : 0;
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
    solves.attachSpring(rec, spring ? deepCopy(toRaw(spring)) : null, settings);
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
    gestures.dropGesture();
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

  function setDisplayParameter<K extends keyof BikeDisplay>(value: BikeDisplay[K], key: K, uid?: string): void {
    const rec = record(uid);
    if (!rec || key === 'uid' || Object.is(rec.display[key], value)) return;
    rec.display[key] = value;
    writer.schedule();
  }

  // Viewer mode.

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
    persistence.runPostponedRestore();
  }

  const isViewerOpen = () => viewers > 0;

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
      holdSolves: solves.holdSolves,
      settleSolve: solves.settleSolve,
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
    const kinematicData = curves ? solveResultOfCurves(curves) : null;
    const bikeResult =
      rec && curves && leverage.length > 0
        ? applySpringModel({ bike: toRaw(rec.bike), bikeResult: { ...base, kinematicData }, leverage })
        : { ...base, kinematicData };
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
    pointerDragActive: computed(() => gestures.pointerDragActive.value),
    curveBasis: computed(() => solves.curveBasis.value),
    putBike,
    canPutBike,
    adoptBike,
    duplicateBike,
    selectBike,
    deleteBike,
    resetState,
    flushPersist: persistence.flushPersist,
    enterViewer,
    exitViewer,
    isViewerOpen,
    isBikeUnsaved,
    bikeSavePoint,
    beginBikeSave,
    triggerBikeSolve: solves.triggerBikeSolve,
    resultsInvalid: solves.resultsInvalid,
    currentDrivetrainReport: solves.currentDrivetrainReport,
    currentInvalidAttachments: solves.currentInvalidAttachments,
    currentSprocketClearance: solves.currentSprocketClearance,
    putSpring: solves.putSpring,
    clearSpring: solves.clearSpring,
    setSpringSetting: solves.setSpringSetting,
    setResultParameter: solves.setResultParameter,
    setCurveBasis: solves.setCurveBasis,
    setDisplayParameter,
    handleAuthState: persistence.handleAuthState,
    agent,
    startPointGesture: gestures.startPointGesture,
    startOutlineDrag: gestures.startOutlineDrag,
    ...edits,
  };
}
