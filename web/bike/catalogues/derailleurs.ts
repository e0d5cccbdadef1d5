// Rear derailleur presets: the record the solver poses and checks, and the
// catalogue rows the page offers.
import data from './data/derailleurs.json';
import { cassettePreset } from './cassettes';

export type DerailleurFamily = 'shimano-12' | 'sram-eagle' | 'sram-gx-dh' | 'sram-ttype' | 'sram-ttype-dh';
export type DerailleurMountKind = 'hanger' | 'fullMount';

export interface CagePivot {
  teeth: number;
  pivot: [number, number];
}

export interface DerailleurGeometry {
  upperPulleyTeeth: number;
  lowerPulleyTeeth: number;
  /** Cage pivot position for each cog, largest cog first. */
  cagePivotPath: CagePivot[];
  upperPulleyOffset: [number, number];
  lowerPulleyOffset: [number, number];
  woundCageAngleDeg: number;
  geometrySource: 'measured' | 'estimated';
  bTensionGapMm?: number;
  idlerAngleTurnExtra?: number;
}

/** What the solver receives for a bike's derailleur. */
export interface DerailleurSetup {
  presetId: string;
  family: DerailleurFamily;
  ratedMaxCog: number;
  toleratedMaxCog?: number;
  ratedCapacity: number | null;
  geometry: DerailleurGeometry;
}

export interface DerailleurPreset extends DerailleurSetup {
  label: string;
  shortLabel: string;
  pickable: boolean;
}

export const DERAILLEUR_PRESETS: readonly DerailleurPreset[] = data.presets as DerailleurPreset[];
export const DEFAULT_DERAILLEUR: string = data.defaultPreset;

export function derailleurPreset(id: string | null | undefined): DerailleurPreset | undefined {
  if (typeof id !== 'string') return undefined;
  return DERAILLEUR_PRESETS.find((p) => p.presetId === id);
}

export function isDerailleurPresetId(id: unknown): id is string {
  return typeof id === 'string' && DERAILLEUR_PRESETS.some((p) => p.presetId === id);
}

/** How a derailleur family mounts: on a hanger or as a full mount. */
export function derailleurMountKind(family: DerailleurFamily): DerailleurMountKind {
  return (data.mountKinds as Record<DerailleurFamily, DerailleurMountKind>)[family];
}

function clonePath(path: readonly CagePivot[]): CagePivot[] {
  return path.map((p) => ({ teeth: p.teeth, pivot: [p.pivot[0], p.pivot[1]] }));
}

/**
 * The `DerailleurSetup` of a drivetrain: its `derailleur` preset, or the
 * default preset when that is null or not in the catalogue.
 */
export function derailleurSetupOf(drivetrain: { derailleur?: string | null } | null | undefined): DerailleurSetup {
  const preset = derailleurPreset(drivetrain?.derailleur) ?? derailleurPreset(DEFAULT_DERAILLEUR)!;
  const g = preset.geometry;
  const geometry: DerailleurGeometry = {
    upperPulleyTeeth: g.upperPulleyTeeth,
    lowerPulleyTeeth: g.lowerPulleyTeeth,
    cagePivotPath: clonePath(g.cagePivotPath),
    upperPulleyOffset: [g.upperPulleyOffset[0], g.upperPulleyOffset[1]],
    lowerPulleyOffset: [g.lowerPulleyOffset[0], g.lowerPulleyOffset[1]],
    woundCageAngleDeg: g.woundCageAngleDeg,
    geometrySource: g.geometrySource,
  };
  if (g.bTensionGapMm !== undefined) geometry.bTensionGapMm = g.bTensionGapMm;
  if (g.idlerAngleTurnExtra !== undefined) geometry.idlerAngleTurnExtra = g.idlerAngleTurnExtra;
  const setup: DerailleurSetup = {
    presetId: preset.presetId,
    family: preset.family,
    ratedMaxCog: preset.ratedMaxCog,
    ratedCapacity: preset.ratedCapacity,
    geometry,
  };
  if (preset.toleratedMaxCog !== undefined) setup.toleratedMaxCog = preset.toleratedMaxCog;
  return setup;
}

/** The derailleurs offered for a bike: the pickable presets plus the bike's current preset. */
export function offeredDerailleurs(current: string | null | undefined): DerailleurPreset[] {
  return DERAILLEUR_PRESETS.filter((p) => p.pickable || p.presetId === current);
}

const BY_LARGEST_COG: Record<number, [string, string]> = {
  51: ['shimano-m8100-sgs', 'shimano-10-51'],
  45: ['shimano-m8100-gs', 'shimano-10-45'],
  50: ['sram-eagle', 'sram-eagle-10-50'],
  52: ['sram-ttype', 'sram-ttype-10-52'],
};

/**
 * The derailleur a cassette implies, chosen by its largest cog, for bikes that
 * name none. A cassette of that single cog becomes the preset's full cassette.
 */
export function derailleurForCassette(cogs: readonly number[]): { derailleur: string; cassette: number[] } {
  if (cogs.length === 0) throw new Error('A cassette has at least one cog');
  const largest = cogs.reduce((a, b) => Math.max(a, b));  // no spread: long lists stay safe
  const match = BY_LARGEST_COG[largest];
  if (!match) return { derailleur: DEFAULT_DERAILLEUR, cassette: [...cogs] };
  const [derailleur, cassetteId] = match;
  const cassette = cogs.length === 1 ? [...cassettePreset(cassetteId)!.cogs] : [...cogs];
  return { derailleur, cassette };
}
