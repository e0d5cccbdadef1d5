// The canvas's access to the solver: travel sweeps, the drivetrain's sag,
// pitch radii and drivetrain poses. Poses are kept for one bike, gear, chain
// length and b-tension angle at a time, one per travel step, so that going
// back to a step already shown costs no solve.
import type { InjectionKey } from 'vue';
import type { BikeDefinition } from '@/bike/schema';
import { solverFacade, type DrivetrainPose, type SolverFacade, type TravelSweep } from '@/bike/solver';

export interface PoseRequest {
  bike: BikeDefinition;
  gear: number;
  chainLinks: number;
  bAngleDeg: number;
  sagPoints: [number, number][];
  currentPoints: [number, number][];
  stepIdx: number;
}

export interface PlotSolverCache {
  travelSweep(bike: BikeDefinition, resolution: number): TravelSweep;
  drivetrainShockSag(): number;
  pitchRadius(teeth: number): number;
  drivetrainPose(request: PoseRequest): DrivetrainPose | null;
  /** Poses solved so far (not answered from the cache). */
  readonly poseSolves: number;
}

export const PLOT_SOLVER_KEY: InjectionKey<PlotSolverCache> = Symbol('plot-solver');

export type PlotSolverSource = Pick<SolverFacade, 'travelSweep' | 'drivetrainShockSag' | 'pitchRadius' | 'drivetrainPose'>;

export function createPlotSolverCache(solver: PlotSolverSource = solverFacade): PlotSolverCache {
  let key: string | null = null;
  // The request the key was last made for: the same bike object with the
  // same gear, chain and angle needs no key text.
  let keyed: Omit<PoseRequest, 'sagPoints' | 'currentPoints' | 'stepIdx'> | null = null;
  let poses = new Map<number, DrivetrainPose | null>();
  let solves = 0;
  return {
    travelSweep: (bike, resolution) => solver.travelSweep(bike, resolution),
    drivetrainShockSag: () => solver.drivetrainShockSag(),
    pitchRadius: (teeth) => solver.pitchRadius(teeth),
    drivetrainPose(request) {
      const same =
        keyed !== null &&
        keyed.bike === request.bike &&
        keyed.gear === request.gear &&
        keyed.chainLinks === request.chainLinks &&
        keyed.bAngleDeg === request.bAngleDeg;
      if (!same) {
        const next = JSON.stringify({ bike: request.bike, gear: request.gear, chainLinks: request.chainLinks, bAngleDeg: request.bAngleDeg });
        keyed = { bike: request.bike, gear: request.gear, chainLinks: request.chainLinks, bAngleDeg: request.bAngleDeg };
        if (next !== key) {
          key = next;
          poses = new Map();
        }
      }
      if (poses.has(request.stepIdx)) return poses.get(request.stepIdx)!;
      solves++;
      const pose = solver.drivetrainPose({
        bike: request.bike,
        gear: request.gear,
        chainLinks: request.chainLinks,
        bAngleDeg: request.bAngleDeg,
        sagPoints: request.sagPoints,
        currentPoints: request.currentPoints,
      });
      poses.set(request.stepIdx, pose);
      return pose;
    },
    get poseSolves() {
      return solves;
    },
  };
}
