// The page's end of the desktop shell's bridge: calls by name with a JSON
// object of arguments (answered with a JSON value, or refused with one English
// sentence), shell events, and channels for calls that report progress.
//
// The shell puts its end of the bridge into its own script world; the two ends
// talk through events on the document whose details are JSON text:
//   page → shell "kinetrix:invoke" {id, name, args}
//   shell → page "kinetrix:reply" {id, ok, value | error}
//                "kinetrix:message" {kind: "event", event, id, payload} | {kind: "channel", id, message}
// Outside the shell (a plain browser, tests) every call fails with ShellAbsentError.

/** The error of a call made where the desktop shell is not present. */
export class ShellAbsentError extends Error {
  constructor(name: string) {
    super(`The desktop shell is not present, so ${name} cannot be called.`);
    this.name = 'ShellAbsentError';
  }
}

/** A refusal of the shell: `message` is its sentence. */
export class ShellRefusal extends Error {
  constructor(
    readonly call: string,
    sentence: string,
  ) {
    super(sentence);
    this.name = 'ShellRefusal';
  }
}

export interface ShellEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;

interface Pending {
  name: string;
  resolve: (value: unknown) => void;
  reject: (error: Error) => void;
}

const pending = new Map<number, Pending>();
const listeners = new Map<number, (event: ShellEvent<unknown>) => void>();
const channels = new Map<number, (message: unknown) => void>();
let nextId = 1;
let wired = false;

/** True when the page runs inside the desktop shell. */
export function isDesktopShell(): boolean {
  return typeof globalThis === 'object' && '__KINETRIX_SHELL__' in globalThis && typeof document !== 'undefined';
}

function parse(detail: unknown): Record<string, unknown> | null {
  if (typeof detail !== 'string') return null;
  try {
    const value: unknown = JSON.parse(detail);
    return value !== null && typeof value === 'object' ? (value as Record<string, unknown>) : null;
  } catch {
    return null;
  }
}

function wire(): void {
  if (wired) return;
  wired = true;
  document.addEventListener('kinetrix:reply', (e) => {
    const reply = parse((e as CustomEvent).detail);
    if (!reply || typeof reply.id !== 'number') return;
    const call = pending.get(reply.id);
    if (!call) return;
    pending.delete(reply.id);
    if (reply.ok === true) call.resolve(reply.value ?? null);
    else call.reject(new ShellRefusal(call.name, String(reply.error ?? 'The shell refused the call.')));
  });
  document.addEventListener('kinetrix:message', (e) => {
    const message = parse((e as CustomEvent).detail);
    if (!message || typeof message.id !== 'number') return;
    if (message.kind === 'event') {
      listeners.get(message.id)?.({ event: String(message.event), id: message.id, payload: message.payload });
    } else if (message.kind === 'channel') {
      channels.get(message.id)?.(message.message);
    }
  });
}

/**
 * Calls a shell command ("open_external_url") or plug-in operation
 * ("plugin:dialog|open"). Resolves with the answer; rejects with ShellRefusal
 * carrying the shell's sentence, or ShellAbsentError outside the shell.
 */
export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!isDesktopShell()) return Promise.reject(new ShellAbsentError(name));
  wire();
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { name, resolve: resolve as (value: unknown) => void, reject });
    document.dispatchEvent(new CustomEvent('kinetrix:invoke', { detail: JSON.stringify({ id, name, args }) }));
  });
}

/** Listens to an app-wide event of the shell; resolves with the function that stops listening. */
export async function listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<UnlistenFn> {
  if (!isDesktopShell()) throw new ShellAbsentError('plugin:event|listen');
  wire();
  const id = nextId++;
  listeners.set(id, handler as (event: ShellEvent<unknown>) => void);
  try {
    await invoke('plugin:event|listen', { event, handler: id });
  } catch (error) {
    listeners.delete(id);
    throw error;
  }
  return () => {
    void unlisten(event, id).catch(() => undefined);
  };
}

/** Stops the listener with the given id. */
export async function unlisten(event: string, id: number): Promise<void> {
  listeners.delete(id);
  await invoke('plugin:event|unlisten', { event, eventId: id });
}

/** A channel for a call that reports progress; pass its id as the call's argument. */
export interface Channel {
  readonly id: number;
  close(): void;
}

export function channel<T = unknown>(onMessage: (message: T) => void): Channel {
  const id = nextId++;
  channels.set(id, onMessage as (message: unknown) => void);
  return { id, close: () => void channels.delete(id) };
}
