// Drivetrain settings of a bike.
import { z } from 'zod';
import { MAX_COGS, MAX_COG_TEETH, MIN_COG_TEETH, TOO_MANY_COGS_MESSAGE, defaultCassette } from '../catalogues/cassettes';
import { isDerailleurPresetId } from '../catalogues/derailleurs';
import { clampedNumber, clampedText, flag } from './fields';

const teeth = (stem: string, def: number) =>
  clampedNumber(MIN_COG_TEETH, MAX_COG_TEETH, { integer: true })
    .default(def)
    .describe(clampedText(stem, MIN_COG_TEETH, MAX_COG_TEETH, 'teeth'));

const tire = (stem: string) => clampedNumber(50, 5000).default(750).describe(clampedText(stem, 50, 5000, 'mm'));

/** Field readers of `DrivetrainInfo`, each usable on its own. */
export const drivetrainInfoFields = {
  chainringSize: teeth('Chainring size.', 32),
  idlerSize: teeth('Upper idler size, read when solverInfo.usesIdler is 1.', 14),
  lowerIdlerSize: teeth('Lower idler size, read when solverInfo.usesLowerIdler is 1; its centre is point 16.', 14),
  cassetteSize: z
    .array(clampedNumber(MIN_COG_TEETH, MAX_COG_TEETH, { integer: true }))
    .min(1)
    .max(MAX_COGS, TOO_MANY_COGS_MESSAGE)
    .transform((cogs) => [...cogs].sort((a, b) => b - a))
    .default(defaultCassette)
    .describe(
      `Every cog in teeth, sorted largest first so entry i is gear i + 1; each cog is 8 to 100 teeth, rounded and clamped; 1 to ${MAX_COGS} cogs.`,
    ),
  tireDiameter: tire('Rear tire diameter.'),
  tireDiameter_front: tire('Front tire diameter.'),
  chainLength: z.number().default(0).describe('Unused: neither the app nor the solver reads it.'),
  derailleur: z
    .string()
    .nullable()
    .transform((id) => (isDerailleurPresetId(id) ? id : null))
    .default(null)
    .describe(
      'Derailleur preset id (shimano-m8100-sgs, shimano-m8100-gs, shimano-m820, sram-eagle, sram-ttype, sram-ttype-dh, sram-gx-dh), or null for the default, shimano-m8100-sgs; an id not in the catalog reads as the default.',
    ),
  usesLowerGuide: flag().default(0).describe('Unused: neither the app nor the solver reads it.'),
  chainLocked: flag()
    .default(0)
    .describe(
      '1 when each size runs the chain saved in geometry.chainLinks and no solve changes it; 0 when every size runs the recommended chain.',
    ),
};

export const drivetrainInfoSchema = z
  .object(drivetrainInfoFields)
  .describe('Chainring, cassette, idler, derailleur and tire settings.');

export type DrivetrainInfo = z.output<typeof drivetrainInfoSchema>;
