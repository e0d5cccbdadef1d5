// The user's settings, kept in the user document's x_settings: screen style,
// units, plot settings, the info panel's items and a few switches. Every
// missing field takes its default; a value outside its type makes the record
// invalid, except a drag snap, which reads as 0.1 mm.
import { z } from 'zod';
import { flagField } from '@/shared';

const choice = <T extends number>(...values: T[]) =>
  z.union(values.map((v) => z.literal(v)) as unknown as [z.ZodLiteral<T>, z.ZodLiteral<T>, ...z.ZodLiteral<T>[]]);

export const DRAG_SNAP_MM = [0, 0.1, 0.5, 1] as const;

export const plotSettingsSchema = z.object({
  coordinateSystem: choice(0, 1, 2).default(2),
  staticMode: z.boolean().default(false),
  showInstantCenter: z.boolean().default(true),
  showPointForces: z.boolean().default(false),
  showPointPaths: z.boolean().default(false),
  wireframe: z.boolean().default(false),
  colorMode: z.boolean().default(false),
  showDrivetrainParts: z.boolean().default(true),
  showCrank: z.boolean().default(true),
  crankFollowsKickback: z.boolean().default(true),
  showSeatpost: z.boolean().default(true),
  showRotors: z.boolean().default(true),
  showAllCharts: z.boolean().default(false),
  antisquatDisplay: choice(0, 1).default(0),
  invertZoom: z.boolean().default(false),
  dragSnap: z
    .unknown()
    .optional()
    .transform((v) => ((DRAG_SNAP_MM as readonly unknown[]).includes(v) ? (v as number) : 0.1)),
  moveToGrid: z.boolean().default(true),
  // The metrics panel over the canvas: open or collapsed, and the side it floats on (0 left, 1 right).
  metricsOpen: z.boolean().default(true).catch(true),
  metricsSide: choice(0, 1).default(0).catch(0),
});
export type PlotSettings = z.output<typeof plotSettingsSchema>;

/** The info panel's items in order: key, label, group, shown by default. */
export const INFO_PANEL_ITEMS = [
  ['wheelTravel', 'Wheel Travel', 'Travel', true],
  ['shockTravel', 'Shock Travel', 'Travel', true],
  ['daqTravel', 'DAQ Travel', 'Travel', true],
  ['leverageStart', 'Leverage Start', 'Leverage', true],
  ['leveragePos', 'Leverage Active', 'Leverage', true],
  ['leverageEnd', 'Leverage End', 'Leverage', true],
  ['asStart', 'Antisquat Start', 'Antisquat', true],
  ['asSag', 'Antisquat Sag', 'Antisquat', true],
  ['asPos', 'Antisquat Active', 'Antisquat', true],
  ['asEnd', 'Antisquat End', 'Antisquat', true],
  ['arStart', 'Antirise Start', 'Antirise', true],
  ['arSag', 'Antirise Sag', 'Antirise', true],
  ['arPos', 'Antirise Active', 'Antirise', true],
  ['arEnd', 'Antirise End', 'Antirise', true],
  ['chainGrowthPos', 'Chain Growth Active', 'Chain / Pedal', false],
  ['chainGrowthEnd', 'Chain Growth Total', 'Chain / Pedal', true],
  ['pedalKickbackPos', 'Pedal Kick. Active', 'Chain / Pedal', false],
  ['pedalKickbackEnd', 'Pedal Kick. End', 'Chain / Pedal', true],
  ['progression', 'Progression', 'Other', true],
  ['energy', 'Energy Absorbed', 'Other', false],
  ['axlePathPos', 'Axle Path Active', 'Axle Path', false],
  ['axlePathMax', 'Axle Path Max', 'Axle Path', true],
  ['axlePathEnd', 'Axle Path End', 'Axle Path', false],
  ['wheelForceStart', 'Wheel Force Start', 'Wheel Force', false],
  ['wheelForcePos', 'Wheel Force Active', 'Wheel Force', false],
  ['wheelForceEnd', 'Wheel Force End', 'Wheel Force', false],
  ['wheelRateStart', 'Wheel Rate Start', 'Wheel Rate', false],
  ['wheelRatePos', 'Wheel Rate Active', 'Wheel Rate', false],
  ['wheelRateEnd', 'Wheel Rate End', 'Wheel Rate', false],
] as const;
export type InfoPanelKey = (typeof INFO_PANEL_ITEMS)[number][0];

const infoPanelSchema = z.object(
  Object.fromEntries(INFO_PANEL_ITEMS.map(([key, , , shown]) => [key, z.boolean().default(shown)])) as Record<
    InfoPanelKey,
    z.ZodDefault<z.ZodBoolean>
  >,
);

export const userSettingsSchema = z.object({
  screenStyle: choice(0, 1, 2).default(1),
  unitSettings: z
    .object({ springRate: flagField.default(0), pressure: flagField.default(0), height: flagField.default(0), weight: flagField.default(0) })
    .prefault({}),
  plotSettings: plotSettingsSchema.prefault({}),
  preferredCadSync: flagField.default(0),
  infoPanel: infoPanelSchema.prefault({}),
  leverageType: flagField.default(0),
  blockExternal: flagField.default(0),
  singleKeyShortcuts: z.boolean().default(true),
  useDarkMode: z.boolean().optional(),
});
export type UserSettings = z.output<typeof userSettingsSchema>;

export function defaultUserSettings(): UserSettings {
  return userSettingsSchema.parse({});
}
