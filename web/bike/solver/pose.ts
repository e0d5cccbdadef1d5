// The drivetrain pose record as the page reads it from the engine.
import { z } from 'zod';

/** Engine numbers: null stands for a non-finite value. */
const num = z
  .number()
  .nullable()
  .transform((v) => v ?? Number.NaN);
const xy = z.tuple([num, num]);
const circle = z.object({ centre: xy, radius: num });

export const drivetrainPoseSchema = z.object({
  gear: z.number().int(),
  cogTeeth: num,
  chainState: z.enum(['ok', 'bottomedOut', 'slack', 'pulleyOnCog', 'unbuildable']),
  chainStretchMm: num,
  clearanceIssue: z.literal('lowerGuideTooClose').nullable(),
  ring: circle,
  selectedCog: circle,
  cassette: z.array(circle),
  idler: circle.nullable(),
  lowerIdler: circle.nullable(),
  chainPath: z.array(xy),
  derailleur: z.object({
    mount: xy,
    cagePivot: xy,
    upperPulley: circle,
    lowerPulley: circle,
    cageAngleDeg: num,
    pastStop: z.enum(['wound', 'liftOff']).nullable(),
  }),
});
export type DrivetrainPose = z.output<typeof drivetrainPoseSchema>;

export const poseAnswerSchema = z.object({ pose: drivetrainPoseSchema.nullable() });
