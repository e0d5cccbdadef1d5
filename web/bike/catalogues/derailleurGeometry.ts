// How the estimated cage pivot paths and b-tension gaps of the derailleur
// presets are derived. data/derailleurs.json holds the expanded results (so
// every reader of the data, the solver's own tests included, sees the same
// numbers); the catalogue tests check that the two agree.
import { pitchRadius } from '../numeric/geometry';
import type { CagePivot } from './derailleurs';

/** Pivots on the line from the largest cog's pivot to the smallest cog's, one per cog (largest first). */
export function lineCagePath(
  largest: readonly [number, number],
  smallest: readonly [number, number],
  cogs: readonly number[],
): CagePivot[] {
  const n = cogs.length;
  const span = Math.max(n - 1, 1);
  return cogs.map((teeth, i) => ({
    teeth,
    pivot: [
      largest[0] + ((smallest[0] - largest[0]) * i) / span,
      largest[1] + ((smallest[1] - largest[1]) * i) / span,
    ],
  }));
}

/** Reference point of the Shimano 12-speed pivot distances. */
export const SHIMANO12_REFERENCE: [number, number] = [-8, -Math.sqrt(836)];

/** Measured distance of the cage pivot from the reference point, gears 1 to 12, mm. */
export const SHIMANO12_PIVOT_DISTANCES = [90, 91, 91.5, 91.5, 91.5, 92, 92, 91, 90, 88, 87, 85];

/**
 * The Shimano 12-speed path: the line path from [39.1, −106] to [50.3, −116.1],
 * each pivot then moved along its direction from the reference point to the
 * measured distance of its gear.
 */
export function shimano12CagePath(cogs: readonly number[]): CagePivot[] {
  const [rx, ry] = SHIMANO12_REFERENCE;
  return lineCagePath([39.1, -106], [50.3, -116.1], cogs).map((entry, i) => {
    const d = SHIMANO12_PIVOT_DISTANCES[i];
    if (d === undefined) throw new Error(`No measured pivot distance for gear ${i + 1}`);
    const dx = entry.pivot[0] - rx;
    const dy = entry.pivot[1] - ry;
    const n = Math.hypot(dx, dy);
    return { teeth: entry.teeth, pivot: [rx + (dx / n) * d, ry + (dy / n) * d] };
  });
}

/** Shimano b-tension gap: 45 mm less the pitch radius of the 13-tooth pulley (about 18.466 mm). */
export function shimanoBTensionGap(): number {
  return 45 - pitchRadius(13);
}

/** Tooth-tip radius of a sprocket of n teeth, mm. */
export function tipRadius(teeth: number): number {
  return (12.7 * (0.6 + 1 / Math.tan(Math.PI / teeth))) / 2;
}

/** B-tension gap from a tip-to-tip gap between the upper pulley and a cog (about 20.384 mm for 14, 12, 25). */
export function tipGapBTension(tipGap: number, pulleyTeeth: number, cogTeeth: number): number {
  return (
    tipGap + (tipRadius(pulleyTeeth) - pitchRadius(pulleyTeeth)) + (tipRadius(cogTeeth) - pitchRadius(cogTeeth))
  );
}
