// Failure reports of solver calls.
import { Toaster, errorMessage, type EmitOptions, type ToasterApi } from '@/shared';
import { EngineNotReadyError } from './errors';
import { isEngineTrap } from './engine';

/** Where solver reports go: the page's logger, unless a test or benchmark gives its own. */
export type SolverLogger = Pick<ToasterApi, 'emit'>;

let logger: SolverLogger = Toaster;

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
  const message = errorMessage(err);
  const stackLines = err instanceof Error && err.stack ? err.stack.split('\n').slice(0, 4) : [];
  const key = [feature, message, ...stackLines].join(':');
  const count = reportCounts.get(key) ?? 0;
  if (count >= MAX_REPORTS_PER_KEY) return;
  reportCounts.set(key, count + 1);

  const shortMessage = message.replace(/ at line \d+ column \d+$/, '');
  const options: EmitOptions = {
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
        data: typeof input === 'string' ? input : JSON.stringify(input),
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
