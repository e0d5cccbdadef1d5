// The drivetrain checks as the canvas shows them: the overall status of a
// report, each check's verdict, the status tooltip, and the dialog's value
// texts. Plain functions over the solver's `DrivetrainReport`.
import type { DrivetrainCheck, DrivetrainReport } from '@/bike/solver/result';

export type CheckId = DrivetrainCheck['id'];
export type DrivetrainStatus = 'pass' | 'warning' | 'error';
export type CheckVerdict = 'N/A' | 'Pass' | 'Warn' | 'Fail';
type FitIssue = NonNullable<DrivetrainReport['fitIssue']>;

/** Label and unit of each check ("" for checks without a number). */
export const CHECK_TABLE: Readonly<Record<CheckId, { label: string; unit: string }>> = {
  minChainstay: { label: 'Min chainstay', unit: 'mm' },
  chainGrowth: { label: 'Chain growth', unit: 'mm' },
  maxCog: { label: 'Largest cog', unit: 'T' },
  capacity: { label: 'Derailleur capacity', unit: 'T' },
  chart: { label: 'T-Type chain chart', unit: '' },
  derailleurFit: { label: 'Derailleur fit', unit: '' },
};

export const CHECKS_TITLE = 'Drivetrain Checks';
export const CHECK_COLUMNS = ['Check', 'Value', 'Source', 'Verdict'] as const;
export const TWO_CHAINS_LINE = 'This length needs two chains joined together.';
export const CHAIN_LOCKED_NOTE = 'Locked in the drivetrain tab';

const TOOLTIP_HEAD = 'Drivetrain checks: ';
const TWO_CHAINS_NOTE = 'this length needs two chains';

const FIT_STATE_TEXT: Readonly<Record<FitIssue['state'], string>> = {
  bottomedOut: 'Chain too short',
  pulleyOnCog: 'Upper pulley on cog',
  slack: 'Chain too long',
  unbuildable: 'Chain cannot be routed',
};

const FIT_PLACE_TEXT: Readonly<Record<Exclude<FitIssue['at'], 'travel'>, string>> = {
  topOut: 'top-out',
  sag: 'sag',
  bottomOut: 'bottom-out',
};

const COMPARISON_TEXT: Readonly<Record<NonNullable<DrivetrainCheck['comparison']>, string>> = {
  atLeast: 'at least',
  atMost: 'at most',
  exactly: 'needs exactly',
};

type Judged = Pick<DrivetrainCheck, 'pass' | 'severity'>;

/** Failing checks are warnings only when each of them has the warning severity. */
function statusOf(failing: readonly Judged[], twoChains: boolean): DrivetrainStatus {
  if (failing.length === 0) return twoChains ? 'warning' : 'pass';
  return failing.every((c) => c.severity === 'warning') ? 'warning' : 'error';
}

const failingChecks = <T extends Judged>(checks: readonly T[]) => checks.filter((c) => c.pass === false);

export function drivetrainStatus(report: Pick<DrivetrainReport, 'checks' | 'requiresTwoChains'>): DrivetrainStatus {
  return statusOf(failingChecks(report.checks), report.requiresTwoChains);
}

export function checkVerdict(check: Judged): CheckVerdict {
  if (check.pass === null) return 'N/A';
  const status = statusOf(failingChecks([check]), false);
  return status === 'pass' ? 'Pass' : status === 'warning' ? 'Warn' : 'Fail';
}

export function statusTooltip(report: Pick<DrivetrainReport, 'checks' | 'requiresTwoChains'>): string {
  const status = drivetrainStatus(report);
  if (status === 'error') return `${TOOLTIP_HEAD}a manufacturer check failed`;
  if (status === 'warning') {
    const parts = failingChecks(report.checks).map((c) => `${CHECK_TABLE[c.id].label} failed`);
    if (report.requiresTwoChains) parts.push(TWO_CHAINS_NOTE);
    return TOOLTIP_HEAD + parts.join('; ');
  }
  return report.checks.some((c) => c.pass === null) ? `${TOOLTIP_HEAD}all passed or N/A` : `${TOOLTIP_HEAD}all passed`;
}

/** A number with its unit: whole numbers as they are, others to one decimal; "-" when there is none. */
export function amountText(value: number | null, unit: string): string {
  if (value === null || !Number.isFinite(value)) return '-';
  const shown = Number.isInteger(value) ? String(value) : value.toFixed(1);
  if (!unit) return shown;
  return unit === 'T' ? `${shown}T` : `${shown} ${unit}`;
}

export function fitIssueText(issue: FitIssue): string {
  const place = issue.at === 'travel' ? `${Math.round(issue.travelMm)}mm travel` : FIT_PLACE_TEXT[issue.at];
  return `${FIT_STATE_TEXT[issue.state]}, gear ${issue.gear} at ${place}`;
}

/** The dialog's value column for one check of the report. */
export function checkValueText(check: DrivetrainCheck, report: Pick<DrivetrainReport, 'fitIssue'>): string {
  if (check.id === 'chart') return check.pass === null ? '-' : check.pass ? 'Inside chart' : 'Outside chart';
  if (check.id === 'derailleurFit') {
    if (report.fitIssue) return fitIssueText(report.fitIssue);
    return check.pass === true ? 'Chain fits' : '-';
  }
  const unit = CHECK_TABLE[check.id].unit;
  const value = amountText(check.value, unit);
  return check.comparison ? `${value}, ${COMPARISON_TEXT[check.comparison]} ${amountText(check.limit, unit)}` : value;
}

export interface CheckRow {
  id: CheckId;
  label: string;
  value: string;
  source: string;
  verdict: CheckVerdict;
}

export function checkRows(report: DrivetrainReport): CheckRow[] {
  return report.checks.map((check) => ({
    id: check.id,
    label: CHECK_TABLE[check.id].label,
    value: checkValueText(check, report),
    source: check.source,
    verdict: checkVerdict(check),
  }));
}
