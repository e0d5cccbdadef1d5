// When a chart asks the session for data: a request on a new data revision
// runs at once, otherwise after the chart's delay; a newer request cancels the
// one still waiting, and whatever an older request answers is dropped.

export type ChartKind = 'timeSeries' | 'overview' | 'histogram' | 'psd' | 'scatter' | 'transmissibility' | 'stats';

export const REQUEST_DELAY_MS: Readonly<Record<ChartKind, number>> = Object.freeze({
  timeSeries: 80,
  overview: 120,
  histogram: 120,
  psd: 120,
  scatter: 120,
  transmissibility: 120,
  stats: 0,
});

export type RequestOutcome<T> = { ok: true; value: T } | { ok: false; error: string };

export interface RequestRunnerOptions<R, T> {
  delayMs: number;
  /** Runs one request; the answer is delivered only if no newer request was made meanwhile. */
  run: (request: R) => Promise<T>;
  /** The data revision a request belongs to (for comparisons, both runs' revisions joined). */
  revisionOf: (request: R) => string | number;
  onSettled: (outcome: RequestOutcome<T> | null, request: R | null) => void;
  setTimer?: (fn: () => void, ms: number) => unknown;
  clearTimer?: (handle: unknown) => void;
}

export interface RequestRunner<R> {
  /** A new request (null clears the chart at once). */
  request(next: R | null): void;
  /** True while a request waits or runs. */
  readonly pending: boolean;
  dispose(): void;
}

export function createRequestRunner<R, T>(options: RequestRunnerOptions<R, T>): RequestRunner<R> {
  const setTimer = options.setTimer ?? ((fn, ms) => setTimeout(fn, ms));
  const clearTimer = options.clearTimer ?? ((h) => clearTimeout(h as ReturnType<typeof setTimeout>));
  let generation = 0;
  let waiting: unknown = null;
  let lastRevision: string | number | undefined;
  let hasLast = false;
  let inFlight = 0;
  let disposed = false;

  const cancelWaiting = (): void => {
    if (waiting !== null) clearTimer(waiting);
    waiting = null;
  };

  const start = (request: R, gen: number): void => {
    waiting = null;
    inFlight += 1;
    let promise: Promise<T>;
    try {
      promise = options.run(request);
    } catch (err) {
      promise = Promise.reject(err);
    }
    promise.then(
      (value) => {
        inFlight -= 1;
        if (!disposed && gen === generation) options.onSettled({ ok: true, value }, request);
      },
      (err: unknown) => {
        inFlight -= 1;
        if (!disposed && gen === generation) options.onSettled({ ok: false, error: errorText(err) }, request);
      },
    );
  };

  return {
    request(next) {
      if (disposed) return;
      generation += 1;
      const gen = generation;
      cancelWaiting();
      if (next === null) {
        hasLast = false;
        options.onSettled(null, null);
        return;
      }
      const revision = options.revisionOf(next);
      const fresh = !hasLast || revision !== lastRevision;
      hasLast = true;
      lastRevision = revision;
      if (fresh || options.delayMs <= 0) start(next, gen);
      else waiting = setTimer(() => start(next, gen), options.delayMs);
    },
    get pending() {
      return waiting !== null || inFlight > 0;
    },
    dispose() {
      disposed = true;
      cancelWaiting();
    },
  };
}

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  return typeof err === 'string' ? err : String(err);
}

/**
 * What the comparison overlay may show: only once the primary and the
 * comparison request have both settled without error. Time series keep the
 * last comparison of the same comparison revision while a new one loads.
 */
export function shownComparison<T>(state: {
  primary: RequestOutcome<unknown> | null;
  comparison: RequestOutcome<T> | null;
  comparisonPending: boolean;
  kept?: { revision: string | number; value: T } | null;
  comparisonRevision?: string | number;
}): T | null {
  const { primary, comparison } = state;
  if (!primary || !primary.ok) return null;
  if (!state.comparisonPending && comparison && comparison.ok) return comparison.value;
  if (state.comparisonPending && state.kept && state.kept.revision === state.comparisonRevision) return state.kept.value;
  return null;
}
