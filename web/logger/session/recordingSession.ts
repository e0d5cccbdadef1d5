// `RecordingSession`: one loaded run as the page sees it (the primary run, or
// the comparison run): its decode, its processing with the user's settings
// and the travel maps, the selected range with its analysis, the distance
// axis, and the range queries the charts ask.
//
// Overlapping work is ordered by three generation counters (loads,
// processings, analyses): an answer of an older generation is dropped
// without a message.
import { computed, shallowReactive, watch, type ComputedRef, type Ref } from 'vue';
import type { DaqSettings } from '@/cloud';
import { deepCopy, errorMessage } from '@/shared';
import {
  isSuperseded,
  isWorkerLost,
  type ChannelHistogram,
  type ChannelPair,
  type ChannelStatsEntry,
  type DaqWorkerLostError,
  type DecodeReport,
  type ProcessReport,
  type RunFile,
  type RunHandle,
  type SeriesData,
  type Spectrum,
  type SuspensionAnalysis,
  type TimeRange,
  type Transmissibility,
} from '../client';
import { DAQ_FEATURE, type DaqLogger } from './daqSettings';
import { daqLoadFailureText } from './loadFailure';
import type { TravelMapState } from './travelMapSource';

export type SessionStatus = 'empty' | 'loading' | 'processing' | 'ready' | 'error';
export type SessionRole = 'primary' | 'comparison';

/** Distance travelled against time; both increasing. */
export interface AxisTable {
  seconds: Float64Array;
  metres: Float64Array;
}

/** A decode that failed on the file itself, for the failed-file offer. */
export interface LoadFailure {
  file: RunFile;
  /** The engine's text. */
  detail: string;
}

export const PROCESS_DEBOUNCE_MS = 300;
export const ANALYSIS_DEBOUNCE_MS = 150;
export const AXIS_TABLE_MAX_POINTS = 8192;
export const COMPARISON_PREFIX = 'Comparison run: ';
export const PROCESSING_FAILED_TEXT = 'Processing failed';
export const ANALYSIS_FAILED_TEXT = 'Analysis failed';
export const FIX_LEVERAGE_TEXT = 'Fix the leverage source to process this recording';
export const AXIS_FAILED_TEXT = 'Could not read the distance axis: ';

interface SessionState {
  status: SessionStatus;
  progress: number;
  error: string | null;
  fileName: string | null;
  decodeReport: DecodeReport | null;
  processReport: ProcessReport | null;
  flags: readonly number[];
  duration: number;
  channels: readonly string[];
  selectRange: readonly [number, number];
  analysis: SuspensionAnalysis | null;
  revision: number;
  axisTable: AxisTable | null;
  loadFailure: LoadFailure | null;
}

export interface RecordingSessionDeps {
  role: SessionRole;
  settings: () => DaqSettings;
  travelMap: () => TravelMapState;
  /** Has the runs kept anew (the files read again) after the worker was lost. */
  recover: () => void;
  logger: DaqLogger;
}

function emptyState(): Omit<SessionState, 'revision'> {
  return {
    status: 'empty',
    progress: 0,
    error: null,
    fileName: null,
    decodeReport: null,
    processReport: null,
    flags: [],
    duration: 0,
    channels: [],
    selectRange: [0, 0],
    analysis: null,
    axisTable: null,
    loadFailure: null,
  };
}

/** The settings a run is processed with: the file's own `invert` wins, the leverage source stays on the page. */
export function recordingSettings(settings: DaqSettings, report: DecodeReport | null): Omit<DaqSettings, 'leverageSource'> {
  const { leverageSource: _, ...engineSettings } = settings;
  const invert = report?.device?.invert;
  return typeof invert === 'boolean' ? { ...engineSettings, invert } : engineSettings;
}

const clampInto = (value: number, duration: number) => Math.min(Math.max(value, 0), duration);

function sameRange(a: TimeRange, b: TimeRange): boolean {
  return a[0] === b[0] && a[1] === b[1];
}

/** A read-only computed member per state key. */
function members<T extends object>(state: T): { [K in keyof T]: ComputedRef<T[K]> } {
  const out = {} as { [K in keyof T]: ComputedRef<T[K]> };
  for (const key of Object.keys(state) as (keyof T)[]) out[key] = computed(() => state[key]);
  return out;
}

const emptySeries = (): SeriesData => ({ x: new Float32Array(0), y: new Float32Array(0) });

export function recordingSessionSetup(deps: RecordingSessionDeps) {
  const { logger } = deps;
  const state = shallowReactive<SessionState>({ ...emptyState(), revision: 0 });
  const prefix = deps.role === 'comparison' ? COMPARISON_PREFIX : '';

  let handle: RunHandle | null = null;
  /** The decode finished and the worker still holds the run. */
  let loaded = false;
  /** The run was lost with the worker: trying again means reading the file again. */
  let lost = false;
  let loadGeneration = 0;
  let processGeneration = 0;
  let analysisGeneration = 0;
  let processTimer: ReturnType<typeof setTimeout> | undefined;
  let analysisTimer: ReturnType<typeof setTimeout> | undefined;
  let lastAnalysisKey: string | null = null;
  /** Revision and range the shown analysis was computed for. */
  let analysisOf: { revision: number; range: TimeRange } | null = null;
  const lastReported: Record<'session' | 'analysis', string | null> = { session: null, analysis: null };

  /** Tells an error once in a row per scope; analysis errors also raise a toast. */
  function report(scope: 'session' | 'analysis', text: string): void {
    if (lastReported[scope] === text) return;
    lastReported[scope] = text;
    logger.emit(prefix + text, 'error', { feature: DAQ_FEATURE });
    if (scope === 'analysis') logger.toast(prefix + text, 'error');
  }

  function fail(text: string): void {
    state.status = 'error';
    state.error = text;
    report('session', text);
  }

  function stopTimers(): void {
    clearTimeout(processTimer);
    clearTimeout(analysisTimer);
    processTimer = analysisTimer = undefined;
  }

  // ---- loading ----

  async function loadRun(next: RunHandle | null): Promise<void> {
    if (next === handle) return;
    const generation = ++loadGeneration;
    processGeneration++;
    analysisGeneration++;
    stopTimers();
    handle = next;
    loaded = false;
    lost = false;
    lastAnalysisKey = null;
    analysisOf = null;
    lastReported.session = lastReported.analysis = null;
    Object.assign(state, emptyState(), { status: next ? 'loading' : 'empty', fileName: next?.file.name ?? null });
    if (next === null) return;

    next.onProgress = (share) => {
      if (generation === loadGeneration && state.status === 'loading') state.progress = share;
    };
    let decoded;
    try {
      decoded = await next.result;
    } catch (error) {
      if (generation !== loadGeneration || isSuperseded(error)) return;
      const detail = errorMessage(error);
      if (isWorkerLost(error)) lost = true;
      else state.loadFailure = { file: next.file, detail };
      fail(daqLoadFailureText(next.file.name, detail));
      return;
    }
    if (generation !== loadGeneration) return;
    Object.assign(state, {
      decodeReport: decoded.report,
      flags: decoded.flags,
      duration: decoded.duration,
      selectRange: [0, decoded.duration],
      progress: 1,
    });
    loaded = true;
    // Processing is asked first: the worker answers in order, and the run is
    // ready sooner when the axis table waits behind it.
    void processNow();
    void readAxisTable(next, generation, decoded.duration);
  }

  /** Shown when a chosen run has no handle. */
  function showNotKept(runId: number): void {
    void loadRun(null);
    fail(`Run ${runId} was not kept`);
  }

  async function readAxisTable(from: RunHandle, generation: number, duration: number): Promise<void> {
    let series: SeriesData;
    try {
      // Nothing on screen waits for the table: it goes behind the analysis.
      series = await from.seriesUncached('distance', [0, duration], AXIS_TABLE_MAX_POINTS, { afterProcessing: true });
    } catch (error) {
      if (generation !== loadGeneration || isSuperseded(error) || isWorkerLost(error)) return;
      report('session', AXIS_FAILED_TEXT + errorMessage(error));
      return;
    }
    if (generation !== loadGeneration) return;
    state.axisTable = axisTableOf(series, duration);
  }

  // ---- processing ----

  function scheduleProcessing(): void {
    if (!loaded) return;
    clearTimeout(processTimer);
    processTimer = setTimeout(() => void processNow(), PROCESS_DEBOUNCE_MS);
  }

  async function processNow(): Promise<void> {
    clearTimeout(processTimer);
    const run = handle;
    if (!loaded || run === null) return;
    const generation = ++processGeneration;
    const mapState = deps.travelMap();
    if (mapState.status === 'pending') {
      // Processing goes on when the map state changes.
      state.status = 'processing';
      return;
    }
    if (mapState.status === 'error') {
      fail(`${FIX_LEVERAGE_TEXT}: ${mapState.message}`);
      return;
    }
    state.status = 'processing';
    state.error = null;
    let processed: ProcessReport;
    try {
      processed = await run.process(recordingSettings(deps.settings(), state.decodeReport), deepCopy(mapState.map));
    } catch (error) {
      if (generation !== processGeneration || isSuperseded(error)) return;
      if (isWorkerLost(error)) markLost();
      fail(`${PROCESSING_FAILED_TEXT}: ${errorMessage(error)}`);
      return;
    }
    if (generation !== processGeneration) return;
    const duration = Number.isFinite(processed.durationS) ? processed.durationS : state.duration;
    Object.assign(state, {
      processReport: processed,
      channels: processed.channels,
      duration,
      revision: state.revision + 1,
      status: 'ready',
      error: null,
      selectRange: [clampInto(state.selectRange[0], duration), clampInto(state.selectRange[1], duration)],
    });
    lastReported.session = null;
    void analyseNow();
  }

  /** Processing again at once ("Try processing again"); after a lost worker the file is read again. */
  function reprocess(): void {
    if (loaded) {
      void processNow();
      return;
    }
    if (lost) deps.recover();
  }

  function markLost(): void {
    loaded = false;
    lost = true;
    processGeneration++;
    analysisGeneration++;
    stopTimers();
  }

  /** The worker is gone: a loaded run fails and must be read again. */
  function workerLost(error: DaqWorkerLostError): void {
    if (!loaded) return;
    markLost();
    fail(`${PROCESSING_FAILED_TEXT}: ${error.message}`);
  }

  // ---- range and analysis ----

  function setSelectRange([a, b]: TimeRange): void {
    if (!Number.isFinite(a) || !Number.isFinite(b)) return;
    const range: [number, number] = [clampInto(Math.min(a, b), state.duration), clampInto(Math.max(a, b), state.duration)];
    if (sameRange(range, state.selectRange)) return;
    state.selectRange = range;
    clearTimeout(analysisTimer);
    analysisTimer = setTimeout(() => void analyseNow(), ANALYSIS_DEBOUNCE_MS);
  }

  function resetSelectRange(): void {
    setSelectRange([0, state.duration]);
  }

  async function analyseNow(): Promise<void> {
    clearTimeout(analysisTimer);
    const run = handle;
    if (state.status !== 'ready' || run === null) return;
    const range = state.selectRange;
    const revision = state.revision;
    const key = `${revision}|${range[0]}|${range[1]}`;
    if (key === lastAnalysisKey) return;
    lastAnalysisKey = key;
    const generation = ++analysisGeneration;
    try {
      const analysis = await run.analysis(range);
      if (generation !== analysisGeneration) return;
      state.analysis = analysis;
      analysisOf = { revision, range };
      lastReported.analysis = null;
    } catch (error) {
      // A lost worker is told once, by the run's own scope.
      if (generation !== analysisGeneration || isSuperseded(error) || isWorkerLost(error)) return;
      report('analysis', `${ANALYSIS_FAILED_TEXT}: ${errorMessage(error)}`);
    }
  }

  const currentAnalysis = computed<SuspensionAnalysis | null>(() => {
    const of = analysisOf;
    if (state.status !== 'ready' || of === null || state.analysis === null) return null;
    return of.revision === state.revision && sameRange(of.range, state.selectRange) ? state.analysis : null;
  });

  // Settings (all but the leverage source, which reaches processing through
  // the travel maps) and the travel-map state each process again after a pause.
  watch(
    () => {
      const { leverageSource: _, ...rest } = deps.settings();
      return JSON.stringify(rest);
    },
    scheduleProcessing,
  );
  watch(() => JSON.stringify(deps.travelMap()), scheduleProcessing);

  // ---- range queries: empty answers of the right shape until the first processing ----

  const processed = (): RunHandle | null => (state.processReport !== null ? handle : null);

  function getSeries(key: string, range: TimeRange, maxPoints: number, axis = 'time'): Promise<SeriesData> {
    return processed()?.series(key, range, maxPoints, axis) ?? Promise.resolve(emptySeries());
  }

  function fetchSeriesUncached(key: string, range: TimeRange, maxPoints: number): Promise<SeriesData> {
    return processed()?.seriesUncached(key, range, maxPoints) ?? Promise.resolve(emptySeries());
  }

  function getScatter(xKey: string, yKey: string, range: TimeRange, maxPoints: number): Promise<SeriesData> {
    return processed()?.scatter(xKey, yKey, range, maxPoints) ?? Promise.resolve(emptySeries());
  }

  function getChannelHistogram(q: { keys: readonly string[]; range: TimeRange; bins: number; span?: readonly number[] | null }): Promise<ChannelHistogram> {
    return (
      processed()?.channelHistogram(q.keys, q.range, q.bins, q.span) ??
      Promise.resolve({ edges: [], series: q.keys.map((key) => ({ key, values: [] })) })
    );
  }

  function getChannelStats(q: { keys: readonly string[]; range: TimeRange }): Promise<ChannelStatsEntry[]> {
    return processed()?.channelStats(q.keys, q.range) ?? Promise.resolve(q.keys.map((key) => ({ key, stats: null })));
  }

  function getSpectrum(q: { keys: readonly string[]; range: TimeRange; fmax: number }): Promise<Spectrum> {
    return (
      processed()?.spectrum(q.keys, q.range, q.fmax) ??
      Promise.resolve({ fs: 0, nperseg: 0, segments: 0, freqs: [], channels: q.keys.map((key) => ({ key, psd: [] })) })
    );
  }

  function getTransmissibility(q: { pairs: readonly ChannelPair[]; range: TimeRange; fmax: number }): Promise<Transmissibility> {
    const empty: Transmissibility = {
      fs: 0,
      nperseg: 0,
      segments: 0,
      freqs: [],
      pairs: q.pairs.map(({ output, input }) => ({ output, input, ratio: [], coherence: [], bands: [] })),
    };
    return processed()?.transmissibility(q.pairs, q.range, q.fmax) ?? Promise.resolve(empty);
  }

  return {
    ...members(state),
    currentAnalysis,
    /** The handle of the loaded run (for exports and GPS alignment), or null. */
    runHandle: () => handle,
    loadRun,
    showNotKept,
    reprocess,
    workerLost,
    setSelectRange,
    resetSelectRange,
    getSeries,
    fetchSeriesUncached,
    getScatter,
    getChannelHistogram,
    getChannelStats,
    getSpectrum,
    getTransmissibility,
  };
}

/** The distance table of a series: none under 2 points; the duration's end appended when the series stops short. */
export function axisTableOf(series: SeriesData, duration: number): AxisTable | null {
  const n = series.x.length;
  if (n < 2) return null;
  const last = series.x[n - 1]!;
  const extra = last < duration ? 1 : 0;
  const seconds = new Float64Array(n + extra);
  const metres = new Float64Array(n + extra);
  seconds.set(series.x);
  metres.set(series.y);
  if (extra) {
    seconds[n] = duration;
    metres[n] = series.y[n - 1]!;
  }
  return { seconds, metres };
}

export type RecordingSessionSetup = ReturnType<typeof recordingSessionSetup>;

/** A setup's members as its store shows them: refs read as their values. */
export type StoreView<T> = { readonly [K in keyof T]: T[K] extends Ref<infer V> ? V : T[K] };

/** A recording session store (`session` or `compareSession`). */
export type RecordingSession = StoreView<RecordingSessionSetup>;
