// The approval page's request: the desktop application sends the browser to
// "/auth/desktop?port=…&state=…" and waits on 127.0.0.1 at that port for the
// browser to come back with a one-time code (or a refusal) and the same state.
import type { LocationQuery } from 'vue-router';

export type AuthDesktopPhase = 'ready' | 'signed-in' | 'cancelled' | 'error' | 'invalid';

export interface DesktopRequest {
  /** The loopback port, or null when the query's port is not one. */
  port: number | null;
  /** The desktop's state, "" when absent. */
  state: string;
  /** Set when the desktop sent the browser back here after the callback. */
  status: 'success' | 'cancelled' | null;
}

const first = (value: LocationQuery[string] | undefined): string | null => {
  const v = Array.isArray(value) ? value[0] : value;
  return typeof v === 'string' ? v : null;
};

/** A port of 1024 to 65535 written in digits only; anything else is null. */
export function loopbackPort(text: string | null): number | null {
  if (text === null || !/^\d{1,5}$/.test(text)) return null;
  const port = Number(text);
  return port >= 1024 && port <= 65535 ? port : null;
}

export function readDesktopRequest(query: LocationQuery): DesktopRequest {
  const status = first(query.status);
  return {
    port: loopbackPort(first(query.port)),
    state: first(query.state) ?? '',
    status: status === 'success' || status === 'cancelled' ? status : null,
  };
}

export const isValidRequest = (r: DesktopRequest): r is DesktopRequest & { port: number } => r.port !== null && r.state !== '';

/** The phase a request opens in. */
export function initialPhase(r: DesktopRequest): AuthDesktopPhase {
  if (r.status === 'success') return 'signed-in';
  if (r.status === 'cancelled') return 'cancelled';
  return isValidRequest(r) ? 'ready' : 'invalid';
}

const callbackBase = (port: number) => `http://127.0.0.1:${port}/`;

/** Where the browser hands the code to the desktop: code first, then state, both percent-encoded. */
export function callbackUrl(port: number, code: string, state: string): string {
  return `${callbackBase(port)}?code=${encodeURIComponent(code)}&state=${encodeURIComponent(state)}`;
}

/** Where the browser tells the desktop that the user refused. */
export function refusalUrl(port: number, state: string): string {
  return `${callbackBase(port)}?error=access_denied&state=${encodeURIComponent(state)}`;
}
