// The solve step of an open bike: the store's way to the solver, the outcome
// it keeps from each solve, and the reads that combine outcome and result.
import type { BikeDefinition } from '../schema/bike';
import { Toaster, deepEqual } from '@/shared';
import {
  solveSafely as engineSolveSafely,
  withSolveResolution,
  type ClientSolveResult,
  type FrameFallback,
  type SolveOutcomeResult,
  type SprocketClearance,
} from '../solver';
import type { DrivetrainReport } from '../solver/result';

export const CHIP_FAILURE_TOAST = 'Invalid chip or linkage configuration.';
export const SOLVE_FEATURE = 'Solver';

/** Solves a bike for the store: the result, or the failure with its kind. */
export type BikeSolve = (bike: BikeDefinition, toast?: boolean) => SolveOutcomeResult;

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
 * The store's solve: the bike is solved at 0.5 mm steps; a flip-chip failure
 * raises the chip toast when the caller asks for it.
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
    const outcome = solveSafely(withSolveResolution(unwrap(bike)), SOLVE_FEATURE);
    if (showToast && !outcome.ok && outcome.failure.kind === 'chip') toast(CHIP_FAILURE_TOAST);
    return outcome;
  };
}

/** The outcome kept from a solve. */
export function solveOutcomeOf(answer: SolveOutcomeResult): SolveOutcome {
  if (answer.ok) return emptySolveOutcome();
  const f = answer.failure;
  const refused = f.kind === 'refused' ? (f.params ?? []) : null;
  return {
    failed: true,
    invalidParams: refused === null ? [] : refused.length > 0 ? [...refused] : ['invalid parameters'],
    failedFallbacks: [...(f.invalidAttachments ?? [])],
    failedSprocketClearance: [...(f.sprocketClearance ?? [])],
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
 * the result (with the cassette it was solved for) to `updateResult`.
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
  updateResult: (kinematicData: ClientSolveResult) => void;
  toast?: boolean;
}): SolveOutcomeResult {
  const answer = solve(bike, toast);
  storeSolveOutcome(holder, solveOutcomeOf(answer));
  if (answer.ok) updateResult({ ...answer.data, solvedCassette: [...bike.drivetrainInfo.cassetteSize] });
  return answer;
}

interface CurrentState {
  solveFailed: boolean;
  kinematicData: ClientSolveResult | null | undefined;
}

/** The drivetrain report of the current result: null when the last solve failed or there is none. */
export function currentDrivetrainReport(state: CurrentState): DrivetrainReport | null {
  if (state.solveFailed) return null;
  return state.kinematicData?.drivetrain ?? null;
}

/** The attachments run as the frame: the failed solve's, else the current result's. */
export function currentInvalidAttachments(state: CurrentState & { failedFallbacks: FrameFallback[] }): FrameFallback[] {
  if (state.solveFailed) return state.failedFallbacks;
  return state.kinematicData?.invalidAttachments ?? [];
}

/** The sprocket overlaps: the failed solve's, else the current result's. */
export function currentSprocketClearance(
  state: CurrentState & { failedSprocketClearance: SprocketClearance[] },
): SprocketClearance[] {
  if (state.solveFailed) return state.failedSprocketClearance;
  return state.kinematicData?.sprocketClearance ?? [];
}
