// `ErrorReporter`: the page's error-reporting client. Reports are events
// posted as JSON through the REST service's tunnel ("/core/unblock"), which
// keeps them; sending never waits the page and a failure is dropped. No
// addresses or cookies are collected; the user is only what `setUser` says.
import type { ReportAttachment } from '@/shared';
import { randomBytes } from '@/shared';

export type ReportLevel = 'fatal' | 'error' | 'warning' | 'info' | 'debug' | 'log';

/** The request a report is about. */
export interface ReportRequest {
  url: string;
  method: string;
  headers?: Record<string, string>;
  data?: unknown;
}

export interface ReportUser {
  email: string;
  id: string;
}

/** One report as it travels. */
export interface ReportEvent {
  event_id: string;
  timestamp: number;
  platform: 'javascript';
  environment: string;
  level: ReportLevel;
  transaction: string;
  fingerprint?: string[];
  exception: { values: { type: string; value: string; stacktrace?: string }[] };
  extra: Record<string, unknown>;
  request?: ReportRequest;
  user?: ReportUser;
  attachments?: { filename: string; contentType: string; encoding: 'text' | 'base64'; data: string }[];
}

export interface CaptureOptions {
  value?: string;
  fingerprint?: string[];
  attachments?: ReportAttachment[];
}

export interface ErrorReporterOptions {
  /** Where reports go: the REST origin followed by "/core/unblock". */
  tunnelUrl: string;
  environment?: string;
  fetch?: typeof globalThis.fetch;
  now?: () => number;
}

/** The back-end takes JSON bodies up to 2 MiB; attachments give way first. */
export const MAX_REPORT_CHARS = 1_900_000;

/** A random identifier: a UUID without its hyphens. */
export function reportId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  if (uuid) return uuid.replace(/-/g, '');
  const bytes = randomBytes(16);
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

function base64(bytes: Uint8Array): string {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

function encodeAttachment(a: ReportAttachment): NonNullable<ReportEvent['attachments']>[number] {
  return typeof a.data === 'string'
    ? { filename: a.filename, contentType: a.contentType ?? 'text/plain', encoding: 'text', data: a.data }
    : { filename: a.filename, contentType: a.contentType ?? 'application/octet-stream', encoding: 'base64', data: base64(a.data) };
}

/** A value that JSON can carry: errors become {name, message, stack}, cycles and functions are dropped. */
export function plainValue(value: unknown): unknown {
  const seen = new WeakSet<object>();
  const walk = (v: unknown, depth: number): unknown => {
    if (v instanceof Error) return { name: v.name, message: v.message, stack: v.stack ?? null };
    if (typeof v === 'bigint') return String(v);
    if (typeof v === 'function' || typeof v === 'symbol') return undefined;
    if (v === null || typeof v !== 'object') return typeof v === 'number' && !Number.isFinite(v) ? String(v) : v;
    if (seen.has(v) || depth > 20) return '[…]';
    seen.add(v);
    if (Array.isArray(v)) return v.map((x) => walk(x, depth + 1) ?? null);
    if (ArrayBuffer.isView(v) || v instanceof ArrayBuffer) return `[${v.byteLength} bytes]`;
    const out: Record<string, unknown> = {};
    for (const [k, x] of Object.entries(v)) {
      const w = walk(x, depth + 1);
      if (w !== undefined) out[k] = w;
    }
    return out;
  };
  return walk(value, 0);
}

function errorParts(error: unknown): { type: string; value: string; stacktrace?: string } {
  if (error instanceof Error) return { type: error.name || 'Error', value: error.message, stacktrace: error.stack };
  if (typeof error === 'string') return { type: 'Error', value: error };
  let value: string;
  try {
    value = JSON.stringify(plainValue(error)) ?? String(error);
  } catch {
    value = String(error);
  }
  return { type: 'Error', value };
}

export function createErrorReporter(options: ErrorReporterOptions) {
  const send = options.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => globalThis.fetch(input, init));
  const now = options.now ?? (() => Date.now());
  const environment = options.environment ?? 'production';
  let user: ReportUser | null = null;

  /** Sends one event as it is; answers its id. Never throws, never waits the caller. */
  function capture(event: Omit<ReportEvent, 'event_id' | 'timestamp' | 'platform' | 'environment'> & Partial<ReportEvent>): string {
    const full: ReportEvent = {
      event_id: event.event_id ?? reportId(),
      timestamp: event.timestamp ?? now() / 1000,
      platform: 'javascript',
      environment: event.environment ?? environment,
      ...event,
      ...(user && !event.user ? { user } : {}),
    } as ReportEvent;
    try {
      let body = JSON.stringify(plainValue(full));
      if (body.length > MAX_REPORT_CHARS && full.attachments?.length) {
        const dropped = full.attachments.length;
        body = JSON.stringify(plainValue({ ...full, attachments: undefined, extra: { ...full.extra, attachmentsOmitted: dropped } }));
      }
      void Promise.resolve()
        .then(() =>
          send(options.tunnelUrl, {
            method: 'POST',
            headers: { 'content-type': 'application/json' },
            body,
            keepalive: body.length < 60_000,
          }),
        )
        .catch(() => undefined);
    } catch {
      // a report that cannot be made is dropped
    }
    return full.event_id;
  }

  /**
   * One report: the transaction, its data, the level, the request it is
   * about, the error type (default: the transaction) and the value,
   * fingerprint and attachments.
   */
  function captureEvent(
    transaction: string,
    extra: Record<string, unknown>,
    level: ReportLevel,
    request?: ReportRequest,
    errorType?: string,
    captureOptions: CaptureOptions = {},
  ): string {
    return capture({
      transaction,
      extra,
      level,
      ...(request ? { request } : {}),
      ...(captureOptions.fingerprint ? { fingerprint: captureOptions.fingerprint } : {}),
      exception: { values: [{ type: errorType ?? transaction, value: captureOptions.value ?? '' }] },
      ...(captureOptions.attachments?.length ? { attachments: captureOptions.attachments.map(encodeAttachment) } : {}),
    });
  }

  /** An error (or anything thrown) as a report of its own. */
  function captureException(error: unknown, context: { transaction?: string; extra?: Record<string, unknown>; level?: ReportLevel } = {}): string {
    return capture({
      transaction: context.transaction ?? 'exception',
      level: context.level ?? 'error',
      extra: context.extra ?? {},
      exception: { values: [errorParts(error)] },
    });
  }

  function captureMessage(message: string, level: ReportLevel = 'info'): string {
    return capture({ transaction: 'message', level, extra: {}, exception: { values: [{ type: 'Message', value: message }] } });
  }

  return {
    setUser(next: ReportUser | null): void {
      user = next;
    },
    user: (): ReportUser | null => user,
    capture,
    captureEvent,
    captureException,
    captureMessage,
  };
}

export type ErrorReporter = ReturnType<typeof createErrorReporter>;
