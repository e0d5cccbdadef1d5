// Test builds only: `window.__kinetrix.daq` shows the data-logger stores to
// the browser tests and the benchmark: the runs and both sessions, the
// comparison, how many requests and decodes the worker was sent, when a run
// was last added and became ready, and the engine's own time for a run's file.
// Members others put on `window.__kinetrix` are kept.
import { watch } from 'vue';
import { DaqWorkerClient, type EngineWorker } from '../client';
import { startEngineWorker } from '../engine/startWorker';
import { recordingSettings, type DaqStores, type RecordingSession } from '../session';

let exposed = false;

/** When the page last sent and received each kind of worker message (performance.now()). */
const traffic = { sent: {} as Record<string, number>, received: {} as Record<string, number> };

/** The engine client with its worker's messages timed, for test builds. */
export function createTracedClient(): DaqWorkerClient {
  return new DaqWorkerClient({
    createWorker: (): EngineWorker => {
      const worker = startEngineWorker();
      // Added before the client's own listener, so it sees each message first.
      worker.addEventListener('message', (event: MessageEvent<{ type?: string }>) => {
        if (typeof event.data?.type === 'string') traffic.received[event.data.type] = performance.now();
      });
      return {
        postMessage: (message, transfer) => {
          traffic.sent[(message as { type: string }).type] = performance.now();
          worker.postMessage(message, transfer ?? []);
        },
        addEventListener: (type, listener) => worker.addEventListener(type, listener),
        terminate: () => worker.terminate(),
      };
    },
  });
}

function sessionSummary(s: RecordingSession) {
  return {
    status: s.status,
    progress: s.progress,
    error: s.error,
    fileName: s.fileName,
    duration: s.duration,
    revision: s.revision,
    channels: [...s.channels],
    selectRange: [...s.selectRange],
    hasAxisTable: s.axisTable !== null,
    hasAnalysis: s.currentAnalysis !== null,
  };
}

/** Decodes and processes a file in a worker of its own, as the page would: the engine's own time, ms. */
async function timeEngine(file: File, settings: unknown, travelMap: unknown): Promise<{ decodeMs: number; processMs: number }> {
  const worker = startEngineWorker();
  const next = (test: (m: Record<string, unknown>) => boolean) =>
    new Promise<Record<string, unknown>>((resolve, reject) => {
      const onMessage = (event: MessageEvent<Record<string, unknown>>) => {
        if (!test(event.data)) return;
        worker.removeEventListener('message', onMessage);
        resolve(event.data);
      };
      worker.addEventListener('message', onMessage);
      worker.addEventListener('error', (event) => reject(new Error(event.message)), { once: true });
    });
  try {
    // The engine starts before the clock does: the page's worker has long been running.
    const started = next((m) => m.id === 0);
    worker.postMessage({ type: 'version', id: 0 });
    await started;
    const start = performance.now();
    const decoded = next((m) => m.type === 'decoded' || m.type === 'decodeFailed');
    worker.postMessage({ type: 'keep', decodes: [{ decodeId: 1, file }], adcBits: 12, fallbackRateHz: 2000 });
    if ((await decoded).type !== 'decoded') throw new Error('the benchmark file did not decode');
    const decodedAt = performance.now();
    const processed = next((m) => m.id === 1);
    worker.postMessage({ type: 'process', id: 1, decodeId: 1, settingsJson: JSON.stringify(settings), travelMapJson: JSON.stringify(travelMap) });
    if ((await processed).type !== 'process') throw new Error('the benchmark file did not process');
    return { decodeMs: decodedAt - start, processMs: performance.now() - decodedAt };
  } finally {
    worker.terminate();
  }
}

export function exposeDaqForTests(stores: DaqStores): void {
  if (!import.meta.env.KINETRIX_TEST_BUILD || typeof window === 'undefined' || exposed) return;
  exposed = true;
  const { runs, session, compareSession, comparison, axis, settings, travelMapSource } = stores;
  let addedAt: number | null = null;
  runs.$onAction(({ name }) => {
    if (name === 'addFiles') addedAt = performance.now();
  });
  // When the primary run last entered each status (performance.now()).
  const statusAt: Record<string, number> = {};
  watch(
    () => session.status,
    (status) => {
      statusAt[status] = performance.now();
    },
    { flush: 'sync' },
  );
  // When the primary run became ready with an analysis (null while it has
  // none): the moment the dashboard's plot cards show their charts.
  let analysedAt: number | null = null;
  watch(
    () => session.status === 'ready' && session.analysis !== null,
    (analysed) => {
      analysedAt = analysed ? performance.now() : null;
    },
    { flush: 'sync' },
  );
  const target = window as unknown as { __kinetrix?: Record<string, unknown> };
  const hooks = target.__kinetrix && typeof target.__kinetrix === 'object' ? target.__kinetrix : {};
  hooks.daq = {
    state: () => ({
      runs: runs.runs.map((r) => ({ id: r.id, name: r.name })),
      primaryId: runs.primaryId,
      compareId: runs.compareId,
      keptIds: [...runs.keptIds],
      session: sessionSummary(session),
      compareSession: sessionSummary(compareSession),
      comparison: { active: comparison.active, offsetS: comparison.offsetS, picking: comparison.picking, canAlign: comparison.canAlign },
      axis: { requested: axis.requested, effective: axis.effective },
    }),
    /** Requests sent to the engine's worker so far. */
    get requests() {
      return runs.client().requestCount;
    },
    /** Recordings the worker was given to decode so far. */
    get decodes() {
      return runs.client().decodeCount;
    },
    /** performance.now() when the primary run last entered each status. */
    get statusAt() {
      return { ...statusAt };
    },
    /** When the page last sent and received each kind of worker message. */
    get traffic() {
      return { sent: { ...traffic.sent }, received: { ...traffic.received } };
    },
    /** performance.now() when the primary run became ready with an analysis; null while it has none. */
    get analysedAt() {
      return analysedAt;
    },
    /** performance.now() when files were last added. */
    get addedAt() {
      return addedAt;
    },
    /** Resolves with performance.now() when the primary run is next (or already) ready at a revision above `after`. */
    whenReady: (after = -1) =>
      new Promise<number>((resolve) => {
        const stop = watch(
          () => session.status === 'ready' && session.revision > after,
          (ready) => {
            if (!ready) return;
            resolve(performance.now());
            queueMicrotask(() => stop());
          },
          { flush: 'sync', immediate: true },
        );
      }),
    /** The engine's own decode and processing time for the primary run's file. */
    timeEngine: () => {
      const run = runs.runs.find((r) => r.id === runs.primaryId);
      const map = travelMapSource.travelMap;
      if (!run || map.status !== 'ready') return Promise.reject(new Error('no primary run, or no travel map'));
      return timeEngine(run.file, recordingSettings(settings.settings, session.decodeReport), map.map);
    },
  };
  target.__kinetrix = hooks;
}
