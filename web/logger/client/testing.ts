// A scripted stand-in of the engine's worker for tests of the client and the
// stores: it records what the page posts, and the test answers each request
// (or fails the worker) when it chooses.
import type { EngineWorker } from './daqWorkerClient';

type Listener = (event: Event) => void;
export type PostedMessage = Record<string, unknown> & { type: string };
export type PostedRequest = PostedMessage & { id: number };

export class FakeWorker implements EngineWorker {
  readonly posted: PostedMessage[] = [];
  terminated = false;
  private readonly listeners = new Map<string, Set<Listener>>();
  private readonly answered = new Set<number>();

  postMessage(message: unknown): void {
    if (this.terminated) throw new Error('postMessage on a terminated worker');
    this.posted.push(message as PostedMessage);
  }

  addEventListener(type: string, listener: Listener): void {
    let set = this.listeners.get(type);
    if (!set) this.listeners.set(type, (set = new Set()));
    set.add(listener);
  }

  terminate(): void {
    this.terminated = true;
  }

  /** Keep messages, oldest first. */
  get keeps(): PostedMessage[] {
    return this.posted.filter((m) => m.type === 'keep');
  }

  /** The decode ids the last keep listed, in order. */
  get keptDecodeIds(): number[] {
    const last = this.keeps.at(-1);
    return last ? (last.decodes as { decodeId: number }[]).map((d) => d.decodeId) : [];
  }

  /** Requests (messages with an id), optionally of one type. */
  requests(type?: string): PostedRequest[] {
    return this.posted.filter((m): m is PostedRequest => 'id' in m && (type === undefined || m.type === type));
  }

  /** Requests not answered yet, optionally of one type. */
  unanswered(type?: string): PostedRequest[] {
    return this.requests(type).filter((r) => !this.answered.has(r.id));
  }

  /** Hands a message to the page, as the worker's "message" event. */
  emit(data: unknown): void {
    this.dispatch('message', Object.assign(new Event('message'), { data }));
  }

  reply(request: PostedRequest, payload: Record<string, unknown>, type = replyType(request.type)): void {
    this.answered.add(request.id);
    this.emit({ id: request.id, type, ...payload });
  }

  fail(request: PostedRequest, message: string): void {
    this.answered.add(request.id);
    this.emit({ id: request.id, type: 'error', message });
  }

  progress(decodeId: number, loaded: number, total: number): void {
    this.emit({ type: 'progress', decodeId, loaded, total });
  }

  decoded(decodeId: number, { duration = 10, flags = [] as number[], report = {} as Record<string, unknown> } = {}): void {
    this.emit({ type: 'decoded', decodeId, report: { format: 'v5', rows: duration * 1000, device: null, ...report }, duration, flags });
  }

  decodeFailed(decodeId: number, message: string): void {
    this.emit({ type: 'decodeFailed', decodeId, message });
  }

  /** The worker's "error" event. */
  crash(message = ''): void {
    this.dispatch('error', Object.assign(new Event('error'), { message }));
  }

  /** A reply that could not be read. */
  garble(): void {
    this.dispatch('messageerror', new Event('messageerror'));
  }

  private dispatch(type: string, event: Event): void {
    for (const listener of [...(this.listeners.get(type) ?? [])]) listener(event);
  }
}

function replyType(requestType: string): string {
  return requestType === 'scatter' ? 'series' : requestType;
}

/** Series data [x…, y…] as the worker sends it. */
export function seriesData(x: readonly number[], y: readonly number[]): Float32Array {
  return Float32Array.from([...x, ...y]);
}

/** A worker factory that keeps every worker it made. */
export function fakeWorkers(): { made: FakeWorker[]; create: () => FakeWorker; readonly last: FakeWorker } {
  const made: FakeWorker[] = [];
  return {
    made,
    create: () => {
      const worker = new FakeWorker();
      made.push(worker);
      return worker;
    },
    get last() {
      const worker = made.at(-1);
      if (!worker) throw new Error('no worker was started');
      return worker;
    },
  };
}

/** A file of a run, with the name, size and date that make two files the same. */
export function runFile(name: string, { size = 100, lastModified = 1 } = {}): File {
  return new File([new Uint8Array(size)], name, { lastModified });
}
