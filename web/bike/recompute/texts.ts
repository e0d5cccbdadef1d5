// The messages shown for a refused solve and a failed flip-chip solution.
import type { ChipIssue } from '../schema/solverInfo';

export const InvalidParamText: Readonly<Record<string, string>> = {
  chainringSize: 'Chainring size must be above 0',
  tireDiameter: 'Rear tire diameter must be above 0',
  tireDiameter_front: 'Front tire diameter must be above 0',
  cassetteSize: 'The cassette needs at least one cog, each above 0',
  idlerSize: 'Idler size must be above 0',
  lowerIdlerSize: 'Lower idler size must be above 0',
  linkLength: 'A link is shorter than 1 mm',
  wheelAttachedTo: 'Wheel mounts to a link the linkage does not have',
  bbAttachedTo: 'BB mounts to a link the linkage does not have',
};

export const GENERIC_PARAM_TEXT = 'Invalid bike parameters';

/** The message of one refused field. */
export function invalidParamText(field: string): string {
  return Object.prototype.hasOwnProperty.call(InvalidParamText, field) ? InvalidParamText[field]! : GENERIC_PARAM_TEXT;
}

/** The distinct messages of the refused fields, in order, joined with "; ". */
export function invalidParamsText(fields: readonly string[]): string {
  if (fields.length === 0) return GENERIC_PARAM_TEXT;
  return [...new Set(fields.map(invalidParamText))].join('; ');
}

export const GENERIC_CHIP_TEXT = 'Invalid Chip Configuration';

/** The message of a failed flip-chip solution's issue. */
export function chipIssueText(issue: ChipIssue | null | undefined): string {
  switch (issue?.kind) {
    case 'closureFailed':
      return 'Linkage cannot assemble — link lengths do not close';
    case 'followerSeparated':
      return 'Six-bar links cannot reach — link 4/5 separate';
    case 'brakeArmSeparated':
      return 'Brake arm cannot reach its mount';
    case 'shockTargetUnreachable':
      return `Linkage locks at ${issue.reachedLength.toFixed(1)} mm — cannot reach the ${issue.targetLength.toFixed(1)} mm shock length`;
    case 'invalidAttachment':
      return invalidParamText(issue.attachment);
    default:
      return GENERIC_CHIP_TEXT;
  }
}
