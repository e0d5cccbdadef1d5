// The slider of a slider linkage: tube, block, the notch plate's pocket and
// collar, and the wireframe bushing, built once in the static pose.
import type { TravelSweep } from '@/bike/solver';
import {
  bossRadius,
  notchPlate,
  shapePath,
  sliderBlock,
  sliderBushing,
  sliderGeometry,
  sliderTube,
  stanchionFit,
  type Bushing,
  type NotchPlate,
  type Pivot,
  type Shape,
  type SliderGeometry,
  type StanchionFit,
  type Vec,
} from '../shapes';

/** A sweep with no states: slider stations from the static pose alone. */
export const EMPTY_SWEEP: TravelSweep = {
  shockLengths: [],
  points: [],
  transforms: [],
  instantCenters: [],
  shockStroke: 0,
  shockDir: 1,
  error: false,
  termination: 'full',
};

export interface SliderOutline {
  tubePathData: string;
  block: { pathData: string; sealPathData: string } | null;
  notch: { pocketPathData: string; collarPathData: string; collarSealPathData: string } | null;
}

export interface SliderParts {
  geometry: SliderGeometry;
  fit: StanchionFit | null;
  /** Link 2's plate of a `sliderRef` 1 slider. */
  notch: NotchPlate | null;
  tube: Shape;
  outline: SliderOutline;
  /** Wireframe: the bushing lines and the station the tube is drawn to. */
  bushing: Bushing;
}

export interface SliderInput {
  sliderRef: number;
  /** Static positions of the 20 points. */
  points: readonly Vec[];
  sweep: TravelSweep | null;
  /** Pivot records of points 6 and 7. */
  blockPivot: Pivot;
  pinPivot: Pivot;
  /** Link 2's deduplicated pivots, its wireframe hull, and the bottom bracket when link 2 carries it. */
  link2Pivots: readonly Pivot[];
  link2Hull: readonly Vec[];
  link2Bb: Pivot | null;
}

/** The slider's parts, or null for a bike without a usable slider. */
export function sliderParts(input: SliderInput): SliderParts | null {
  const geometry = sliderGeometry(input.sliderRef, input.points, input.sweep ?? EMPTY_SWEEP);
  if (!geometry) return null;
  if (geometry.sliderRef === 1) {
    const fit = stanchionFit(geometry, input.link2Pivots);
    const notch = fit ? notchPlate(geometry, fit, input.link2Pivots, input.link2Bb ?? undefined) : null;
    const length = fit?.length ?? geometry.tubeSpan[1];
    const tube = sliderTube(geometry, { end: length, bossRadius: bossRadius(input.pinPivot) });
    return {
      geometry,
      fit,
      notch,
      tube,
      outline: {
        tubePathData: shapePath(tube),
        block: null,
        notch: notch
          ? { pocketPathData: shapePath(notch.pocket), collarPathData: shapePath(notch.collar), collarSealPathData: shapePath(notch.collarSeal) }
          : null,
      },
      bushing: sliderBushing(geometry, input.link2Hull, length),
    };
  }
  const tube = sliderTube(geometry, { bossRadius: bossRadius(input.pinPivot) });
  const { block, seals } = sliderBlock(geometry, { bossRadius: bossRadius(input.blockPivot) });
  return {
    geometry,
    fit: null,
    notch: null,
    tube,
    outline: { tubePathData: shapePath(tube), block: { pathData: shapePath(block), sealPathData: shapePath(seals) }, notch: null },
    bushing: { lines: [], tubeEnd: geometry.tubeSpan[1] },
  };
}

/** Where the wireframe tube ends: the pin plus the bushing's tube end along the slider. */
export function wireframeTubeEnd(parts: SliderParts): Vec {
  const { pin, direction } = parts.geometry;
  return [pin[0] + direction[0] * parts.bushing.tubeEnd, pin[1] + direction[1] * parts.bushing.tubeEnd];
}
