// The page's one WebSocket to the back-end's /db/listen: it signs in with the
// ID token, carries every live listener, and when the connection drops it
// reconnects (waiting longer after each failure, up to 10 s) and subscribes
// every listener again, whose first snapshot then brings it up to date. A
// listener that the back-end ends for an expired token is subscribed again
// with a fresh token; one it ends for another reason is told the error.
//
// Frames out: {type: "auth", token}, {type: "subscribe", id, doc | query}, {type: "unsubscribe", id}
// Frames in:  {type: "authenticated"}, {type: "snapshot", id, version, doc | docs}, {type: "error", id?, code, message}
import { isRecord } from '@/shared';
import { CloudError } from '../../port/errors';
import type { DocQuery, DocSnapshot } from '../../port/types';

/** What the socket needs of a WebSocket (the browser's, or a stand-in in Node). */
export interface WebSocketLike {
  readonly readyState: number;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: unknown) => void) | null;
  onerror: ((event: unknown) => void) | null;
  send(text: string): void;
  close(code?: number, reason?: string): void;
}

export type WebSocketFactory = (url: string) => WebSocketLike;

const OPEN = 1;
const FIRST_RETRY_MS = 250;
const LAST_RETRY_MS = 10_000;

export interface SocketListener {
  target: { doc: string } | { query: DocQuery };
  snapshot(version: number, docs: DocSnapshot[]): void;
  end(error: CloudError): void;
}

export interface ListenSocketOptions {
  url: string;
  create: WebSocketFactory;
  /** The current ID token; `force` asks for a new one. Rejects when nobody is signed in. */
  token(force: boolean): Promise<string>;
}

function readDoc(value: unknown): DocSnapshot | null {
  if (!isRecord(value) || typeof value.path !== 'string' || typeof value.id !== 'string') return null;
  const data = value.exists === true && isRecord(value.data) ? value.data : null;
  return { path: value.path, id: value.id, exists: data !== null, data };
}

export class ListenSocket {
  private socket: WebSocketLike | null = null;
  private authenticated = false;
  // Each listener, and whether the back-end holds its subscription on this socket.
  private listeners = new Map<string, { listener: SocketListener; live: boolean }>();
  private refreshing = false;
  private nextId = 1;
  private retryMs = FIRST_RETRY_MS;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;

  constructor(private readonly options: ListenSocketOptions) {}

  get size(): number {
    return this.listeners.size;
  }

  add(listener: SocketListener): () => void {
    const id = `l${this.nextId++}`;
    this.listeners.set(id, { listener, live: false });
    this.closed = false;
    if (this.authenticated) this.subscribe(id);
    else this.connect();
    return () => {
      const entry = this.listeners.get(id);
      if (!entry) return;
      this.listeners.delete(id);
      if (entry.live) this.sendFrame({ type: 'unsubscribe', id });
    };
  }

  /** Sends a new ID token (after a refresh); the socket's listeners carry on. */
  reauthenticate(token: string): void {
    if (this.socket?.readyState === OPEN) this.sendFrame({ type: 'auth', token });
  }

  /** Ends every listener with the error and closes the socket (sign-out, page end). */
  shutdown(error: CloudError): void {
    this.closed = true;
    const ending = [...this.listeners.values()];
    this.listeners.clear();
    this.drop();
    for (const l of ending) l.listener.end(error);
  }

  private drop(): void {
    if (this.retryTimer) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    const s = this.socket;
    this.socket = null;
    this.authenticated = false;
    if (s) {
      s.onopen = s.onmessage = s.onclose = s.onerror = null;
      try {
        s.close(1000, 'done');
      } catch {
        // already closing
      }
    }
  }

  private connect(): void {
    if (this.socket || this.closed || this.retryTimer) return;
    let s: WebSocketLike;
    try {
      s = this.options.create(this.options.url);
    } catch {
      this.scheduleRetry();
      return;
    }
    this.socket = s;
    s.onopen = () => void this.sendAuth(false);
    s.onmessage = (e) => this.onFrame(e.data);
    s.onerror = () => undefined;
    s.onclose = () => {
      if (this.socket !== s) return;
      this.socket = null;
      this.authenticated = false;
      for (const entry of this.listeners.values()) entry.live = false;
      this.scheduleRetry();
    };
  }

  private scheduleRetry(): void {
    if (this.closed || this.listeners.size === 0 || this.retryTimer) return;
    const wait = this.retryMs;
    this.retryMs = Math.min(this.retryMs * 2, LAST_RETRY_MS);
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.connect();
    }, wait);
  }

  private async sendAuth(force: boolean): Promise<void> {
    if (this.refreshing) return;
    this.refreshing = true;
    const s = this.socket;
    let token: string;
    try {
      token = await this.options.token(force);
    } catch (error) {
      this.shutdown(error instanceof CloudError ? error : new CloudError('unauthenticated', String(error)));
      return;
    } finally {
      this.refreshing = false;
    }
    if (this.socket === s && s?.readyState === OPEN) this.sendFrame({ type: 'auth', token });
  }

  private sendFrame(frame: Record<string, unknown>): void {
    try {
      this.socket?.send(JSON.stringify(frame));
    } catch {
      // a socket that is closing: its close event brings the reconnect
    }
  }

  private subscribe(id: string): void {
    const entry = this.listeners.get(id);
    if (!entry || entry.live) return;
    entry.live = true;
    const t = entry.listener.target;
    this.sendFrame('doc' in t ? { type: 'subscribe', id, doc: t.doc } : { type: 'subscribe', id, query: t.query });
  }

  private onFrame(raw: unknown): void {
    let frame: unknown;
    try {
      frame = JSON.parse(String(raw));
    } catch {
      return;
    }
    if (!isRecord(frame)) return;
    if (frame.type === 'authenticated') {
      this.authenticated = true;
      this.retryMs = FIRST_RETRY_MS;
      for (const id of this.listeners.keys()) this.subscribe(id);
      return;
    }
    const id = typeof frame.id === 'string' ? frame.id : null;
    const entry = id ? this.listeners.get(id) : undefined;
    const listener = entry?.listener;
    if (frame.type === 'snapshot' && listener) {
      const version = typeof frame.version === 'number' ? frame.version : 0;
      const docs = Array.isArray(frame.docs) ? frame.docs.map(readDoc) : [readDoc(frame.doc)];
      listener.snapshot(version, docs.filter((d): d is DocSnapshot => d !== null));
      return;
    }
    if (frame.type !== 'error') return;
    const code = typeof frame.code === 'string' ? frame.code : 'internal';
    const message = typeof frame.message === 'string' ? frame.message : 'The listener ended.';
    if (code === 'unauthenticated') {
      // An expired token ended the listener: sign in afresh and subscribe it again.
      if (entry) entry.live = false;
      this.authenticated = false;
      void this.sendAuth(true);
      return;
    }
    if (id && listener) {
      this.listeners.delete(id);
      listener.end(new CloudError(code, message));
    }
  }
}
