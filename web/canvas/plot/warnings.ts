// The lines of the "WARNING:" block under the canvas, in their order, and
// the crank's angle.
import { chipIssueText, invalidParamsText } from '@/bike/recompute';
import type { ChipIssue } from '@/bike/schema';
import type { DrivetrainPose, FrameFallback, SprocketClearance } from '@/bike/solver';
import type { DrivetrainReport } from '@/bike/solver/result';

export const UNABLE_TO_SOLVE = 'Unable to solve linkage';

export const ATTACHMENT_NAMES: Readonly<Record<FrameFallback, string>> = {
  shock1: 'Shock End 1',
  shock2: 'Shock End 2',
  idler: 'Idler',
  brake: 'Brake Arm',
  daq1: 'DAQ Sensor 1',
  daq2: 'DAQ Sensor 2',
  lowerIdler: 'Lower Idler',
  link4: 'Link 4',
  link5: 'Link 5',
};

const CLEARANCE_TEXTS: Readonly<Record<SprocketClearance['issue'], string>> = {
  idlersOverlap: 'Lower idler overlaps the idler',
  idlerOverlapsChainring: 'Idler overlaps the chainring',
};

export interface WarningInput {
  chip: { error: boolean; issue?: ChipIssue | null };
  invalidParams: readonly string[];
  solveFailed: boolean;
  sweepWarning: string | null;
  invalidAttachments: readonly FrameFallback[];
  /** The seatpost fit warnings while the seatpost is drawn. */
  seatpostWarnings: readonly string[];
  showDrivetrainParts: boolean;
  report: DrivetrainReport | null;
  clearance: readonly SprocketClearance[];
  /** Results row nearest the shown travel (-1 without results). */
  resultRow: number;
  pose: DrivetrainPose | null;
}

/** Whether a clearance issue applies at a results row. */
export function clearanceApplies(issue: SprocketClearance, row: number): boolean {
  if (issue.rows === null) return true;
  return row >= 0 && issue.rows.some(([from, to]) => row >= from && row <= to);
}

export function plotWarnings(input: WarningInput): string[] {
  const out: string[] = [];
  let solve: string | null = null;
  if (input.chip.error) solve = chipIssueText(input.chip.issue ?? null);
  else if (input.invalidParams.length > 0) solve = invalidParamsText(input.invalidParams);
  else if (input.solveFailed) solve = UNABLE_TO_SOLVE;
  else solve = input.sweepWarning;
  if (solve) out.push(solve);
  for (const name of input.invalidAttachments) out.push(`Invalid attachment specified for ${ATTACHMENT_NAMES[name]}`);
  out.push(...input.seatpostWarnings);
  const clearance = input.clearance.filter((c) => clearanceApplies(c, input.resultRow)).map((c) => CLEARANCE_TEXTS[c.issue]);
  if (!input.showDrivetrainParts) return [...out, ...clearance];
  if (input.report && !input.report.chainPathValid) out.push('Invalid chain path');
  out.push(...clearance);
  if (input.pose?.clearanceIssue === 'lowerGuideTooClose') out.push('Lower guide too close to derailleur cage');
  const short = input.report?.chainTooShort;
  if (short) out.push(`Chain too short in the ${short.cogTeeth}T`);
  if (input.pose?.chainState === 'pulleyOnCog') out.push('Upper pulley contacts cassette. Chain possibly too long.');
  else if (input.pose?.chainState === 'slack') out.push('Chain too long');
  return out;
}

export const DEFAULT_CRANK_LENGTH_MM = 170;

/**
 * The crank's angle (degrees): the active gear's pedal kickback at the
 * results row nearest the shown travel when it follows the kickback, else 0.
 */
export function crankAngle(args: {
  followsKickback: boolean;
  resultsInvalid: boolean;
  kickbackByCog: readonly (readonly number[])[] | undefined;
  gear: number;
  row: number;
}): number {
  if (!args.followsKickback || args.resultsInvalid || args.row < 0) return 0;
  const value = args.kickbackByCog?.[args.gear - 1]?.[args.row];
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}
