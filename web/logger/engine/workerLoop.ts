// The engine worker's loop: holds one session per kept recording, decodes
// recordings one at a time from their byte streams while answering requests
// between chunks, and answers the page's id-tagged requests.
//
// The loop knows nothing of the worker global: it receives messages through
// `receive` and sends through `post`, so it runs the same in a worker and in
// tests.
import { EngineError, EngineSession, type EngineModule } from './engine';
import type {
  DecodeReport,
  EngineReply,
  EngineRequest,
  KeepMessage,
  KeptRecording,
  RecordingFile,
  RequestType,
  WorkerMessage,
} from './protocol';

export interface WorkerLoopOptions {
  /** Loads and instantiates the engine module. Called again after a failed start. */
  loadEngine: () => Promise<EngineModule>;
  /** Sends a message to the page, moving the listed buffers. */
  post: (message: WorkerMessage, transfer: Transferable[]) => void;
}

export interface WorkerLoop {
  /**
   * Handles one message of the page. The promise settles when a request has
   * been answered, or when every recording a keep lists has finished decoding.
   */
  receive(message: unknown): Promise<void>;
}

/** Progress is reported at most once per this share of the file. */
const PROGRESS_STEP = 0.005;

type Entry =
  | {
      state: 'queued';
      decodeId: number;
      file: RecordingFile;
      adcBits: number;
      fallbackRateHz: number;
      done: Signal;
    }
  | {
      state: 'decoding';
      decodeId: number;
      file: RecordingFile;
      adcBits: number;
      fallbackRateHz: number;
      done: Signal;
      session: EngineSession | null;
    }
  | { state: 'ready'; decodeId: number; session: EngineSession }
  | { state: 'failed'; decodeId: number };

interface Signal {
  promise: Promise<void>;
  end: () => void;
}

function signal(): Signal {
  let end!: () => void;
  const promise = new Promise<void>((resolve) => {
    end = resolve;
  });
  return { promise, end };
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

const REQUEST_TYPES: ReadonlySet<string> = new Set<RequestType>([
  'process',
  'series',
  'scatter',
  'analysis',
  'channelHistogram',
  'channelStats',
  'spectrum',
  'transmissibility',
  'flags',
  'gpsOffset',
  'version',
]);

export function createWorkerLoop(options: WorkerLoopOptions): WorkerLoop {
  const table = new Map<number, Entry>();
  let order: number[] = [];
  let underWay: Entry | null = null;
  let engineStart: Promise<EngineModule> | null = null;

  // One start shared by every caller; a failed start is forgotten so that the
  // next caller tries again.
  function startEngine(): Promise<EngineModule> {
    if (engineStart === null) {
      const attempt = (async () => options.loadEngine())();
      engineStart = attempt;
      attempt.catch(() => {
        if (engineStart === attempt) engineStart = null;
      });
    }
    return engineStart;
  }

  function post(message: WorkerMessage, transfer: Transferable[] = []): void {
    options.post(message, transfer);
  }

  // ---- keep and the decode pump ----

  function keep(message: KeepMessage): Promise<void> {
    const listed = new Set(message.decodes.map((d) => d.decodeId));
    for (const [decodeId, entry] of table) {
      if (listed.has(decodeId)) continue;
      table.delete(decodeId);
      drop(entry);
    }
    const signals: Promise<void>[] = [];
    for (const { decodeId, file } of message.decodes) {
      let entry = table.get(decodeId);
      if (entry === undefined) {
        entry = {
          state: 'queued',
          decodeId,
          file,
          adcBits: message.adcBits,
          fallbackRateHz: message.fallbackRateHz,
          done: signal(),
        };
        table.set(decodeId, entry);
      }
      if (entry.state === 'queued' || entry.state === 'decoding') signals.push(entry.done.promise);
    }
    order = message.decodes.map((d) => d.decodeId);
    pump();
    return Promise.all(signals).then(() => undefined);
  }

  function drop(entry: Entry): void {
    switch (entry.state) {
      case 'queued':
        entry.done.end();
        break;
      case 'decoding':
        // The decode notices at its next read that it is no longer current.
        entry.session?.free();
        entry.session = null;
        break;
      case 'ready':
        entry.session.free();
        break;
      case 'failed':
        break;
    }
  }

  function pump(): void {
    if (underWay !== null && table.get(underWay.decodeId) === underWay) return;
    underWay = null;
    for (const decodeId of order) {
      const entry = table.get(decodeId);
      if (entry?.state !== 'queued') continue;
      const decoding: Entry = { ...entry, state: 'decoding', session: null };
      table.set(decodeId, decoding);
      underWay = decoding;
      void decode(decoding).finally(() => {
        decoding.done.end();
        if (underWay === decoding) underWay = null;
        pump();
      });
      return;
    }
  }

  async function decode(entry: Extract<Entry, { state: 'decoding' }>): Promise<void> {
    // A decode is current while the table still holds this very entry; a
    // recording dropped and listed again gets a new entry and a new decode.
    const current = () => table.get(entry.decodeId) === entry;
    const total = entry.file.size;
    try {
      const engine = await startEngine();
      if (!current()) return;
      // The engine refuses these too; refusing them here keeps values that are
      // not 32-bit integers away from the module's integer argument.
      if (!Number.isInteger(entry.adcBits) || entry.adcBits < 8 || entry.adcBits > 16) {
        throw new EngineError(`adcBits must be between 8 and 16, got ${String(entry.adcBits)}`);
      }
      if (typeof entry.fallbackRateHz !== 'number') {
        throw new EngineError(`sample rate must be a positive number, got ${String(entry.fallbackRateHz)}`);
      }
      const session = new EngineSession(engine, entry.adcBits, entry.fallbackRateHz);
      entry.session = session;

      const reader = entry.file.stream().getReader();
      let loaded = 0;
      let reported = 0;
      for (;;) {
        const chunk = await reader.read();
        if (!current()) {
          if (!chunk.done) void reader.cancel().catch(() => undefined);
          return;
        }
        if (chunk.done) break;
        const bytes = chunk.value;
        loaded += bytes.byteLength;
        // The decoder keeps wanting bytes after the recording's data has
        // ended, to count the rest of the file into the trimmed tail; it stops
        // wanting them only once the decode has failed.
        const wantsMore = session.push(bytes);
        if (total > 0 && loaded - reported >= PROGRESS_STEP * total) {
          post({ type: 'progress', decodeId: entry.decodeId, loaded, total });
          reported = loaded;
        }
        if (!wantsMore) {
          void reader.cancel().catch(() => undefined);
          break;
        }
      }

      const report: DecodeReport = session.finish();
      const duration = session.duration();
      const flags = session.flags();
      if (!current()) return;
      entry.session = null;
      table.set(entry.decodeId, { state: 'ready', decodeId: entry.decodeId, session });
      post({ type: 'progress', decodeId: entry.decodeId, loaded: total, total });
      post({ type: 'decoded', decodeId: entry.decodeId, report, duration, flags });
    } catch (error) {
      if (!current()) return;
      entry.session?.free();
      entry.session = null;
      table.set(entry.decodeId, { state: 'failed', decodeId: entry.decodeId });
      post({ type: 'decodeFailed', decodeId: entry.decodeId, message: messageOf(error) });
    }
  }

  // ---- requests ----

  function readySession(decodeId: number): EngineSession {
    const entry = table.get(decodeId);
    if (entry?.state !== 'ready') throw new EngineError('No recording is loaded');
    return entry.session;
  }

  function answer(request: EngineRequest, engine: EngineModule): [EngineReply, Transferable[]] {
    const { id } = request;
    switch (request.type) {
      case 'version': {
        if (engine.engine_version === undefined) {
          throw new EngineError('this engine build does not report its version');
        }
        return [{ id, type: 'version', version: engine.engine_version() }, []];
      }
      case 'process': {
        const report = readySession(request.decodeId).process(request.settingsJson, request.travelMapJson);
        return [{ id, type: 'process', report }, []];
      }
      case 'series': {
        const { key, t0, t1, maxPoints, axis } = request;
        const data = readySession(request.decodeId).series(key, t0, t1, maxPoints, axis);
        return [{ id, type: 'series', data }, [data.buffer]];
      }
      case 'scatter': {
        const { xKey, yKey, t0, t1, maxPoints } = request;
        const data = readySession(request.decodeId).scatter(xKey, yKey, t0, t1, maxPoints);
        return [{ id, type: 'series', data }, [data.buffer]];
      }
      case 'analysis': {
        const analysis = readySession(request.decodeId).analysis(request.t0, request.t1);
        return [{ id, type: 'analysis', analysis }, []];
      }
      case 'channelHistogram': {
        const { keys, t0, t1, bins, lo, hi } = request;
        const histogram = readySession(request.decodeId).channelHistogram(keys, t0, t1, bins, lo, hi);
        return [{ id, type: 'channelHistogram', histogram }, []];
      }
      case 'channelStats': {
        const stats = readySession(request.decodeId).channelStats(request.keys, request.t0, request.t1);
        return [{ id, type: 'channelStats', stats }, []];
      }
      case 'spectrum': {
        const { keys, t0, t1, fmax } = request;
        const spectrum = readySession(request.decodeId).spectrum(keys, t0, t1, fmax);
        return [{ id, type: 'spectrum', spectrum }, []];
      }
      case 'transmissibility': {
        const { pairs, t0, t1, fmax } = request;
        const transmissibility = readySession(request.decodeId).transmissibility(pairs, t0, t1, fmax);
        return [{ id, type: 'transmissibility', transmissibility }, []];
      }
      case 'flags':
        return [{ id, type: 'flags', flags: readySession(request.decodeId).flags() }, []];
      case 'gpsOffset': {
        const from = readySession(request.fromDecodeId);
        const to = readySession(request.toDecodeId);
        const position = from.positionAt(request.t);
        const near = position === null ? null : to.timeNear(position[0], position[1], request.t);
        const offset = near === null ? null : { offsetS: near[0] - request.t, missM: near[1] };
        return [{ id, type: 'gpsOffset', offset }, []];
      }
    }
  }

  async function serve(message: Record<string, unknown>): Promise<void> {
    try {
      const engine = await startEngine();
      const request = checkRequest(message);
      const [reply, transfer] = answer(request, engine);
      post(reply, transfer);
    } catch (error) {
      post({ id: message.id, type: 'error', message: messageOf(error) });
    }
  }

  return {
    receive(message: unknown): Promise<void> {
      if (message === null || typeof message !== 'object') return Promise.resolve();
      const record = message as Record<string, unknown>;
      if (record.type === 'keep') {
        const checked = checkKeep(record);
        if (checked === null) {
          console.warn('[sondrel worker] ignored a keep message without a list of {decodeId, file}');
          return Promise.resolve();
        }
        return keep(checked);
      }
      // Every request with an id is answered, one of a type this loop does not
      // know with an error reply, so that the page's wait for it ends.
      const known = typeof record.type === 'string' && REQUEST_TYPES.has(record.type);
      if (!known && record.id === undefined) return Promise.resolve();
      return serve(record);
    },
  };
}

// ---- message checks ----

class BadRequest extends Error {
  override name = 'BadRequest';
}

function checkKeep(m: Record<string, unknown>): KeepMessage | null {
  // A keep has no reply; one the page could not have meant is ignored.
  if (!Array.isArray(m.decodes)) return null;
  const decodes: KeptRecording[] = [];
  for (const d of m.decodes as unknown[]) {
    if (d === null || typeof d !== 'object') return null;
    const { decodeId, file } = d as Record<string, unknown>;
    if (typeof decodeId !== 'number') return null;
    if (file === null || typeof file !== 'object') return null;
    const f = file as Partial<RecordingFile>;
    if (typeof f.size !== 'number' || typeof f.stream !== 'function') return null;
    decodes.push({ decodeId, file: file as RecordingFile });
  }
  return { type: 'keep', decodes, adcBits: m.adcBits as number, fallbackRateHz: m.fallbackRateHz as number };
}

function checkRequest(m: Record<string, unknown>): EngineRequest {
  if (typeof m.type !== 'string') throw new BadRequest('invalid request: member "type" must be a text');
  if (!REQUEST_TYPES.has(m.type)) throw new BadRequest(`unknown request type ${JSON.stringify(m.type)}`);
  const type = m.type as RequestType;
  const bad = (member: string, want: string): never => {
    throw new BadRequest(`invalid ${type} request: member "${member}" must be ${want}`);
  };
  const num = (member: string): number => {
    const v = m[member];
    return typeof v === 'number' ? v : bad(member, 'a number');
  };
  const int = (member: string): number => {
    const v = m[member];
    return typeof v === 'number' && Number.isInteger(v) && Math.abs(v) <= 0x7fffffff
      ? v
      : bad(member, 'a 32-bit integer');
  };
  const text = (member: string): string => {
    const v = m[member];
    return typeof v === 'string' ? v : bad(member, 'a text');
  };
  const keys = (): string[] => {
    const v = m.keys;
    return Array.isArray(v) && v.every((k) => typeof k === 'string') ? (v as string[]) : bad('keys', 'an array of texts');
  };
  const pairs = (): { output: string; input: string }[] => {
    const v = m.pairs;
    const ok =
      Array.isArray(v) &&
      v.every(
        (p) =>
          p !== null &&
          typeof p === 'object' &&
          typeof (p as Record<string, unknown>).output === 'string' &&
          typeof (p as Record<string, unknown>).input === 'string',
      );
    if (!ok) bad('pairs', 'an array of {output, input} texts');
    return (v as { output: string; input: string }[]).map(({ output, input }) => ({ output, input }));
  };
  const id = m.id as number;
  if (type === 'version') return { type, id };
  if (type === 'gpsOffset') {
    return { type, id, fromDecodeId: num('fromDecodeId'), toDecodeId: num('toDecodeId'), t: num('t') };
  }
  const decodeId = num('decodeId');
  switch (type) {
    case 'process':
      return { type, id, decodeId, settingsJson: text('settingsJson'), travelMapJson: text('travelMapJson') };
    case 'series':
      return {
        type,
        id,
        decodeId,
        key: text('key'),
        t0: num('t0'),
        t1: num('t1'),
        maxPoints: int('maxPoints'),
        axis: text('axis'),
      };
    case 'scatter':
      return {
        type,
        id,
        decodeId,
        xKey: text('xKey'),
        yKey: text('yKey'),
        t0: num('t0'),
        t1: num('t1'),
        maxPoints: int('maxPoints'),
      };
    case 'analysis':
      return { type, id, decodeId, t0: num('t0'), t1: num('t1') };
    case 'channelHistogram':
      return {
        type,
        id,
        decodeId,
        keys: keys(),
        t0: num('t0'),
        t1: num('t1'),
        bins: int('bins'),
        lo: num('lo'),
        hi: num('hi'),
      };
    case 'channelStats':
      return { type, id, decodeId, keys: keys(), t0: num('t0'), t1: num('t1') };
    case 'spectrum':
      return { type, id, decodeId, keys: keys(), t0: num('t0'), t1: num('t1'), fmax: num('fmax') };
    case 'transmissibility':
      return { type, id, decodeId, pairs: pairs(), t0: num('t0'), t1: num('t1'), fmax: num('fmax') };
    case 'flags':
      return { type, id, decodeId };
  }
}
