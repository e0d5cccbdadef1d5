// `AgentRelayClient`: the page's one socket to the assistant relay while
// access is on. It says hello, keeps the line alive with "ping"/"pong",
// pauses after 15 minutes without activity, reconnects with a doubling delay,
// hands each new ID token to the relay and answers the relay's commands.
// Only the current socket's events count: a late message, reply or close of
// an older socket is dropped.
import { z } from 'zod';
import type { ToolCommand, ToolReply } from '../dispatcher';

export const RELAY_SUBPROTOCOL = 'tarvo-agent-relay';
export const RELAY_PROTOCOL_VERSION = 1;
export const HEARTBEAT_MS = 30_000;
export const IDLE_MS = 900_000;
export const FIRST_RETRY_MS = 1_000;
export const MAX_RETRY_MS = 60_000;
export const UNSUPPORTED_REASON = 'unsupported-protocol';

export type RelayStatus = 'connecting' | 'connected' | 'waiting' | 'stopped' | 'unsupported';

/** The time of the last user activity or command, shared by the controller and its client. */
export interface ActivityRecord {
  last: number;
}

/** What the client needs of a WebSocket. */
export interface RelaySocket {
  readonly readyState: number;
  send(data: string): void;
  close(code?: number, reason?: string): void;
  onopen: ((event: unknown) => void) | null;
  onmessage: ((event: { data: unknown }) => void) | null;
  onclose: ((event: { code?: number; reason?: string }) => void) | null;
  onerror: ((event: unknown) => void) | null;
}
export type RelaySocketConstructor = new (url: string, protocols: string[]) => RelaySocket;

export interface HelloFields {
  app: 'Desktop' | 'Web';
  system: string;
  sessionName?: string | null;
}

export interface RelayClientOptions {
  url: string;
  getIdToken: () => Promise<string | null>;
  activity: ActivityRecord;
  hello: HelloFields;
  handleCommand: (command: ToolCommand) => Promise<ToolReply>;
  onStatus: (status: RelayStatus, sessionName: string | null) => void;
  WebSocket: RelaySocketConstructor;
}

const OPEN = 1;
const name = z.string().min(1).max(200);
const welcomeSchema = z.object({ type: z.literal('welcome'), sessionName: name });
const commandSchema = z.object({ type: z.literal('command'), id: name, tool: name, args: z.unknown() });

/** The operating system from a user-agent text, first match wins. */
export function systemOf(userAgent: string): string {
  if (/iPhone|iPad|iPod/.test(userAgent)) return 'iOS';
  if (/Android/.test(userAgent)) return 'Android';
  if (/Windows/.test(userAgent)) return 'Windows';
  if (/Macintosh|Mac OS X/.test(userAgent)) return 'macOS';
  if (/Linux|X11/.test(userAgent)) return 'Linux';
  return 'Unknown';
}

export class AgentRelayClient {
  private socket: RelaySocket | null = null;
  private heartbeat: ReturnType<typeof setInterval> | null = null;
  private retry: ReturnType<typeof setTimeout> | null = null;
  private delay = FIRST_RETRY_MS;
  private awaitingPong = false;
  private status: RelayStatus = 'connecting';
  private stopped = false;
  private attempt = 0;
  private sessionName: string | null;

  constructor(private readonly o: RelayClientOptions) {
    this.sessionName = o.hello.sessionName ?? null;
    void this.connect();
  }

  /** A new ID token for the relay; sent only while connected. */
  sendToken(idToken: string): void {
    if (this.status !== 'connected' || !this.socket || !idToken || idToken.length > 8192) return;
    this.send(this.socket, JSON.stringify({ type: 'token', idToken }));
  }

  /** The user did something: a paused client reconnects at once. */
  userActive(): void {
    if (this.socket && this.idle()) this.pause();
    this.o.activity.last = Date.now();
    if (this.status === 'waiting') {
      this.delay = FIRST_RETRY_MS;
      void this.connect();
    }
  }

  stop(): void {
    this.stopped = true;
    this.setStatus('stopped');
    this.stopHeartbeat();
    this.clearRetry();
    const socket = this.socket;
    this.socket = null;
    socket?.close();
  }

  private idle(): boolean {
    return Date.now() - this.o.activity.last >= IDLE_MS;
  }

  private async connect(): Promise<void> {
    this.clearRetry();
    if (this.stopped) return;
    const attempt = ++this.attempt;
    if (this.idle()) return this.setStatus('waiting');
    this.setStatus('connecting');
    let token: string | null = null;
    try {
      token = await this.o.getIdToken();
    } catch {
      token = null;
    }
    if (this.stopped || attempt !== this.attempt) return;
    if (!token) return this.scheduleReconnect();
    let socket: RelaySocket;
    try {
      socket = new this.o.WebSocket(this.o.url, [RELAY_SUBPROTOCOL, token]);
    } catch {
      return this.scheduleReconnect();
    }
    this.socket = socket;
    this.awaitingPong = true;
    this.startHeartbeat(socket);
    socket.onopen = () => {
      if (this.socket !== socket) return;
      const hello: Record<string, unknown> = {
        type: 'hello',
        protocol: RELAY_PROTOCOL_VERSION,
        app: this.o.hello.app,
        system: this.o.hello.system.slice(0, 200),
      };
      if (this.sessionName) hello.sessionName = this.sessionName;
      this.send(socket, JSON.stringify(hello));
    };
    socket.onmessage = (event) => void this.onMessage(socket, event.data);
    socket.onclose = (event) => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.scheduleReconnect(event?.reason);
    };
    socket.onerror = () => {};
  }

  private async onMessage(socket: RelaySocket, data: unknown): Promise<void> {
    if (this.socket !== socket || typeof data !== 'string') return;
    if (data === 'pong') {
      this.awaitingPong = false;
      return;
    }
    let message: unknown;
    try {
      message = JSON.parse(data);
    } catch {
      return;
    }
    const welcome = welcomeSchema.safeParse(message);
    if (welcome.success) {
      this.sessionName = welcome.data.sessionName;
      this.delay = FIRST_RETRY_MS;
      this.awaitingPong = false;
      this.setStatus('connected');
      return;
    }
    const command = commandSchema.safeParse(message);
    if (!command.success) return;
    this.o.activity.last = Date.now();
    const { id, tool, args } = command.data;
    const reply = await this.o.handleCommand({ id, tool, args });
    if (this.socket === socket) this.send(socket, JSON.stringify(reply));
  }

  private startHeartbeat(socket: RelaySocket): void {
    this.stopHeartbeat();
    this.heartbeat = setInterval(() => {
      if (this.socket !== socket) return;
      if (this.idle()) return this.pause();
      if (this.awaitingPong) {
        this.socket = null;
        socket.close();
        return this.scheduleReconnect();
      }
      this.awaitingPong = true;
      this.send(socket, 'ping');
    }, HEARTBEAT_MS);
  }

  private pause(): void {
    const socket = this.socket;
    this.socket = null;
    socket?.close();
    this.stopHeartbeat();
    this.setStatus('waiting');
  }

  private scheduleReconnect(reason?: string): void {
    this.stopHeartbeat();
    if (this.stopped) return;
    if (reason === UNSUPPORTED_REASON) return this.setStatus('unsupported');
    this.setStatus('connecting');
    const wait = this.delay;
    this.delay = Math.min(this.delay * 2, MAX_RETRY_MS);
    this.clearRetry();
    this.retry = setTimeout(() => void this.connect(), wait);
  }

  private send(socket: RelaySocket, text: string): void {
    if (socket.readyState !== OPEN) return;
    try {
      socket.send(text);
    } catch {
      // a socket closing meanwhile: its close event follows
    }
  }

  private stopHeartbeat(): void {
    if (this.heartbeat) clearInterval(this.heartbeat);
    this.heartbeat = null;
  }

  private clearRetry(): void {
    if (this.retry) clearTimeout(this.retry);
    this.retry = null;
  }

  private setStatus(status: RelayStatus): void {
    this.status = status;
    this.o.onStatus(status, status === 'connected' ? this.sessionName : null);
  }
}
