// Failure reports of solver calls.
import { EngineNotReadyError } from './errors';
import { isEngineTrap } from './engine';

export type LogLevel = 'debug' | 'info' | 'warn' | 'error';

export interface LogAttachment {
  filename: string;
  content: string;
  contentType: string;
}

export interface LogOptions {
  additionalData?: Record<string, unknown> | null;
  attachments?: LogAttachment[];
  code?: string;
  feature?: string;
  skipConsole?: boolean;
  skipReporting?: boolean;
}

/** Where solver reports go: the application's logger once it is installed. */
export interface SolverLogger {
  emit(message: string | Error, level: LogLevel, options?: LogOptions): void;
}

const consoleLogger: SolverLogger = {
  emit(message, level, options) {
    if (level === 'debug') return;
    const line = `${level.toUpperCase()}: ${message instanceof Error ? message.message : message}`;
    if (level === 'error') console.error(line, options?.feature ?? 'General', options?.additionalData ?? null);
    else console.warn(line);
  },
};

let logger: SolverLogger = consoleLogger;

export function setSolverLogger(next: SolverLogger): void {
  logger = next;
}

export interface SolverFailureReport {
  feature: string;
  err: unknown;
  /** The input the call was made with: JSON text or a value. */
  input?: unknown;
}

/** How the facade reports: failures, and debug lines with their feature. */
export interface SolverReport {
  error(report: SolverFailureReport): void;
  debug(message: string, feature: string): void;
}

const MAX_REPORTS_PER_KEY = 3;
const MAX_NON_FINITE_PATHS = 20;
const reportCounts = new Map<string, number>();

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

/** The dotted paths of null and non-finite numbers in an input, depth first, at most 20. */
export function nonFinitePaths(input: unknown): string[] {
  let value = input;
  if (typeof input === 'string') {
    try {
      value = JSON.parse(input);
    } catch {
      return [];
    }
  }
  const paths: string[] = [];
  const walk = (v: unknown, path: string): void => {
    if (paths.length >= MAX_NON_FINITE_PATHS) return;
    if (v === null || (typeof v === 'number' && !Number.isFinite(v))) {
      paths.push(path);
      return;
    }
    if (typeof v !== 'object') return;
    const entries = Array.isArray(v) ? v.map((item, i) => [String(i), item] as const) : Object.entries(v);
    for (const [key, item] of entries) walk(item, path === '' ? key : `${path}.${key}`);
  };
  walk(value, '');
  return paths;
}

/** Reports a failed solver call; the same failure at most three times per page load. */
export function reportSolverFailure({ feature, err, input }: SolverFailureReport): void {
  if (err instanceof EngineNotReadyError) return;
  const message = messageOf(err);
  const stackLines = err instanceof Error && err.stack ? err.stack.split('\n').slice(0, 4) : [];
  const key = [feature, message, ...stackLines].join(':');
  const count = reportCounts.get(key) ?? 0;
  if (count >= MAX_REPORTS_PER_KEY) return;
  reportCounts.set(key, count + 1);

  const shortMessage = message.replace(/ at line \d+ column \d+$/, '');
  const options: LogOptions = {
    feature,
    additionalData: {
      message,
      err,
      engineTrap: isEngineTrap(err),
      nonFinitePaths: input === undefined ? [] : nonFinitePaths(input),
    },
  };
  if (input !== undefined) {
    options.attachments = [
      {
        filename: 'solver-input.json',
        content: typeof input === 'string' ? input : JSON.stringify(input),
        contentType: 'application/json',
      },
    ];
  }
  logger.emit(`${feature} failed: ${shortMessage}`, 'error', options);
}

export const solverReport: SolverReport = {
  error: reportSolverFailure,
  debug: (message, feature) => logger.emit(message, 'debug', { feature }),
};
