// The page's part of the in-chat bike view: show_bikes describes the shown
// bikes, and the view's own calls (view_bike, view_bike_results and
// view_drivetrain_poses) get a copy of a bike solved at the chip and size the
// view asks for, exactly as the canvas solves it, while the user's open bike
// stays as it is.
import { AgentRefusal } from '@/bike/store';
import { cutText } from '@/shared';
import type { BikeDefinition } from '@/bike/schema';
import { createRecomputeSteps, createBikeSolve, solveOutcomeOf } from '@/bike/recompute';
import {
  decodeTravelSweep,
  engineBindings,
  reportSolverFailure,
  solveSafely,
  sweepStateForTravel,
  toSolverJson,
  type ClientSolveResult,
  type DrivetrainPose,
  type TravelSweep,
} from '@/bike/solver';
import { drivetrainReportSchema } from '@/bike/solver/result';
import type { AgentContext } from './context';
import { knownBike } from './context';
import type { ToolHandler } from './dispatcher';
import type { ToolInputs } from './registry';

export const AGENT_VIEW_FEATURE = 'Agent view';
export const SUMMARY_LIMIT = 2000;
export const SWEEP_NUMBER_LIMIT = 65_536;
/** The sweep's step in mm of shock travel. */
export const VIEW_SWEEP_RESOLUTION = 0.5;
export const UNNAMED_BIKE = 'an unnamed bike';

export const noChipMessage = (handle: string, chip: number) => `Bike ${handle} has no chip ${chip}.`;
export const noSizeMessage = (handle: string, size: number) => `Bike ${handle} has no size ${size}.`;
export const noGearMessage = (handle: string, cogs: number, gear: number) =>
  `Bike ${handle} has ${cogs} gears, so it has no gear ${gear}.`;

/** How a shown bike is named in the summary. */
export function shownName(bike: { brand: string; modelName: string; modelYear: string }): string {
  if (bike.brand === '' && bike.modelName === '') return UNNAMED_BIKE;
  return [bike.modelYear, bike.brand, bike.modelName].filter((t) => t !== '').join(' ');
}

/** A bike copy for the view: the user's file path stays on this computer. */
function forView(bike: BikeDefinition): BikeDefinition {
  bike.filePath = '';
  return bike;
}

export interface SolvedView {
  bike: BikeDefinition;
  kinematicData: (ClientSolveResult & { solvedCassette: number[] }) | null;
  outcome: { failed: boolean; invalidParams: string[]; failedFallbacks: unknown[]; failedSprocketClearance: unknown[] };
  /** The raw sweep buffer. */
  buffer: Float32Array;
  sweep: TravelSweep;
}

export function viewToolHandlers(ctx: AgentContext): [string, ToolHandler][] {
  const steps = createRecomputeSteps({ facade: ctx.solver().facade, reporter: ctx.solver().report });
  const solve = createBikeSolve({ solveSafely: (bike) => solveSafely(bike, AGENT_VIEW_FEATURE), toast: () => {} });

  function viewedBike(handle: string) {
    return knownBike(ctx.bikes().viewed(handle), handle);
  }

  /** The copy at the chip and size asked for, derived, solved and swept. */
  function solvedCopy(handle: string, chip: number, size: number | undefined, bike: BikeDefinition): SolvedView {
    if (chip >= bike.solverInfo.chipConfigs.length) throw new AgentRefusal('invalid-args', noChipMessage(handle, chip));
    const sizes = bike.geometry.reach.length;
    const wanted = size ?? bike.selectedSize;
    if (wanted >= sizes) throw new AgentRefusal('invalid-args', noSizeMessage(handle, wanted));
    bike.selectedSize = wanted;
    bike.solverInfo.selectedChip = chip;
    steps.deriveBike(bike);
    const answer = solve(bike);
    const o = solveOutcomeOf(answer);
    const kinematicData = answer.ok ? { ...answer.data, solvedCassette: [...bike.drivetrainInfo.cassetteSize] } : null;
    let bikeJson: string | undefined;
    try {
      bikeJson = toSolverJson(bike);
      const buffer = engineBindings.solveSweep(bikeJson, VIEW_SWEEP_RESOLUTION);
      if (buffer.length > SWEEP_NUMBER_LIMIT) throw new Error(`The travel sweep holds ${buffer.length} numbers`);
      const sweep = decodeTravelSweep(buffer);
      return {
        bike,
        kinematicData,
        outcome: {
          failed: o.failed,
          invalidParams: o.invalidParams,
          failedFallbacks: o.failedFallbacks,
          failedSprocketClearance: o.failedSprocketClearance,
        },
        buffer,
        sweep,
      };
    } catch (err) {
      reportSolverFailure({ feature: AGENT_VIEW_FEATURE, err, input: bikeJson });
      throw err;
    }
  }

  /** The drivetrain pose at every sweep state; none when the bike has no drivetrain report or chain. */
  function poses(view: SolvedView, gear: number): (DrivetrainPose | null)[] {
    const parsed = drivetrainReportSchema.safeParse(view.kinematicData?.drivetrain);
    const report = parsed.success ? parsed.data : null;
    const states = view.sweep.points;
    if (!report || report.chainLinksUsed === null || states.length === 0) return [];
    const { facade } = ctx.solver();
    const fraction = facade.drivetrainShockSag();
    if (!Number.isFinite(fraction)) throw new Error(`The drivetrain sag is not a number (${fraction})`);
    const sagIndex = view.sweep.shockLengths.length <= 1 ? 0 : sweepStateForTravel(view.sweep, fraction);
    const sagPoints = states[sagIndex];
    if (!sagPoints) throw new Error(`The sweep has no state at the sag fraction ${fraction}`);
    return states.map((currentPoints) =>
      facade.drivetrainPose({
        bike: view.bike,
        sagPoints,
        currentPoints,
        gear,
        chainLinks: report.chainLinksUsed!,
        bAngleDeg: report.bAngleDeg,
      }),
    );
  }

  const handlers = {
    show_bikes: async ({ bikes, view }: ToolInputs['show_bikes']) => {
      const rows = ctx.bikes().list();
      const shown = bikes.map((handle) => knownBike(rows.find((r) => r.handle === handle), handle));
      const session = ctx.session();
      const names = shown.map(shownName).join(', ');
      return {
        summary: cutText(`Showing ${names} from session ${session}.`, SUMMARY_LIMIT),
        session,
        bikes: shown.map(({ handle, brand, modelName, modelYear }) => ({ handle, brand, modelName, modelYear })),
        ...(view ? { view } : {}),
      };
    },

    view_bike: async ({ bike }: ToolInputs['view_bike']) => {
      const viewed = viewedBike(bike);
      return { bike: forView(viewed.bike), display: viewed.display };
    },

    view_bike_results: async ({ bike, chip, size }: ToolInputs['view_bike_results']) => {
      const viewed = viewedBike(bike);
      const solved = solvedCopy(bike, chip, size, viewed.bike);
      return {
        bike: forView(solved.bike),
        display: viewed.display,
        kinematicData: solved.kinematicData,
        outcome: solved.outcome,
        sweep: Array.from(solved.buffer, (v) => (Number.isNaN(v) ? null : v)),
      };
    },

    view_drivetrain_poses: async ({ bike, chip, size, gear }: ToolInputs['view_drivetrain_poses']) => {
      const viewed = viewedBike(bike);
      const cogs = viewed.bike.drivetrainInfo.cassetteSize.length;
      if (gear > cogs) throw new AgentRefusal('invalid-args', noGearMessage(bike, cogs, gear));
      return { poses: poses(solvedCopy(bike, chip, size, viewed.bike), gear) };
    },
  };
  return Object.entries(handlers) as [string, ToolHandler][];
}
