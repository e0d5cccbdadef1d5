// `Toaster`: the one facade through which the front end writes console
// lines, sends error reports and shows toasts.
import { reactive, readonly, toRaw } from 'vue';
import { deepCopy, isRecord } from './records';
import { randomId } from './random';
import { ACTIVE_USER_KEY, persistentStorage } from './storage';
import type { ToastLink } from './toastText';

export type EmitLevel = 'debug' | 'info' | 'warn' | 'error';
export type ToastLevel = 'success' | 'info' | 'warn' | 'error';

/** A file sent with an error report. */
export interface ReportAttachment {
  filename: string;
  data: string | Uint8Array;
  contentType?: string;
}

export interface EmitOptions {
  additionalData?: unknown;
  attachments?: ReportAttachment[];
  code?: string;
  feature?: string;
  skipConsole?: boolean;
  skipReporting?: boolean;
}

export interface LogErrorBody {
  user: string | null;
  domain: 'web';
  level: 'error';
  message: string;
  timestamp: number;
  payload: Record<string, unknown>;
}

/** What the error reporter receives for one "log-error" report. */
export interface LogErrorReport {
  transaction: 'log-error';
  extra: LogErrorBody;
  level: 'error';
  errorType: string;
  value: string;
  fingerprint: [string, string, string];
  attachments: ReportAttachment[];
}

export type ErrorReportSink = (report: LogErrorReport) => void;

export interface Toast {
  id: string;
  message: string;
  level: ToastLevel;
  persists: boolean;
  links: Record<string, ToastLink>;
}

export interface ToastOptions {
  persists?: boolean;
  links?: Record<string, ToastLink>;
}

export const TOAST_LIFETIME_MS = 5_000;

const toastList = reactive<Toast[]>([]);
let reportSink: ErrorReportSink | null = null;

/** Connects the error reporter; reports emitted before then are not kept. */
export function setErrorReportSink(sink: ErrorReportSink | null): void {
  reportSink = sink;
}

function errorValue(message: unknown): string {
  if (typeof message === 'string') return message;
  if (isRecord(message) && typeof message.message === 'string' && message.message) return message.message;
  return 'error';
}

function reportBody(message: unknown, code: string, feature: string, additionalData: unknown): LogErrorBody {
  let text: string;
  let payload: Record<string, unknown>;
  if (typeof message === 'string') {
    text = message;
    payload = { code, feature };
    if (isRecord(additionalData)) Object.assign(payload, toRaw(additionalData));
    else if (additionalData !== null && additionalData !== undefined) payload.additionalData = additionalData;
  } else {
    const m = isRecord(message) ? message : {};
    text =
      typeof m.stack === 'string' && m.stack
        ? m.stack
        : typeof m.message === 'string' && m.message
          ? m.message
          : 'error';
    payload = { code, feature, message, additionalData: additionalData ?? null };
  }
  return {
    user: persistentStorage.read(ACTIVE_USER_KEY),
    domain: 'web',
    level: 'error',
    message: text,
    timestamp: Date.now(),
    payload,
  };
}

function consoleWriter(level: Exclude<EmitLevel, 'debug'>): (...args: unknown[]) => void {
  return level === 'error' ? console.error : level === 'warn' ? console.warn : console.info;
}

function emit(message: unknown, level: EmitLevel = 'info', options: EmitOptions = {}): void {
  if (level === 'debug') return;
  const code = options.code ?? 'N/A';
  const feature = options.feature ?? 'General';
  const additionalData = options.additionalData ?? null;

  if (level === 'error' && !options.skipReporting) {
    const value = errorValue(message);
    const report: LogErrorReport = {
      transaction: 'log-error',
      extra: reportBody(message, code, feature, additionalData),
      level: 'error',
      errorType: feature,
      value,
      fingerprint: ['log-error', feature, value],
      attachments: options.attachments ?? [],
    };
    try {
      reportSink?.(report);
    } catch {
      // a report that cannot be sent never disturbs the page
    }
    if (options.skipConsole) return;
  }

  const write = consoleWriter(level);
  const isText = typeof message === 'string';
  const shown = isText ? message : isRecord(message) && 'stack' in message ? 'error' : 'object';
  write(`${level.toUpperCase()}:\nmsg: ${shown},\ncode: ${code},\nfeature: ${feature}`);
  if (!isText) write(message instanceof Error ? message : deepCopy(message));
  if (additionalData !== null) write('Additional data:', additionalData);
}

function burnToast(id: string): void {
  const index = toastList.findIndex((t) => t.id === id);
  if (index >= 0) toastList.splice(index, 1);
}

function toast(message: string, level: ToastLevel = 'info', options: ToastOptions = {}): string {
  const id = randomId();
  const persists = options.persists ?? false;
  toastList.push({ id, message, level, persists, links: { ...(options.links ?? {}) } });
  if (!persists) setTimeout(() => burnToast(id), TOAST_LIFETIME_MS);
  return id;
}

function updateToast(id: string, message: string): void {
  const shown = toastList.find((t) => t.id === id);
  if (shown) shown.message = message;
}

function proxy(value: unknown): void {
  console.log(deepCopy(value));
}

export const Toaster = {
  emit,
  proxy,
  toast,
  updateToast,
  burnToast,
  /** The shown toasts, newest last. */
  toasts: readonly(toastList) as readonly Readonly<Toast>[],
};

export type ToasterApi = typeof Toaster;
