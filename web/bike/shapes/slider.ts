// Slider linkages: where the tube and block sit through the travel, their
// shapes, the stanchion's fit in link 2's slot, the notch plate and the
// wireframe bushing.
//
// Stations are distances along c, the unit direction from point 7 to point 6
// in the static pose, measured from the pin (point 7).
import { LinkId, PointId } from '@/bike/schema';
import type { LinkTransform, TravelSweep } from '@/bike/solver';
import { CORNER_RADIUS, PIVOT_DIAMETER, PIVOT_SURROUND, SLIDER, SLIDER_DERIVED } from './constants';
import { difference, intersection, roundedUnion, thickLine, union } from './clip';
import { band, bore, disc, hullOfCircles, pivotHull } from './primitives';
import type { Pivot, RigidMotion, Shape, Vec } from './types';
import { along, cross, distance, dot, isFiniteVec, leftPerp, sub, undoMotion, unit } from './vector';

export type SliderRef = 1 | 2;

export interface SliderGeometry {
  sliderRef: SliderRef;
  /** c: unit direction from point 7 to point 6. */
  direction: Vec;
  /** Point 7, where the tube is pinned. */
  pin: Vec;
  /** Point 6 for `sliderRef` 1, point 7 for 2. */
  railMount: Vec;
  /** Point 6: the middle of the block in the static pose. */
  blockPoint: Vec;
  /** |7 − 6|. */
  naturalLength: number;
  /** `sliderRef` 1: 0, then the pin's station in the block's frame at every usable sweep state. */
  pinStations: number[];
  /** `sliderRef` 2: the block's station in the static pose, then at every usable sweep state. */
  blockStations: number[];
  /** The tube from and to these stations. */
  tubeSpan: [number, number];
  /** The tube carries a boss at the pin (it is not the rail mount). */
  hasBoss: boolean;
  /** The tube carries a mount band at the pin (it is the rail mount). */
  hasMountBand: boolean;
  /** The tube end that carries a cap: the one farther from the pin. */
  cap: 'start' | 'end' | null;
}

const TUBE_MARGIN_MM = 25;
const TUBE_MIN_REACH_MM = 10;

function linkMotion(set: readonly LinkTransform[] | undefined, link: number, about: Vec): RigidMotion {
  const t = set?.find((e) => e.link === link);
  if (!t || !Number.isFinite(t.rot) || !isFiniteVec(t.disp)) return { about, rot: 0, disp: [0, 0] };
  return { about, rot: t.rot, disp: t.disp };
}

/**
 * Where the tube and block of a slider sit through the sweep. `points` is
 * the static pose. None for a code other than 1 or 2, for non-finite points
 * 5, 6 or 7, or when points 6 and 7 are closer than 1 mm; sweep states with
 * non-finite values are passed over.
 */
export function sliderGeometry(sliderRef: number, points: readonly Vec[], sweep: TravelSweep): SliderGeometry | null {
  if (sliderRef !== 1 && sliderRef !== 2) return null;
  const p5 = points[PointId.L1_L2];
  const p6 = points[PointId.L2_L3];
  const p7 = points[PointId.L3_FR];
  if (!isFiniteVec(p5) || !isFiniteVec(p6) || !isFiniteVec(p7)) return null;
  const naturalLength = distance(p7, p6);
  if (naturalLength < SLIDER_DERIVED.MIN_SPAN) return null;
  const c = unit(p7, p6);
  const base = { direction: c, pin: p7, blockPoint: p6, naturalLength };
  if (sliderRef === 1) {
    // The block is link 2; the pin is fixed to the frame and slides in its slot.
    const pinStations = [0];
    sweep.points.forEach((state, k) => {
      const pin = state[PointId.L3_FR];
      if (!isFiniteVec(pin)) return;
      const inBlock = undoMotion(linkMotion(sweep.transforms[k], LinkId.L2, p5), pin);
      const s = dot(sub(inBlock, p7), c);
      if (Number.isFinite(s)) pinStations.push(s);
    });
    return {
      ...base,
      sliderRef,
      railMount: p6,
      pinStations,
      blockStations: [],
      tubeSpan: [0, naturalLength],
      hasBoss: true,
      hasMountBand: false,
      cap: null,
    };
  }
  // The tube is fixed to the frame at the pin; point 6 rides along it.
  const blockStations = [dot(sub(p6, p7), c)];
  for (const state of sweep.points) {
    const q6 = state[PointId.L2_L3];
    const q7 = state[PointId.L3_FR];
    if (!isFiniteVec(q6) || !isFiniteVec(q7)) continue;
    blockStations.push(dot(sub(q6, q7), c));
  }
  const lowest = Math.min(...blockStations);
  const highest = Math.max(...blockStations);
  const tubeSpan: [number, number] = [
    Math.min(-TUBE_MIN_REACH_MM, lowest - TUBE_MARGIN_MM),
    Math.max(TUBE_MIN_REACH_MM, highest + TUBE_MARGIN_MM),
  ];
  return {
    ...base,
    sliderRef,
    railMount: p7,
    pinStations: [],
    blockStations,
    tubeSpan,
    hasBoss: false,
    hasMountBand: true,
    cap: Math.abs(tubeSpan[1]) >= Math.abs(tubeSpan[0]) ? 'end' : 'start',
  };
}

/**
 * How the tube and the block have moved at a sweep state. `sliderRef` 1: the
 * block moves with link 2 about point 5 and the tube turns with link 2 about
 * the pin. `sliderRef` 2: the block moves with link 3 about point 7 and the
 * tube stays put. A state or link the sweep lacks does not move.
 */
export function sliderPlacement(
  geometry: SliderGeometry,
  points: readonly Vec[],
  sweep: TravelSweep,
  state: number,
): { tube: RigidMotion; block: RigidMotion } {
  const set = sweep.transforms[state];
  const pin = geometry.pin;
  if (geometry.sliderRef === 2) {
    return { tube: { about: pin, rot: 0, disp: [0, 0] }, block: linkMotion(set, LinkId.L3, pin) };
  }
  const p5 = points[PointId.L1_L2];
  const block = linkMotion(set, LinkId.L2, isFiniteVec(p5) ? p5 : pin);
  const moved = sweep.points[state]?.[PointId.L3_FR];
  const disp: Vec = isFiniteVec(moved) ? sub(moved, pin) : [0, 0];
  return { tube: { about: pin, rot: block.rot, disp }, block };
}

const TUBE_RADIUS_MM = SLIDER_DERIVED.TUBE_RADIUS;
const BAND_HALF_WIDTH_MM = SLIDER_DERIVED.TUBE_RADIUS + SLIDER.CAP_WALL;
const DEFAULT_BOSS_RADIUS_MM = PIVOT_DIAMETER / 2 + PIVOT_SURROUND;

/**
 * The tube in the static pose: a butt-ended bar between its ends with its
 * boss, mount band and cap, united and rounded. `end` replaces the far end's
 * station (the fitted stanchion length). Empty under the shortest span.
 */
export function sliderTube(geometry: SliderGeometry, options: { end?: number; bossRadius?: number } = {}): Shape {
  const { pin, direction: c } = geometry;
  const from = geometry.tubeSpan[0];
  const to = options.end ?? geometry.tubeSpan[1];
  if (!Number.isFinite(to) || !(to - from >= SLIDER_DERIVED.MIN_SPAN)) return [];
  const pieces: Shape[] = [thickLine([along(pin, c, from), along(pin, c, to)], TUBE_RADIUS_MM, 'butt')];
  if (geometry.hasBoss) pieces.push(disc(pin, options.bossRadius ?? DEFAULT_BOSS_RADIUS_MM));
  if (geometry.hasMountBand) {
    const half = SLIDER.MOUNT_LENGTH / 2;
    pieces.push(band(along(pin, c, -half), along(pin, c, half), BAND_HALF_WIDTH_MM));
  }
  if (geometry.cap) {
    const length = Math.min(SLIDER.CAP_LENGTH, to - from);
    const [outer, inner] = geometry.cap === 'end' ? [to, to - length] : [from, from + length];
    pieces.push(band(along(pin, c, outer), along(pin, c, inner), BAND_HALF_WIDTH_MM));
  }
  return roundedUnion(pieces, CORNER_RADIUS);
}

/** The block round point 6 with its boss, and its two end seals, each rounded. */
export function sliderBlock(geometry: SliderGeometry, options: { bossRadius?: number } = {}): { block: Shape; seals: Shape } {
  const { blockPoint: p, direction: c } = geometry;
  const half = SLIDER.BLOCK_LENGTH / 2;
  const w = SLIDER_DERIVED.BLOCK_HALF_WIDTH;
  const block = roundedUnion([band(along(p, c, -half), along(p, c, half), w), disc(p, options.bossRadius ?? DEFAULT_BOSS_RADIUS_MM)], CORNER_RADIUS);
  const inner = half - SLIDER.SEAL_LENGTH;
  const seals = roundedUnion(
    [band(along(p, c, -half), along(p, c, -inner), w), band(along(p, c, inner), along(p, c, half), w)],
    CORNER_RADIUS,
  );
  return { block, seals };
}

/** The pivot a notch end or the stanchion's natural end is drawn round. */
function notchPivot(point: Vec): Pivot {
  return { point, diameter: 2 * SLIDER_DERIVED.NOTCH_HALF_WIDTH, surround: SLIDER.NOTCH_WALL };
}

export interface StanchionFit {
  /** Where the stanchion leaves link 2's plate, and its station. */
  mouth: Vec;
  mouthStation: number;
  /** The stanchion's length from the pin. */
  length: number;
  /** The notch's shallowest and innermost points. */
  shallowTip: Vec;
  innerEnd: Vec;
  /** The lowest and highest pin stations. */
  lowest: number;
  highest: number;
}

function usableStations(stations: readonly number[]): { lowest: number; highest: number } {
  const lowest = Math.min(...stations);
  const highest = Math.max(...stations);
  if (stations.length === 0 || lowest > 0 || highest < 0) {
    throw new Error('A slider slot always carries the design station');
  }
  return { lowest, highest };
}

const MOUTH_LINE_OFFSET_MM = 15;
const MOUTH_LINE_HALF_WIDTH_MM = 4;

/**
 * How long the stanchion of a `sliderRef` 1 slider is and where its notch
 * runs. The mouth is the lowest station at which two lines beside the
 * stanchion (±15 mm, 4 mm half wide) meet the rounded hull of link 2's
 * pivots and a notch pivot at the natural length.
 */
export function stanchionFit(geometry: SliderGeometry, link2Pivots: readonly Pivot[]): StanchionFit | null {
  if (geometry.sliderRef !== 1) return null;
  const { pin, direction: c, naturalLength } = geometry;
  const { lowest, highest } = usableStations(geometry.pinStations);
  const plate = roundedUnion([pivotHull([...link2Pivots, notchPivot(along(pin, c, naturalLength))])], CORNER_RADIUS);
  if (plate.length === 0) return null;
  const n = leftPerp(c);
  const lines = [1, -1].map((side) => {
    const start = along(pin, n, side * MOUTH_LINE_OFFSET_MM);
    return band(start, along(start, c, naturalLength), MOUTH_LINE_HALF_WIDTH_MM);
  });
  const met = intersection(union(...lines), plate);
  if (met.length === 0) throw new Error('The stanchion never leaves the plate');
  let mouthStation = Infinity;
  for (const polygon of met) for (const v of polygon) mouthStation = Math.min(mouthStation, dot(sub(v, pin), c));
  mouthStation = Math.max(0, mouthStation);
  const reach = Math.max(...geometry.pinStations.map((s) => mouthStation + SLIDER.COLLAR_LENGTH - s + SLIDER.COLLAR_ENGAGEMENT));
  const length = Math.max(naturalLength, reach);
  return {
    mouth: along(pin, c, mouthStation),
    mouthStation,
    length,
    shallowTip: along(pin, c, lowest + length),
    innerEnd: along(pin, c, highest + length + SLIDER_DERIVED.OVERLAP),
    lowest,
    highest,
  };
}

/** Smallest t ≥ 0 at which the ray from p along d crosses the polygon's boundary. */
function rayHit(p: Vec, d: Vec, polygon: readonly Vec[]): number | null {
  let best: number | null = null;
  for (let i = 0; i < polygon.length; i++) {
    const a = polygon[i]!;
    const e = sub(polygon[(i + 1) % polygon.length]!, a);
    const denom = cross(d, e);
    if (denom === 0) continue;
    const ap = sub(a, p);
    const t = cross(ap, e) / denom;
    const s = cross(ap, d) / denom;
    if (t >= 0 && s >= 0 && s <= 1 && (best === null || t < best)) best = t;
  }
  return best;
}

/** Stations at which the line through p along d enters and leaves a convex polygon. */
function lineCrossing(p: Vec, d: Vec, polygon: readonly Vec[]): [number, number] | null {
  const ts: number[] = [];
  for (let i = 0; i < polygon.length; i++) {
    const a = polygon[i]!;
    const e = sub(polygon[(i + 1) % polygon.length]!, a);
    const denom = cross(d, e);
    if (denom === 0) continue;
    const ap = sub(a, p);
    const s = cross(ap, d) / denom;
    if (s >= 0 && s <= 1) ts.push(cross(ap, e) / denom);
  }
  return ts.length >= 2 ? [Math.min(...ts), Math.max(...ts)] : null;
}

export interface NotchPlate {
  plate: Shape;
  pocket: Shape;
  collar: Shape;
  collarSeal: Shape;
  /** The pivots drawn round the notch's ends; they count towards the link's span. */
  notchPivots: [Pivot, Pivot];
}

/**
 * Link 2 of a `sliderRef` 1 slider: the rounded hull of its pivots and the
 * notch ends, squared off at the mouth, with the pocket the stanchion runs
 * in cut out (and the bottom-bracket bore when it carries one), and the
 * collar with its seal at the mouth.
 */
export function notchPlate(
  geometry: SliderGeometry,
  fit: StanchionFit,
  link2Pivots: readonly Pivot[],
  bb?: Pivot,
): NotchPlate | null {
  if (geometry.sliderRef !== 1) return null;
  const { direction: c } = geometry;
  const { mouth, innerEnd } = fit;
  if (![mouth, innerEnd, fit.shallowTip].every((p) => isFiniteVec(p))) return null;
  const notchPivots: [Pivot, Pivot] = [notchPivot(fit.shallowTip), notchPivot(innerEnd)];
  const hull = pivotHull([...link2Pivots, ...notchPivots]);
  const outline = hull[0];
  if (!outline) return null;
  const notchHull = pivotHull(notchPivots)[0] ?? [];
  const n = leftPerp(c);
  const wide = SLIDER_DERIVED.MOUTH_HALF_WIDTH;

  // Square the plate off at the mouth: carry it out to the mouth's corners,
  // then cut away what stands out beyond the mouth between them.
  const corners = [along(mouth, n, wide), along(mouth, n, -wide)];
  const reached = corners.map((k) => {
    const t = rayHit(k, c, outline) ?? rayHit(k, c, notchHull) ?? 0;
    return along(k, c, t);
  });
  const extension: Shape = [[corners[0]!, reached[0]!, reached[1]!, corners[1]!]];
  const depth = Math.max(0, ...outline.map((v) => dot(sub(mouth, v), c)));
  const outside = band(mouth, along(mouth, c, -(depth + SLIDER_DERIVED.OVERLAP)), wide);
  const rounded = roundedUnion([difference(union(hull, extension), outside)], CORNER_RADIUS);

  const r = SLIDER_DERIVED.NOTCH_CORNER_RADIUS;
  const half = SLIDER_DERIVED.NOTCH_HALF_WIDTH;
  const endCentre = along(innerEnd, c, -r);
  const pocketCut = union(
    band(along(mouth, c, -SLIDER_DERIVED.OVERLAP), endCentre, half),
    hullOfCircles([
      { center: along(endCentre, n, half - r), radius: r },
      { center: along(endCentre, n, r - half), radius: r },
    ]),
  );
  const plate = difference(rounded, union(pocketCut, bb ? bore(bb) : []));
  const pocket = intersection(rounded, pocketCut);
  const collarHalf = SLIDER_DERIVED.TUBE_RADIUS + SLIDER.COLLAR_WALL;
  const collar = roundedUnion([band(mouth, along(mouth, c, -SLIDER.COLLAR_LENGTH), collarHalf)], CORNER_RADIUS);
  const sealBand = band(
    along(mouth, c, SLIDER_DERIVED.OVERLAP),
    along(mouth, c, -SLIDER.COLLAR_SEAL_LENGTH),
    collarHalf + SLIDER_DERIVED.OVERLAP,
  );
  return { plate, pocket, collar, collarSeal: intersection(collar, sealBand), notchPivots };
}

export interface Bushing {
  /** The two bushing lines, either side of the stanchion. */
  lines: [Vec, Vec][];
  /** The station the wireframe tube is drawn to. */
  tubeEnd: number;
}

/**
 * The bushing lines of the wireframe slider: from where the stanchion's line
 * enters link 2's hull, BUSHING_LENGTH long (shorter to stay BUSHING_INSET
 * inside the exit), BUSHING_OFFSET either side. The tube is drawn out far
 * enough to stay 10 mm past the bushing's end at every pin station.
 */
export function sliderBushing(geometry: SliderGeometry, link2Hull: readonly Vec[], length: number): Bushing {
  const none = { lines: [], tubeEnd: length };
  if (geometry.sliderRef !== 1 || link2Hull.length < 3 || !link2Hull.every((p) => isFiniteVec(p))) return none;
  const { pin, direction: c } = geometry;
  const crossing = lineCrossing(pin, c, link2Hull);
  if (!crossing) return none;
  const entry = Math.max(0, crossing[0]);
  const run = Math.min(SLIDER.BUSHING_LENGTH, crossing[1] - SLIDER.BUSHING_INSET - entry);
  if (!(run >= 0.001)) return none;
  const n = leftPerp(c);
  const end = entry + run;
  const lines = [1, -1].map((side): [Vec, Vec] => [
    along(along(pin, c, entry), n, side * SLIDER.BUSHING_OFFSET),
    along(along(pin, c, end), n, side * SLIDER.BUSHING_OFFSET),
  ]);
  const reach = Math.max(...geometry.pinStations.map((s) => end - s + SLIDER.COLLAR_ENGAGEMENT));
  return { lines, tubeEnd: Math.max(length, reach) };
}
