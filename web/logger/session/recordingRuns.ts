// `RecordingRuns`: the loaded recordings, which one is primary and which one
// the comparison, and which of them the engine's worker keeps. After every
// change the kept set is sent to the worker and the two sessions are handed
// their runs' handles.
import { computed, markRaw, shallowRef } from 'vue';
import type { DaqSettings } from '@/cloud';
import type { DaqWorkerClient, GpsOffset, RunHandle } from '../client';
import { afterRemoval, distinctFiles, keptRunIds, withAddedRuns, type Choice, type Run } from './runList';
import type { RecordingSession, StoreView } from './recordingSession';

export interface RecordingRunsDeps {
  client: DaqWorkerClient;
  settings: () => DaqSettings;
  session: () => Pick<RecordingSession, 'loadRun' | 'showNotKept' | 'workerLost'>;
  compareSession: () => Pick<RecordingSession, 'loadRun' | 'showNotKept' | 'workerLost'>;
}

export function recordingRunsSetup(deps: RecordingRunsDeps) {
  const { client } = deps;
  const runs = shallowRef<readonly Run[]>([]);
  const choice = shallowRef<Choice>({ primaryId: null, compareId: null });
  let nextId = 1;
  const keptBefore = shallowRef<readonly number[]>([]);
  let handles = new Map<number, RunHandle>();

  client.onWorkerLost((error) => {
    deps.session().workerLost(error);
    deps.compareSession().workerLost(error);
  });

  const isListed = (id: number | null) => id !== null && runs.value.some((r) => r.id === id);

  /** Sends the kept set to the worker and hands the sessions their handles. */
  function keepRuns(): void {
    const { primaryId, compareId } = choice.value;
    const kept = keptRunIds(runs.value, choice.value, keptBefore.value);
    keptBefore.value = kept;
    const byId = new Map(runs.value.map((r) => [r.id, r]));
    const settings = deps.settings();
    handles = client.keep({
      runs: kept.map((id) => ({ id, file: byId.get(id)!.file })),
      adcBits: settings.adcBits,
      fallbackRateHz: settings.sampleRate,
    });
    hand(deps.session(), primaryId);
    hand(deps.compareSession(), compareId);
  }

  function hand(session: ReturnType<RecordingRunsDeps['session']>, id: number | null): void {
    if (id === null) {
      void session.loadRun(null);
      return;
    }
    const handle = handles.get(id);
    if (handle) void session.loadRun(handle);
    else session.showNotKept(id);
  }

  function choose(next: Choice): void {
    choice.value = next;
    keepRuns();
  }

  /** Adds recordings; the first new one becomes primary. A file already listed is read again in its place. */
  function addFiles(files: readonly File[]): void {
    const fresh = distinctFiles(files);
    if (fresh.length === 0) return;
    const added: Run[] = fresh.map((file) => Object.freeze({ id: nextId++, file: markRaw(file), name: file.name }));
    runs.value = withAddedRuns(runs.value, added);
    const compareId = isListed(choice.value.compareId) ? choice.value.compareId : null;
    choose({ primaryId: added[0]!.id, compareId });
  }

  function removeRun(id: number): void {
    const next = afterRemoval(runs.value, choice.value, id);
    if (next === null) return;
    runs.value = next.runs;
    choose({ primaryId: next.primaryId, compareId: next.compareId });
  }

  /** Makes a listed run primary; the comparison run swaps places with the primary. */
  function setPrimary(id: number): void {
    const { primaryId, compareId } = choice.value;
    if (!isListed(id) || id === primaryId) return;
    choose(id === compareId ? { primaryId: compareId, compareId: primaryId } : { primaryId: id, compareId });
  }

  /** Sets the comparison run; an unknown id and the primary's are ignored, null clears it. */
  function setCompare(id: number | null): void {
    const { primaryId, compareId } = choice.value;
    if (id === compareId) return;
    if (id !== null && (!isListed(id) || id === primaryId)) return;
    choose({ primaryId, compareId: id });
  }

  function swap(): void {
    const { primaryId, compareId } = choice.value;
    if (compareId === null) return;
    choose({ primaryId: compareId, compareId: primaryId });
  }

  /** Keeps the runs anew: after a lost worker the files are read again. */
  function keepAgain(): void {
    if (runs.value.length > 0) keepRuns();
  }

  /** Where the comparison run passed the primary run's position at primary time t. */
  function gpsOffsetAt(t: number): Promise<GpsOffset | null> {
    const { primaryId, compareId } = choice.value;
    const from = primaryId === null ? undefined : handles.get(primaryId);
    const to = compareId === null ? undefined : handles.get(compareId);
    if (!from || !to) return Promise.resolve(null);
    return client.gpsOffset({ from, to, t });
  }

  return {
    runs: computed(() => runs.value),
    primaryId: computed(() => choice.value.primaryId),
    compareId: computed(() => choice.value.compareId),
    /** Run ids the worker keeps, most recently used first. */
    keptIds: computed(() => keptBefore.value),
    addFiles,
    removeRun,
    setPrimary,
    setCompare,
    swap,
    keepAgain,
    gpsOffsetAt,
    /** The handle of a kept run (exports read the whole recording through it). */
    handleOf: (id: number): RunHandle | null => handles.get(id) ?? null,
    /** The engine client (request counts for the test hook). */
    client: () => client,
  };
}

export type RecordingRuns = StoreView<ReturnType<typeof recordingRunsSetup>>;
