// The solve step of an open bike: the store's way to the solver, the outcome
// it keeps from each solve, and the reads that combine outcome and result.
import type { BikeDefinition } from '../schema/bike';
import { Toaster, deepEqual } from '@/shared';
import {
  UNAVAILABLE_MESSAGE,
  solveSafely as engineSolveSafely,
  withSolveResolution,
  type ClientSolveResult,
  type FrameFallback,
  type SolveOutcomeResult,
  type SprocketClearance,
} from '../solver';

export const LOCKED_MESSAGE = 'locked';
export const CHIP_FAILURE_MESSAGE = 'Invalid flip chip config';
export const CHIP_FAILURE_TOAST = 'Invalid chip or linkage configuration.';
export const SOLVE_FEATURE = 'Solver';

/** A solve as the store sees it: the result, or an error with its message. */
export interface SolveAnswer {
  error: boolean;
  status: 200 | 500;
  message?: string;
  data: ClientSolveResult | { invalidParams: string[] } | null;
  invalidAttachments?: FrameFallback[];
  sprocketClearance?: SprocketClearance[];
}

export type BikeSolve = (bike: BikeDefinition, toast?: boolean) => SolveAnswer;

/** What the store keeps of the last solve. */
export interface SolveOutcome {
  failed: boolean;
  invalidParams: string[];
  failedFallbacks: FrameFallback[];
  failedSprocketClearance: SprocketClearance[];
}

export function emptySolveOutcome(): SolveOutcome {
  return { failed: false, invalidParams: [], failedFallbacks: [], failedSprocketClearance: [] };
}

const identity = <T>(v: T): T => v;

/**
 * The solve facade over the solver: a bike flagged `lockSolver` is not solved
 * (the flag is cleared and the answer is "locked"); any other bike is solved
 * at 0.5 mm steps and the facade's outcome is turned into an answer.
 */
export function createBikeSolve({
  solveSafely = engineSolveSafely,
  toast = (message) => Toaster.toast(message, 'error'),
  unwrap = identity,
}: {
  solveSafely?: (bike: BikeDefinition, feature: string) => SolveOutcomeResult;
  /** Shows an error toast; called for a flip-chip failure when the caller asks for it. */
  toast?: (message: string) => void;
  unwrap?: <T>(value: T) => T;
} = {}): BikeSolve {
  return (bike, showToast = false) => {
    if (bike.lockSolver === true) {
      delete bike.lockSolver;
      return { error: true, status: 500, data: null, message: LOCKED_MESSAGE };
    }
    const outcome = solveSafely(withSolveResolution(unwrap(bike)), SOLVE_FEATURE);
    if (outcome.ok) return { error: false, status: 200, data: outcome.data };
    const f = outcome.failure;
    const extras = { invalidAttachments: f.invalidAttachments ?? [], sprocketClearance: f.sprocketClearance ?? [] };
    switch (f.kind) {
      case 'chip':
        if (showToast) toast(CHIP_FAILURE_TOAST);
        return { error: true, status: 500, data: null, message: CHIP_FAILURE_MESSAGE, ...extras };
      case 'refused':
        return { error: true, status: 500, data: { invalidParams: f.params ?? [] }, message: f.message, ...extras };
      case 'unsolvable':
        return { error: true, status: 500, data: null, message: f.message, ...extras };
      case 'unavailable':
        return { error: true, status: 500, data: null, message: UNAVAILABLE_MESSAGE };
      default:
        return { error: true, status: 500, data: null, message: f.message };
    }
  };
}

function refusedParams(answer: SolveAnswer): string[] | null {
  const data = answer.data as { invalidParams?: unknown } | null;
  if (!answer.error || data === null || !Array.isArray(data.invalidParams)) return null;
  return data.invalidParams.filter((p): p is string => typeof p === 'string');
}

/** The outcome of a (not locked) solve answer. */
export function solveOutcomeOf(answer: SolveAnswer): SolveOutcome {
  const refused = refusedParams(answer);
  const fallbacks = answer.invalidAttachments ?? [];
  const clearance = answer.sprocketClearance ?? [];
  return {
    failed: answer.error || !answer.data,
    invalidParams: refused === null ? [] : refused.length > 0 ? refused : ['invalid parameters'],
    failedFallbacks: answer.error && fallbacks.length > 0 ? [...fallbacks] : [],
    failedSprocketClearance: answer.error && clearance.length > 0 ? [...clearance] : [],
  };
}

/** Where an open bike keeps its outcome (the store's field names). */
export interface SolveOutcomeHolder {
  solveFailed: boolean;
  invalidParams: string[];
  failedFallbacks: FrameFallback[];
  failedSprocketClearance: SprocketClearance[];
}

/** Stores each outcome value only when it differs from the stored one, so views update only on a real change. */
export function storeSolveOutcome(holder: SolveOutcomeHolder, outcome: SolveOutcome): void {
  if (holder.solveFailed !== outcome.failed) holder.solveFailed = outcome.failed;
  if (!deepEqual(holder.invalidParams, outcome.invalidParams)) holder.invalidParams = outcome.invalidParams;
  if (!deepEqual(holder.failedFallbacks, outcome.failedFallbacks)) holder.failedFallbacks = outcome.failedFallbacks;
  if (!deepEqual(holder.failedSprocketClearance, outcome.failedSprocketClearance)) {
    holder.failedSprocketClearance = outcome.failedSprocketClearance;
  }
}

/**
 * The solve step: solves the bike, keeps the outcome and, on success, hands
 * the result (with the cassette it was solved for) to `updateResult`. A
 * "locked" answer changes nothing.
 */
export function runSolveStep({
  bike,
  solve,
  holder,
  updateResult,
  toast = false,
}: {
  bike: BikeDefinition;
  solve: BikeSolve;
  holder: SolveOutcomeHolder;
  updateResult: (kinematicData: ClientSolveResult & { solvedCassette: number[] }) => void;
  toast?: boolean;
}): SolveAnswer {
  const answer = solve(bike, toast);
  if (answer.message === LOCKED_MESSAGE) return answer;
  storeSolveOutcome(holder, solveOutcomeOf(answer));
  if (!answer.error && answer.data) {
    const data = answer.data as ClientSolveResult;
    updateResult({ ...data, solvedCassette: [...bike.drivetrainInfo.cassetteSize] });
  }
  return answer;
}

interface CurrentState {
  solveFailed: boolean;
  kinematicData: Record<string, unknown> | null | undefined;
}

/** The drivetrain report of the current result: null when the last solve failed or there is none. */
export function currentDrivetrainReport(state: CurrentState): unknown {
  if (state.solveFailed) return null;
  return state.kinematicData?.drivetrain ?? null;
}

/** The attachments run as the frame: the failed solve's, else the current result's. */
export function currentInvalidAttachments(state: CurrentState & { failedFallbacks: FrameFallback[] }): FrameFallback[] {
  if (state.solveFailed) return state.failedFallbacks;
  const list = state.kinematicData?.invalidAttachments;
  return Array.isArray(list) ? (list as FrameFallback[]) : [];
}

/** The sprocket overlaps: the failed solve's, else the current result's. */
export function currentSprocketClearance(
  state: CurrentState & { failedSprocketClearance: SprocketClearance[] },
): SprocketClearance[] {
  if (state.solveFailed) return state.failedSprocketClearance;
  const list = state.kinematicData?.sprocketClearance;
  return Array.isArray(list) ? (list as SprocketClearance[]) : [];
}
