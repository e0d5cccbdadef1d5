// The page-side facade of the solver engine: typed calls, typed errors and
// the failure kinds of a solve.
import { errorMessage } from '@/shared';
import { chipGeometrySchema, chipSolutionSchema, type BikeDefinition, type ChipSolution } from '../schema';
import { engineBindings, isSolverReady, type SolverBindings } from './engine';
import {
  EngineNotReadyError,
  InvalidChipConfigError,
  InvalidParamsError,
  SolverUnavailableError,
  UnsolvableLinkageError,
  type FrameFallback,
  type SprocketClearance,
} from './errors';
import { toSolverJson } from './payload';
import { poseAnswerSchema, type DrivetrainPose } from './pose';
import { reportSolverFailure, solverReport, type SolverReport } from './report';
import { readSolveResult, type ClientSolveResult } from './result';
import { decodeTravelSweep, type TravelSweep } from './sweep';

export type { ClientSolveResult };

/** The "status" member that ends every answer of the engine's solve. */
export const SOLVE_STATUSES = ['ok', 'unsolvable', 'refused', 'chipFailed', 'unreadable'] as const;
export type SolveStatus = (typeof SOLVE_STATUSES)[number];

function statusOf(answer: Record<string, unknown>): SolveStatus {
  const status = answer.status;
  const known = SOLVE_STATUSES.find((s) => s === status);
  if (known === undefined) throw new Error(`The solver answered an unknown status: ${JSON.stringify(status ?? null)}`);
  return known;
}

export type SolveFailureKind = 'chip' | 'refused' | 'unsolvable' | 'unavailable' | 'trap';

export interface SolveFailure {
  kind: SolveFailureKind;
  message: string;
  params?: string[];
  invalidAttachments?: FrameFallback[];
  sprocketClearance?: SprocketClearance[];
}

export type SolveOutcomeResult = { ok: true; data: ClientSolveResult } | { ok: false; failure: SolveFailure };

export const UNAVAILABLE_MESSAGE = 'The linkage solver is not available. Reload the app and try again.';

export interface DrivetrainPoseInput {
  bike: BikeDefinition;
  sagPoints: [number, number][];
  currentPoints: [number, number][];
  gear: number;
  chainLinks: number;
  bAngleDeg: number;
}

export interface CoreSolverFacade {
  solve(bike: BikeDefinition): ClientSolveResult;
  computeLinkage(bike: BikeDefinition): ChipSolution;
  computeGeometry(bike: BikeDefinition): Record<string, unknown>;
}

export interface SolverFacade extends CoreSolverFacade {
  travelSweep(bike: BikeDefinition, resolution: number): TravelSweep;
  drivetrainPose(input: DrivetrainPoseInput): DrivetrainPose | null;
  drivetrainShockSag(): number;
  pitchRadius(teeth: number): number;
}

const errorInputs = new WeakMap<object, unknown>();

/** The input a failed sweep or pose call was made with, for its report. */
export function solverErrorInput(err: unknown): unknown {
  return typeof err === 'object' && err !== null ? errorInputs.get(err) : undefined;
}

function remember(err: unknown, input: unknown): void {
  if (typeof err === 'object' && err !== null && !errorInputs.has(err)) errorInputs.set(err, input);
}

function parseAnswer(text: string): Record<string, unknown> {
  const value: unknown = JSON.parse(text);
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw new Error('The solver answered something other than an object.');
  }
  return value as Record<string, unknown>;
}

/** Throws the error text of an {"error": text} answer. */
function throwErrorText(answer: Record<string, unknown>): void {
  if (typeof answer.error === 'string') throw new Error(answer.error);
}

const ms = (t: number) => t.toFixed(3);

interface FacadeOptions {
  solver: SolverBindings;
  report: SolverReport;
  /** Checked first by every method; the page's facade uses the engine's ready flag. */
  isReady?: () => boolean;
}

/** The solve, chip and geometry calls over any set of raw engine bindings. */
export function createSolverFacade({ solver, report, isReady = () => true }: FacadeOptions): CoreSolverFacade {
  const ensureReady = () => {
    if (!isReady()) throw new EngineNotReadyError();
  };
  return {
    solve(bike) {
      ensureReady();
      const t0 = performance.now();
      const json = toSolverJson(bike);
      const t1 = performance.now();
      const text = solver.solveBike(json);
      const t2 = performance.now();
      const answer = parseAnswer(text);
      const t3 = performance.now();
      const increments = Array.isArray(answer.d_shock) ? `, ${answer.d_shock.length} increments` : '';
      report.debug(
        `solve ${ms(t3 - t0)} ms (serialise ${ms(t1 - t0)} / engine ${ms(t2 - t1)} / parse ${ms(t3 - t2)})` +
          `${increments}, ${(text.length / 1024).toFixed(1)} KB`,
        'Solver',
      );
      switch (statusOf(answer)) {
        case 'ok':
          return readSolveResult(answer);
        case 'refused':
          throw new InvalidParamsError(answer.params, answer.invalidAttachments, answer.sprocketClearance);
        case 'chipFailed':
          throw new InvalidChipConfigError(answer.invalidAttachments, answer.sprocketClearance);
        case 'unsolvable':
          throw new UnsolvableLinkageError(answer.invalidAttachments, answer.sprocketClearance);
        case 'unreadable':
          throw new Error(String(answer.error));
      }
    },

    computeLinkage(bike) {
      ensureReady();
      const answer = parseAnswer(solver.solveChip(JSON.stringify(bike)));
      throwErrorText(answer);
      try {
        const solution = chipSolutionSchema.parse(answer);
        const geometry = chipGeometrySchema.parse({ ...solution.geometry, crankLength: bike.geometry.crankLength });
        return { ...solution, geometry };
      } catch (err) {
        report.error({ feature: 'Flip chip calculation', err, input: answer });
        throw err;
      }
    },

    computeGeometry(bike) {
      ensureReady();
      const answer = parseAnswer(solver.computeGeometry(JSON.stringify(bike)));
      throwErrorText(answer);
      return answer;
    },
  };
}

const core = createSolverFacade({ solver: engineBindings, report: solverReport, isReady: isSolverReady });

function ensureEngineReady(): void {
  if (!isSolverReady()) throw new EngineNotReadyError();
}

/** The page's solver facade. */
export const solverFacade: SolverFacade = {
  ...core,

  travelSweep(bike, resolution) {
    ensureEngineReady();
    let bikeJson: string | undefined;
    try {
      bikeJson = toSolverJson(bike);
      const sweep = decodeTravelSweep(engineBindings.solveSweep(bikeJson, resolution));
      if (sweep.points.length === 0) throw new Error('pivrax sweep failed: input error (empty sweep)');
      return sweep;
    } catch (err) {
      remember(err, { bikeJson, resolution });
      throw err;
    }
  },

  drivetrainPose(input) {
    ensureEngineReady();
    try {
      const answer = parseAnswer(
        engineBindings.drivetrainPose(
          toSolverJson(input.bike),
          JSON.stringify(input.sagPoints),
          JSON.stringify(input.currentPoints),
          input.gear,
          input.chainLinks,
          input.bAngleDeg,
        ),
      );
      throwErrorText(answer);
      return poseAnswerSchema.parse(answer).pose;
    } catch (err) {
      remember(err, input);
      throw err;
    }
  },

  drivetrainShockSag() {
    ensureEngineReady();
    return engineBindings.drivetrainShockSag();
  },

  pitchRadius(teeth) {
    ensureEngineReady();
    return engineBindings.pitchRadius(teeth);
  },
};

function failureOf(err: unknown): SolveFailure | null {
  if (err instanceof InvalidChipConfigError) {
    return {
      kind: 'chip',
      message: err.message,
      invalidAttachments: err.invalidAttachments,
      sprocketClearance: err.sprocketClearance,
    };
  }
  if (err instanceof InvalidParamsError) {
    return {
      kind: 'refused',
      message: err.message,
      params: err.params,
      invalidAttachments: err.invalidAttachments,
      sprocketClearance: err.sprocketClearance,
    };
  }
  if (err instanceof UnsolvableLinkageError) {
    return {
      kind: 'unsolvable',
      message: err.message,
      invalidAttachments: err.invalidAttachments,
      sprocketClearance: err.sprocketClearance,
    };
  }
  if (err instanceof SolverUnavailableError) return { kind: 'unavailable', message: UNAVAILABLE_MESSAGE };
  return null;
}

/** Solves a bike and answers the result or the kind of failure; never throws. */
export function solveSafely(bike: BikeDefinition, feature: string): SolveOutcomeResult {
  try {
    return { ok: true, data: solverFacade.solve(bike) };
  } catch (err) {
    const known = failureOf(err);
    if (known) return { ok: false, failure: known };
    let input: string | undefined;
    try {
      input = toSolverJson(bike);
    } catch {
      input = undefined;
    }
    reportSolverFailure({ feature, err, input });
    return { ok: false, failure: { kind: 'trap', message: errorMessage(err) } };
  }
}
