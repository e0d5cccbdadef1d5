// Linkage, shock and flip-chip settings, and the stored flip-chip solution.
import { z } from 'zod';
import { chipGeometrySchema } from './geometry';
import { drivetrainInfoSchema } from './drivetrain';
import {
  clampedNumber,
  clampedText,
  codeNumber,
  flag,
  limitedText,
  limitedTextDescription,
  pointList,
} from './fields';
import { POINT_LIST_TEXT, defaultPoints } from './points';

const ATTACHMENT_CODES =
  '0 frame, 1 to 5 link 1 to link 5; links 2 and 3 need a four bar or six bar, links 4 and 5 a six bar. A code outside the linkage class, or link 3 on a slider bike (sliderRef 1 or 2), runs as the frame';

function attachmentText(name: string, extra?: string): string {
  return `What ${name} is attached to: ${ATTACHMENT_CODES}.${extra ? ` ${extra}` : ''}`;
}

const attachment = (def: number, name: string, extra?: string) =>
  codeNumber(0, 5).default(def).describe(attachmentText(name, extra));

const SIX_BAR_EXTRA = 'The solver runs codes 4 and 5 as the frame, and the app offers 0 to 3, only on a six bar.';

const OFFSETS_TAIL = "a slider bike ignores the point 6 and 7 offsets the app hides.";

/** Field readers of `ChipConfig`, each usable on its own. */
export const chipConfigFields = {
  name: limitedText(255)
    .default('Chip 0')
    .describe(limitedTextDescription("The chip's name; chip 0 is always named Default.", 255)),
  primary: pointList()
    .default(defaultPoints)
    .describe(
      `Each point's [x, y] offset in mm on its primary link, from its base position in the frame coordinate system at full extension, in point order: ${POINT_LIST_TEXT}. The solver reads points 0 to 13, plus 16 when usesLowerIdler is 1; ${OFFSETS_TAIL}`,
    ),
  secondary: pointList()
    .default(defaultPoints)
    .describe(
      `Each point's [x, y] offset in mm on its secondary link, from its base position in the frame coordinate system at full extension, in point order: ${POINT_LIST_TEXT}. The solver reads points 4 to 10, 12 and 13; ${OFFSETS_TAIL}`,
    ),
  rearWheel: z
    .number()
    .transform((v) => (v === 0 ? 0 : Math.min(5000, Math.max(50, v))))
    .default(0)
    .describe(
      "Rear tire override: 0 keeps the bike's own tire; any other value is a tire diameter in mm from 50 to 5000, clamped into that range.",
    ),
  frontWheel: z
    .number()
    .transform((v) => (v === 0 ? 0 : Math.min(5000, Math.max(50, v))))
    .default(0)
    .describe(
      "Front tire override: 0 keeps the bike's own tire; any other value is a tire diameter in mm from 50 to 5000, clamped into that range.",
    ),
  stemLength: clampedNumber(-500, 500, { integer: true })
    .default(0)
    .describe(clampedText('Added to the stem length, in whole mm.', -500, 500, 'mm')),
  stemSpacers: clampedNumber(-500, 500, { integer: true })
    .default(0)
    .describe(clampedText('Added to the stem spacer stack, in whole mm.', -500, 500, 'mm')),
  barHeight: clampedNumber(-500, 500, { integer: true })
    .default(0)
    .describe(clampedText('Added to the bar rise, in whole mm.', -500, 500, 'mm')),
  lowerHeadset: clampedNumber(-200, 200)
    .default(0)
    .describe(clampedText('Added to the lower headset stack.', -200, 200, 'mm')),
  hta: clampedNumber(-20, 20).default(0).describe(clampedText('Added to the head tube angle.', -20, 20, 'deg')),
  reach: clampedNumber(-200, 200).default(0).describe(clampedText('Added to the reach.', -200, 200, 'mm')),
  forkLength: clampedNumber(-200, 200)
    .default(0)
    .describe(clampedText('Added to the fork length.', -200, 200, 'mm')),
  offset: clampedNumber(-200, 200).default(0).describe(clampedText('Added to the fork offset.', -200, 200, 'mm')),
  shockLength: clampedNumber(-980, 980)
    .default(0)
    .describe(
      clampedText(
        'Added to the total shock length (shockLength plus shockExtLength); the linkage moves to fit it.',
        -980,
        980,
        'mm',
      ),
    ),
  shockStroke: clampedNumber(-150, 150)
    .default(0)
    .describe(
      clampedText(
        'Added to the shock stroke the linkage is solved to; it moves no geometry or points.',
        -150,
        150,
        'mm',
      ),
    ),
};

export const chipConfigSchema = z.object(chipConfigFields);
export type ChipConfig = z.output<typeof chipConfigSchema>;

/** A chip with every default, named as given. */
export function defaultChipConfig(name = 'Default'): ChipConfig {
  return { ...chipConfigSchema.parse({}), name };
}

const chipIssueSchema = z.discriminatedUnion('kind', [
  z.object({ kind: z.literal('closureFailed') }),
  z.object({ kind: z.literal('followerSeparated') }),
  z.object({ kind: z.literal('brakeArmSeparated') }),
  z.object({ kind: z.literal('shockTargetUnreachable'), targetLength: z.number(), reachedLength: z.number() }),
  z.object({ kind: z.literal('unknown') }),
  z.object({
    kind: z.literal('invalidAttachment'),
    code: z.number(),
    attachment: z.enum(['bbAttachedTo', 'wheelAttachedTo']),
  }),
]);
export type ChipIssue = z.output<typeof chipIssueSchema>;

/** The solver's flip-chip solution as stored on the bike; empty reads as a failed solution. */
export const chipSolutionSchema = z.object({
  error: z.boolean().default(true),
  issue: chipIssueSchema.optional(),
  geometry: chipGeometrySchema.prefault({}),
  points: pointList().default(defaultPoints),
  solvePoints: pointList().default(defaultPoints),
  shockStroke: z.number().default(55),
  drivetrainInfo: drivetrainInfoSchema.prefault({}),
});
export type ChipSolution = z.output<typeof chipSolutionSchema>;

/** Field readers of `SolverInfo`, each usable on its own. */
export const solverInfoFields = {
  resolution: z
    .number()
    .default(1)
    .describe('Ignored by the app: every solve the app or the optimizer runs sets its own resolution.'),
  bumpHeight: clampedNumber(0, 2000)
    .default(75)
    .describe(clampedText('Height of the square edge for the square-edge leverage.', 0, 2000, 'mm')),
  linkageType: codeNumber(0, 2).default(1).describe('The linkage class: 0 single pivot, 1 four bar, 2 six bar.'),
  bbAttachedTo: attachment(0, 'the BB (point 0)', 'Link 3 on a slider bike is refused.'),
  wheelAttachedTo: codeNumber(1, 5)
    .default(2)
    .describe(
      'What the rear wheel (point 1) is attached to: 1 to 5 link 1 to link 5, never the frame; links 2 and 3 need a four bar or six bar, links 4 and 5 a six bar, and link 3 on a slider bike is refused.',
    ),
  shock1AttachedTo: attachment(0, 'shock end 1 (point 2)'),
  shock2AttachedTo: attachment(3, 'shock end 2 (point 3)'),
  link4AttachedTo: attachment(0, "link 4's start (point 8)", SIX_BAR_EXTRA),
  link5AttachedTo: attachment(0, "link 5's end (point 10)", SIX_BAR_EXTRA),
  brakeAttachedTo: attachment(0, 'the brake arm (point 13)', 'The app shows it only when usesBrakeArm is 1.'),
  idlerAttachedTo: attachment(0, 'the idler (point 11)', 'The app shows it only when usesIdler is 1.'),
  lowerIdlerAttachedTo: attachment(
    0,
    'the lower idler (point 16)',
    'The app shows it only when usesLowerIdler is 1.',
  ),
  DAQ1AttachedTo: attachment(0, 'DAQ sensor end 1 (point 14)', 'The app has no input for it.'),
  DAQ2AttachedTo: attachment(0, 'DAQ sensor end 2 (point 15)', 'The app shows it only when usesDAQ is 1.'),
  usesIdler: flag().default(0).describe('1 when the chain runs over the idler at point 11.'),
  usesLowerIdler: flag().default(0).describe('1 when a guide pulley at point 16 sits on the lower chain run.'),
  usesBrakeArm: flag().default(0).describe('1 when the brake force goes through the brake arm at points 12 and 13.'),
  usesPullShock: flag()
    .default(0)
    .describe('1 for a pull shock, which flips the sign of the shock displacement; 0 for a push shock.'),
  usesDAQ: flag().default(0).describe('1 when the bike carries a DAQ sensor at points 14 and 15.'),
  shockLength: clampedNumber(20, 1000)
    .default(185)
    .describe(clampedText('Shock length, eye to eye.', 20, 1000, 'mm')),
  shockExtLength: clampedNumber(-2000, 2000)
    .default(0)
    .describe(
      clampedText(
        'Shock extension: the distance between the shock points less shockLength, computed from the points unless shockLengthFixed is 1.',
        -2000,
        2000,
        'mm',
      ),
    ),
  shockLengthFixed: flag()
    .default(0)
    .describe(
      '1 keeps the shock points shockLength plus shockExtLength apart while one is dragged; 0 computes shockExtLength from the points.',
    ),
  shockPinnedEnd: z
    .enum(['auto', 'start', 'end'])
    .default('auto')
    .describe(
      'The shock eye held in place while a fixed-length shock is dragged: start is point 2, end is point 3, and auto picks the eye attached to the frame, else the start.',
    ),
  shockStroke: clampedNumber(0, 150).default(55).describe(clampedText('Shock stroke.', 0, 150, 'mm')),
  forkTravel: clampedNumber(0, 2000).default(160).describe(clampedText('Fork travel.', 0, 2000, 'mm')),
  daqLength: clampedNumber(0, 500).default(265).describe(clampedText('DAQ sensor length.', 0, 500, 'mm')),
  daqStroke: clampedNumber(0, 200).default(75).describe(clampedText('DAQ sensor stroke.', 0, 200, 'mm')),
  sliderRef: codeNumber(0, 2)
    .default(0)
    .describe(
      'The slider element, as the app labels it: 0 none, 1 link 3, 2 frame. To the solver, 1 is a rotating slider (a slot in link 2 rides the frame pin at point 7) and 2 a frame slider (point 6 slides on a frame rail through point 7).',
    ),
  shockFlip: z
    .boolean()
    .default(false)
    .describe('Flip Shock Model: swaps which shock point the drawn shock body sits on.'),
  shockMirror: z.boolean().default(false).describe('Mirror Shock Model: draws the shock model mirrored.'),
  selectedChip: z
    .number()
    .transform((v) => Math.max(0, Math.round(v)))
    .default(0)
    .describe(
      'Index of the active chip configuration, 0 for the default chip; rounded, at least 0. A bike reads an index past its chips as the last chip.',
    ),
  // An empty list has no chip to select; it reads as the default one-chip list.
  chipConfigs: z
    .array(chipConfigSchema)
    .transform((list) => (list.length === 0 ? [defaultChipConfig()] : list))
    .default(() => [defaultChipConfig()])
    .describe('Flip chip configurations; chip 0 is the bike as drawn, always named Default.'),
  chipSolution: chipSolutionSchema.prefault({}).describe('Solver output for the selected chip, not an input.'),
};

export const solverInfoSchema = z
  .object(solverInfoFields)
  .transform((s) => {
    const chipConfigs = s.chipConfigs.map((c, i) => (i === 0 ? { ...c, name: 'Default' } : c));
    return { ...s, chipConfigs, selectedChip: Math.min(s.selectedChip, chipConfigs.length - 1) };
  })
  .describe('Linkage layout, shock and flip chip settings for the solver.');

export type SolverInfo = z.output<typeof solverInfoSchema>;

/** The shock eye held in place while a fixed-length shock is dragged (point 2 or 3). */
export function pinnedShockEye(s: Pick<SolverInfo, 'shockPinnedEnd' | 'shock1AttachedTo' | 'shock2AttachedTo'>): 2 | 3 {
  if (s.shockPinnedEnd === 'start') return 2;
  if (s.shockPinnedEnd === 'end') return 3;
  if (s.shock1AttachedTo === 0) return 2;
  if (s.shock2AttachedTo === 0) return 3;
  return 2;
}
