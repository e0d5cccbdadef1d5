// The bike as the page sends it to the engine.
import { derailleurSetupOf } from '../catalogues';
import type { BikeDefinition } from '../schema';

/** The fields of a bike that shape its solver text. */
export type SolverBike = Pick<BikeDefinition, 'drivetrainInfo' | 'geometry' | 'selectedSize' | 'solverInfo'>;

/**
 * The text sent to the engine: the bike with its derailleur preset resolved
 * to the catalogue's setup, and `chainLinks` set to the selected size's saved
 * chain while the chain is locked (0 otherwise).
 */
export function toSolverJson(bike: SolverBike): string {
  const drivetrain = bike.drivetrainInfo;
  const chainLinks =
    drivetrain.chainLocked === 1 ? (bike.geometry.chainLinks?.[bike.selectedSize] ?? 0) : 0;
  return JSON.stringify({
    ...bike,
    drivetrainInfo: { ...drivetrain, derailleur: derailleurSetupOf(drivetrain), chainLinks },
  });
}

/** A copy of the bike solved at 0.5 mm steps of shock travel. */
export function withSolveResolution<T extends Pick<BikeDefinition, 'solverInfo'>>(bike: T): T {
  return { ...bike, solverInfo: { ...bike.solverInfo, resolution: 0.5 } };
}
