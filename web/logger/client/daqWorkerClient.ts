// `DaqWorkerClient`: the page's one door to the data-logger engine. It owns
// the engine's worker, tells it which recordings to hold, hands out one
// `RunHandle` per recording, matches replies to requests by id, caches range
// queries, lets a newer processing supersede an older one, and turns a dead
// worker into errors that every caller sees.
import { isRecord } from '@/shared';
import type { RequestType } from '../engine/protocol';
import { startEngineWorker } from '../engine/startWorker';
import {
  DaqSupersededError,
  DaqWorkerLostError,
  UNREADABLE_REPLY_REASON,
  WORKER_START_FAILED_REASON,
} from './errors';
import type {
  ChannelHistogram,
  ChannelPair,
  ChannelStatsEntry,
  DecodeResult,
  GpsOffset,
  KeptRun,
  ProcessReport,
  RunFile,
  SeriesData,
  Spectrum,
  SuspensionAnalysis,
  TimeRange,
  Transmissibility,
} from './types';

/** Distinct range queries remembered per recording; the least recently used goes first. */
export const REQUEST_CACHE_LIMIT = 160;

/** What the client needs of a worker (a module `Worker`, or a stand-in in tests). */
export interface EngineWorker {
  postMessage(message: unknown, transfer?: Transferable[]): void;
  addEventListener(type: 'message' | 'error' | 'messageerror', listener: (event: Event) => void): void;
  terminate(): void;
}

export interface DaqWorkerClientOptions {
  /** Starts the engine's worker; the page's module worker by default. */
  createWorker?: () => EngineWorker;
}

export interface KeepOptions {
  runs: readonly KeptRun[];
  adcBits: number;
  fallbackRateHz: number;
}

/** One kept recording. Every request fails at once after the recording was dropped or the worker lost. */
export interface RunHandle {
  readonly runId: number;
  readonly file: RunFile;
  /** The decode's outcome. */
  readonly result: Promise<DecodeResult>;
  /** Called with the share of the file read (0..1) while it decodes. */
  onProgress: ((share: number) => void) | null;
  process(settings: unknown, travelMap: unknown): Promise<ProcessReport>;
  series(key: string, range: TimeRange, maxPoints: number, axis?: string): Promise<SeriesData>;
  /**
   * `afterProcessing`: a read nothing on screen waits for; while the
   * recording is being processed it is sent only after the requests the page
   * makes on the processing's answer, so that those are answered first.
   */
  seriesUncached(key: string, range: TimeRange, maxPoints: number, options?: { afterProcessing?: boolean }): Promise<SeriesData>;
  scatter(xKey: string, yKey: string, range: TimeRange, maxPoints: number): Promise<SeriesData>;
  analysis(range: TimeRange): Promise<SuspensionAnalysis>;
  /** `span`: a fixed [min, max] of the bins; chosen by the engine when left out. */
  channelHistogram(keys: readonly string[], range: TimeRange, bins: number, span?: readonly number[] | null): Promise<ChannelHistogram>;
  channelStats(keys: readonly string[], range: TimeRange): Promise<ChannelStatsEntry[]>;
  spectrum(keys: readonly string[], range: TimeRange, fmax: number): Promise<Spectrum>;
  transmissibility(pairs: readonly ChannelPair[], range: TimeRange, fmax: number): Promise<Transmissibility>;
  flags(): Promise<number[]>;
}

type Reply = Record<string, unknown> & { type: string };

interface Pending {
  type: RequestType;
  /** The recordings the request concerns. */
  decodeIds: number[];
  resolve: (reply: Reply) => void;
  reject: (error: Error) => void;
}

/** A request waiting for its recording's processing to be answered. */
interface Held {
  decodeId: number;
  type: RequestType;
  send: () => void;
  reject: (error: Error) => void;
}

interface Entry {
  runId: number;
  decodeId: number;
  handle: RunHandle;
  closed: null | 'dropped' | DaqWorkerLostError;
  resolveResult: (result: DecodeResult) => void;
  rejectResult: (error: Error) => void;
  /** Request JSON (without id) → reply promise, least recently used first. */
  cache: Map<string, Promise<unknown>>;
  lastProcess: { inputs: string; promise: Promise<ProcessReport> } | null;
}

const noop = (): void => undefined;

function expectReply(reply: Reply, type: string): void {
  if (reply.type !== type) throw new Error(`sondrel expected an "${type}" response but got "${String(reply.type)}"`);
}

/** The two halves of a series reply as views on its one buffer. */
function splitSeries(reply: Reply): SeriesData {
  expectReply(reply, 'series');
  const data = reply.data;
  if (!(data instanceof Float32Array)) throw new Error('sondrel series data is not an array of 32-bit floats');
  if (data.length % 2 !== 0) throw new Error(`sondrel series has odd length ${data.length}`);
  const half = data.length / 2;
  return {
    x: new Float32Array(data.buffer, data.byteOffset, half),
    y: new Float32Array(data.buffer, data.byteOffset + half * Float32Array.BYTES_PER_ELEMENT, half),
  };
}

const member =
  <T>(type: string, name: string) =>
  (reply: Reply): T => {
    expectReply(reply, type);
    return reply[name] as T;
  };

export class DaqWorkerClient {
  private readonly createWorker: () => EngineWorker;
  private worker: EngineWorker | null = null;
  private requestsSent = 0;
  private decodesMade = 0;
  /** Open recordings by run id, and by decode id for the worker's decode messages. */
  private readonly entries = new Map<number, Entry>();
  private readonly byDecodeId = new Map<number, Entry>();
  /** Every handle this client made, open or closed. */
  private readonly own = new WeakMap<RunHandle, Entry>();
  private readonly pending = new Map<number, Pending>();
  /** Requests held until their recording's processing is answered, oldest first. */
  private held: Held[] = [];
  private releaseScheduled = false;
  private readonly lostListeners = new Set<(error: DaqWorkerLostError) => void>();

  constructor(options: DaqWorkerClientOptions = {}) {
    this.createWorker = options.createWorker ?? startEngineWorker;
  }

  /** Requests sent to the worker so far. */
  get requestCount(): number {
    return this.requestsSent;
  }

  /** Recording entries made so far: each one is a decode in the worker. */
  get decodeCount(): number {
    return this.decodesMade;
  }

  get hasWorker(): boolean {
    return this.worker !== null;
  }

  /** Sets the recordings the worker holds, in decode order; answers a handle per run id. */
  keep({ runs, adcBits, fallbackRateHz }: KeepOptions): Map<number, RunHandle> {
    const handles = new Map<number, RunHandle>();
    if (runs.length === 0 && this.worker === null) return handles;
    const startFailure = this.ensureWorker();
    const listed = new Set(runs.map((r) => r.id));
    for (const entry of [...this.entries.values()]) {
      if (!listed.has(entry.runId)) this.forget(entry, 'dropped');
    }
    for (const run of runs) handles.set(run.id, (this.entries.get(run.id) ?? this.makeEntry(run)).handle);
    if (startFailure !== null) {
      this.lose(startFailure);
      return handles;
    }
    const decodes = runs.map((r) => ({ decodeId: this.entries.get(r.id)!.decodeId, file: r.file }));
    try {
      this.worker!.postMessage({ type: 'keep', decodes, adcBits, fallbackRateHz });
    } catch (error) {
      this.lose(new DaqWorkerLostError(error instanceof Error && error.message ? error.message : WORKER_START_FAILED_REASON));
    }
    return handles;
  }

  /** Where the comparison run passed the primary run's position at time t. */
  gpsOffset({ from, to, t }: { from: RunHandle; to: RunHandle; t: number }): Promise<GpsOffset | null> {
    const a = this.own.get(from);
    const b = this.own.get(to);
    if (!a || !b) return Promise.reject(new Error('sondrel gpsOffset was given a handle it did not make'));
    for (const entry of [a, b]) if (entry.closed) return Promise.reject(closedError(entry, 'gpsOffset'));
    const request = { type: 'gpsOffset' as const, fromDecodeId: a.decodeId, toDecodeId: b.decodeId, t };
    return this.send(request, [a.decodeId, b.decodeId]).then(member<GpsOffset | null>('gpsOffset', 'offset'));
  }

  /** Calls `callback` with the error whenever the worker is lost; answers a function that removes it. */
  onWorkerLost(callback: (error: DaqWorkerLostError) => void): () => void {
    this.lostListeners.add(callback);
    return () => this.lostListeners.delete(callback);
  }

  /** Closes every recording as dropped, forgets them and ends the worker. */
  dispose(): void {
    for (const entry of [...this.entries.values()]) this.forget(entry, 'dropped');
    for (const [id, p] of [...this.pending]) {
      this.pending.delete(id);
      p.reject(new DaqSupersededError(p.type));
    }
    this.worker?.terminate();
    this.worker = null;
  }

  // ---- the worker ----

  /** Starts the worker when there is none; answers the failure when it cannot start. */
  private ensureWorker(): DaqWorkerLostError | null {
    if (this.worker !== null) return null;
    let worker: EngineWorker;
    try {
      worker = this.createWorker();
    } catch {
      return new DaqWorkerLostError(WORKER_START_FAILED_REASON);
    }
    this.worker = worker;
    // Events of a worker that was already let go are not ours any more.
    const current = () => this.worker === worker;
    worker.addEventListener('message', (event) => {
      if (current()) this.receive((event as MessageEvent<unknown>).data);
    });
    worker.addEventListener('error', (event) => {
      if (!current()) return;
      const message = (event as ErrorEvent).message;
      this.lose(new DaqWorkerLostError(typeof message === 'string' && message ? message : WORKER_START_FAILED_REASON));
    });
    worker.addEventListener('messageerror', () => {
      if (current()) this.lose(new DaqWorkerLostError(UNREADABLE_REPLY_REASON));
    });
    return null;
  }

  private lose(error: DaqWorkerLostError): void {
    this.worker?.terminate();
    this.worker = null;
    const former = [...this.entries.values()];
    this.entries.clear();
    this.byDecodeId.clear();
    for (const listener of [...this.lostListeners]) {
      try {
        listener(error);
      } catch (thrown) {
        console.error('A lost-worker listener failed', thrown);
      }
    }
    for (const entry of former) this.close(entry, error);
    for (const [id, p] of [...this.pending]) {
      this.pending.delete(id);
      p.reject(error);
    }
    const held = this.held;
    this.held = [];
    for (const h of held) h.reject(error);
  }

  private receive(data: unknown): void {
    if (!isRecord(data)) return;
    if ('id' in data) {
      const pending = typeof data.id === 'number' ? this.pending.get(data.id) : undefined;
      if (!pending) return;
      this.pending.delete(data.id as number);
      if (data.type === 'error') pending.reject(new Error(String(data.message)));
      else pending.resolve(data as Reply);
      if (pending.type === 'process') this.scheduleRelease();
      return;
    }
    const entry = typeof data.decodeId === 'number' ? this.byDecodeId.get(data.decodeId) : undefined;
    if (!entry || entry.closed) return;
    switch (data.type) {
      case 'progress': {
        const loaded = Number(data.loaded);
        const total = Number(data.total);
        if (total > 0) entry.handle.onProgress?.(Math.min(1, loaded / total));
        break;
      }
      case 'decoded':
        entry.resolveResult({
          report: data.report as DecodeResult['report'],
          duration: Number(data.duration),
          flags: Array.isArray(data.flags) ? (data.flags as number[]) : [],
        });
        break;
      case 'decodeFailed':
        entry.rejectResult(new Error(String(data.message)));
        break;
    }
  }

  // ---- recordings ----

  private makeEntry(run: KeptRun): Entry {
    let resolveResult!: Entry['resolveResult'];
    let rejectResult!: Entry['rejectResult'];
    const result = new Promise<DecodeResult>((resolve, reject) => {
      resolveResult = resolve;
      rejectResult = reject;
    });
    // A decode nobody waits for may fail without a complaint.
    result.catch(noop);
    const entry: Entry = {
      runId: run.id,
      decodeId: ++this.decodesMade,
      handle: null as unknown as RunHandle,
      closed: null,
      resolveResult,
      rejectResult,
      cache: new Map(),
      lastProcess: null,
    };
    entry.handle = this.makeHandle(entry, run.file, result);
    this.entries.set(run.id, entry);
    this.byDecodeId.set(entry.decodeId, entry);
    this.own.set(entry.handle, entry);
    return entry;
  }

  private forget(entry: Entry, how: 'dropped'): void {
    this.entries.delete(entry.runId);
    this.byDecodeId.delete(entry.decodeId);
    this.close(entry, how);
  }

  private close(entry: Entry, how: 'dropped' | DaqWorkerLostError): void {
    if (entry.closed) return;
    entry.closed = how;
    entry.cache.clear();
    entry.lastProcess = null;
    entry.rejectResult(how === 'dropped' ? new DaqSupersededError('keep') : how);
    for (const [id, p] of [...this.pending]) {
      if (!p.decodeIds.includes(entry.decodeId)) continue;
      this.pending.delete(id);
      p.reject(how === 'dropped' ? new DaqSupersededError(p.type) : how);
    }
    const gone = this.held.filter((h) => h.decodeId === entry.decodeId);
    this.held = this.held.filter((h) => h.decodeId !== entry.decodeId);
    for (const h of gone) h.reject(how === 'dropped' ? new DaqSupersededError(h.type) : how);
  }

  // ---- requests ----

  private send(request: { type: RequestType } & Record<string, unknown>, decodeIds: number[]): Promise<Reply> {
    const worker = this.worker;
    if (worker === null) return Promise.reject(new DaqWorkerLostError(WORKER_START_FAILED_REASON));
    const id = ++this.requestsSent;
    return new Promise<Reply>((resolve, reject) => {
      this.pending.set(id, { type: request.type, decodeIds, resolve, reject });
      try {
        worker.postMessage({ ...request, id });
      } catch (error) {
        this.pending.delete(id);
        reject(error instanceof Error ? error : new Error(String(error)));
      }
    });
  }

  private request<T>(entry: Entry, type: RequestType, body: Record<string, unknown>, read: (reply: Reply) => T): Promise<T> {
    if (entry.closed) return Promise.reject(closedError(entry, type));
    return this.send({ type, decodeId: entry.decodeId, ...body }, [entry.decodeId]).then(read);
  }

  private processing(decodeId: number): boolean {
    for (const p of this.pending.values()) if (p.type === 'process' && p.decodeIds.includes(decodeId)) return true;
    return false;
  }

  /** Like `request`, but while the recording is being processed it waits for the answer (see `scheduleRelease`). */
  private requestAfterProcessing<T>(entry: Entry, type: RequestType, body: Record<string, unknown>, read: (reply: Reply) => T): Promise<T> {
    if (entry.closed) return Promise.reject(closedError(entry, type));
    if (!this.processing(entry.decodeId)) return this.request(entry, type, body, read);
    return new Promise<Reply>((resolve, reject) => {
      const request = { type, decodeId: entry.decodeId, ...body };
      this.held.push({ decodeId: entry.decodeId, type, reject, send: () => this.send(request, [entry.decodeId]).then(resolve, reject) });
    }).then(read);
  }

  // The worker answers in the order it is asked. A held request goes out one
  // task after the processing's answer, behind what the page asks for on that
  // answer (the analysis), so the first thing drawn does not wait for it.
  private scheduleRelease(): void {
    if (this.releaseScheduled || this.held.length === 0) return;
    this.releaseScheduled = true;
    setTimeout(() => {
      this.releaseScheduled = false;
      const now = this.held.filter((h) => !this.processing(h.decodeId));
      this.held = this.held.filter((h) => this.processing(h.decodeId));
      for (const h of now) h.send();
    }, 0);
  }

  /** A range query through the recording's cache: the same question shares one request. */
  private cached<T>(entry: Entry, type: RequestType, body: Record<string, unknown>, read: (reply: Reply) => T): Promise<T> {
    if (entry.closed) return Promise.reject(closedError(entry, type));
    const request = { type, decodeId: entry.decodeId, ...body };
    const key = JSON.stringify(request);
    const hit = entry.cache.get(key);
    if (hit) {
      entry.cache.delete(key);
      entry.cache.set(key, hit);
      return hit as Promise<T>;
    }
    const promise = this.send(request, [entry.decodeId]).then(read);
    entry.cache.set(key, promise);
    if (entry.cache.size > REQUEST_CACHE_LIMIT) entry.cache.delete(entry.cache.keys().next().value!);
    promise.catch(() => {
      if (entry.cache.get(key) === promise) entry.cache.delete(key);
    });
    return promise;
  }

  private process(entry: Entry, settings: unknown, travelMap: unknown): Promise<ProcessReport> {
    if (entry.closed) return Promise.reject(closedError(entry, 'process'));
    const settingsJson = JSON.stringify(settings);
    const travelMapJson = JSON.stringify(travelMap);
    const inputs = JSON.stringify([settingsJson, travelMapJson]);
    if (entry.lastProcess?.inputs === inputs) return entry.lastProcess.promise;
    for (const [id, p] of [...this.pending]) {
      if (p.type !== 'process' || !p.decodeIds.includes(entry.decodeId)) continue;
      this.pending.delete(id);
      p.reject(new DaqSupersededError('process'));
    }
    // Every cached answer belonged to the processing this one replaces.
    entry.cache.clear();
    const promise = this.request(entry, 'process', { settingsJson, travelMapJson }, member<ProcessReport>('process', 'report'));
    const remembered = { inputs, promise };
    entry.lastProcess = remembered;
    promise.catch(() => {
      if (entry.lastProcess === remembered) entry.lastProcess = null;
    });
    return promise;
  }

  private makeHandle(entry: Entry, file: RunFile, result: Promise<DecodeResult>): RunHandle {
    const span = (range: TimeRange) => ({ t0: range[0], t1: range[1] });
    return {
      runId: entry.runId,
      file,
      result,
      onProgress: null,
      process: (settings, travelMap) => this.process(entry, settings, travelMap),
      series: (key, range, maxPoints, axis = 'time') =>
        this.cached(entry, 'series', { key, ...span(range), maxPoints, axis }, splitSeries),
      seriesUncached: (key, range, maxPoints, options) =>
        (options?.afterProcessing ? this.requestAfterProcessing.bind(this) : this.request.bind(this))(
          entry,
          'series',
          { key, ...span(range), maxPoints, axis: 'time' },
          splitSeries,
        ),
      scatter: (xKey, yKey, range, maxPoints) =>
        this.cached(entry, 'scatter', { xKey, yKey, ...span(range), maxPoints }, splitSeries),
      analysis: (range) => this.cached(entry, 'analysis', span(range), member<SuspensionAnalysis>('analysis', 'analysis')),
      channelHistogram: (keys, range, bins, spanOf) => {
        const lo = spanOf && spanOf.length > 0 ? Math.min(...spanOf) : NaN;
        const hi = spanOf && spanOf.length > 0 ? Math.max(...spanOf) : NaN;
        const body = { keys: [...keys], ...span(range), bins, lo, hi };
        return this.cached(entry, 'channelHistogram', body, member<ChannelHistogram>('channelHistogram', 'histogram'));
      },
      channelStats: (keys, range) =>
        this.cached(entry, 'channelStats', { keys: [...keys], ...span(range) }, member<ChannelStatsEntry[]>('channelStats', 'stats')),
      spectrum: (keys, range, fmax) =>
        this.cached(entry, 'spectrum', { keys: [...keys], ...span(range), fmax }, member<Spectrum>('spectrum', 'spectrum')),
      transmissibility: (pairs, range, fmax) => {
        const body = { pairs: pairs.map(({ output, input }) => ({ output, input })), ...span(range), fmax };
        return this.cached(entry, 'transmissibility', body, member<Transmissibility>('transmissibility', 'transmissibility'));
      },
      flags: () => this.request(entry, 'flags', {}, member<number[]>('flags', 'flags')),
    };
  }
}

function closedError(entry: Entry, type: string): Error {
  return entry.closed === 'dropped' ? new DaqSupersededError(type) : (entry.closed as DaqWorkerLostError);
}
