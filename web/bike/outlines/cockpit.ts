// The cockpit: upper headset cup, steerer, spacers, stem, bar and grip; with
// a dual-crown fork a direct-mount stem on the upper crown and no steerer.
import {
  CORNER_RADIUS,
  STACK_CORNER_RADIUS,
  along,
  band,
  difference,
  disc,
  distance,
  dot,
  hullOfCircles,
  isFiniteVec,
  normalise,
  roundedUnion,
  shapePath,
  sub,
  unit,
  type Shape,
  type Vec,
} from '../shapes';
import { upperHeadsetCup } from './frame';
import type { FramePoints } from './framePoints';

export const STEERER_DIAMETER_MM = 28.6;
export const STEERER_ABOVE_STEM_MM = 10;
export const STEM_REAR_WALL_MM = 4.5;
export const STEM_REAR_CHAMFER_MM = 3;
export const BAR_CENTRE_DIAMETER_MM = 35;
export const BAR_GRIP_DIAMETER_MM = 22;
export const BAR_CLAMP_WALL_MM = 10;
export const BAR_CLAMP_REAR_MM = 11;
export const BAR_CLAMP_FRONT_MM = 2.5;
export const STEM_FRONT_WALL_MM = 3;
export const NECK_FLARE_MM = 7;
export const FACEPLATE_CORNER_MM = 8;

/** The stem's half width behind the steering axis: the steerer's radius and the rear wall. */
const REAR_HALF_MM = STEERER_DIAMETER_MM / 2 + STEM_REAR_WALL_MM;
const CLAMP_HALF_MM = BAR_CENTRE_DIAMETER_MM / 2 + BAR_CLAMP_WALL_MM;
const FACE_REACH_MM = BAR_CENTRE_DIAMETER_MM / 2 + BAR_CLAMP_FRONT_MM + STEM_FRONT_WALL_MM;
/** How far below the crown face the crown clearance reaches. */
const CLEARANCE_DEPTH_MM = 200;
const MIN_LENGTH_MM = 0.001;

/** A drawn part: its polygons and their path data. */
export interface PartShape {
  polygons: Shape;
  pathData: string;
}

export function partShape(polygons: Shape): PartShape | null {
  return polygons.length > 0 ? { polygons, pathData: shapePath(polygons) } : null;
}

export interface CockpitOutline {
  headsetCup: PartShape | null;
  steerer: PartShape | null;
  spacers: PartShape | null;
  stem: PartShape | null;
  bar: PartShape | null;
  grip: PartShape | null;
}

/** The top face of a dual crown, where a direct-mount stem sits. */
export interface CrownFace {
  centre: Vec;
  width: number;
}

export interface CockpitInput {
  points: FramePoints;
  stemStack: number;
  upperHeadset: number;
  /** The upper crown's top face of a dual-crown fork, else null. */
  crownFace: CrownFace | null;
}

/**
 * The stem's side profile about stemMid, `along` its forward sense and
 * `up` the steering axis: a chamfered rear round the steerer, a neck that
 * flares to the bar clamp, and a faceplate with a cut corner.
 */
function stemProfile(stemMid: Vec, along_: Vec, up: Vec, reach: number, half: number): Vec[] {
  const neckEnd = Math.max(-REAR_HALF_MM + STEM_REAR_CHAMFER_MM, reach - BAR_CLAMP_REAR_MM);
  const flareStart = Math.max(-REAR_HALF_MM + STEM_REAR_CHAMFER_MM, neckEnd - NECK_FLARE_MM);
  const chamfer = Math.min(STEM_REAR_CHAMFER_MM, half);
  const upper: Vec[] = [
    [-REAR_HALF_MM, half - chamfer],
    [-REAR_HALF_MM + chamfer, half],
    [flareStart, half],
    [neckEnd, CLAMP_HALF_MM],
    [reach + FACE_REACH_MM - FACEPLATE_CORNER_MM, CLAMP_HALF_MM],
    [reach + FACE_REACH_MM, CLAMP_HALF_MM - FACEPLATE_CORNER_MM],
  ];
  const lower = upper.map(([a, c]): Vec => [a, -c]).reverse();
  return [...upper, ...lower].map(([a, c]) => along(along(stemMid, along_, a), up, c));
}

/**
 * The cockpit, or null when a point it needs is not finite, the stem stack
 * is not above 0 or the head tube has no length.
 */
export function cockpitOutline(input: CockpitInput): CockpitOutline | null {
  const { points: p, stemStack: half } = input;
  const needed = [p.htTop, p.htBottom, p.stemMid, p.barCenter, p.handPos];
  if (!needed.every((v) => isFiniteVec(v)) || !(half > 0) || distance(p.htTop, p.htBottom) === 0) return null;
  const up = unit(p.htBottom, p.htTop);
  const forward: Vec = up[1] >= 0 ? [up[1], -up[0]] : [-up[1], up[0]];
  const toBar = dot(sub(p.barCenter, p.stemMid), forward);
  const stemForward: Vec = toBar < -MIN_LENGTH_MM ? [-forward[0], -forward[1]] : forward;
  const profile = normalise([stemProfile(p.stemMid, stemForward, up, Math.abs(toBar), half)]);
  const barDisc = disc(p.barCenter, BAR_CENTRE_DIAMETER_MM / 2);
  const bar = hullOfCircles([
    { center: p.barCenter, radius: BAR_CENTRE_DIAMETER_MM / 2 },
    { center: p.handPos, radius: BAR_GRIP_DIAMETER_MM / 2 },
  ]);
  const grip = disc(p.handPos, BAR_GRIP_DIAMETER_MM / 2);
  const stemBottom = along(p.stemMid, up, -half);
  const stemTop = along(p.stemMid, up, half);

  if (input.crownFace) {
    const face = input.crownFace;
    const height = dot(sub(stemBottom, face.centre), up);
    const spacers =
      height > MIN_LENGTH_MM ? roundedUnion([band(face.centre, along(face.centre, up, height), REAR_HALF_MM)], STACK_CORNER_RADIUS) : [];
    // No steerer runs through a direct-mount stem: its clamp's rear wall goes,
    // and nothing of it may reach down into the crown.
    const rearFrom = along(p.stemMid, stemForward, -REAR_HALF_MM - 1);
    const rearTo = along(p.stemMid, stemForward, -REAR_HALF_MM + STEM_REAR_WALL_MM);
    const low = -Math.max(height, 0) - half - 1;
    const steererSide = roundedUnion(
      [normalise([[along(rearFrom, up, low), along(rearTo, up, low), along(rearTo, up, half + 1), along(rearFrom, up, half + 1)]])],
      CORNER_RADIUS,
    );
    const below = along(face.centre, up, -0.01);
    const clearance = roundedUnion([band(below, along(below, up, -CLEARANCE_DEPTH_MM), face.width / 2 + CORNER_RADIUS)], CORNER_RADIUS);
    const stem = difference(roundedUnion([profile], CORNER_RADIUS), [...steererSide, ...clearance, ...barDisc]);
    return {
      headsetCup: null,
      steerer: null,
      spacers: partShape(spacers),
      stem: partShape(stem),
      bar: partShape(bar),
      grip: partShape(grip),
    };
  }

  const cup = upperHeadsetCup(p, input.upperHeadset);
  const steererStart = cup ? along(p.htTop, up, input.upperHeadset) : p.htTop;
  const steererEnd = along(stemTop, up, STEERER_ABOVE_STEM_MM);
  const stem = difference(roundedUnion([profile], CORNER_RADIUS), barDisc);
  const steerer =
    dot(sub(steererEnd, steererStart), up) > 0 ? difference(band(steererStart, steererEnd, STEERER_DIAMETER_MM / 2), stem) : [];
  return {
    headsetCup: cup ? { polygons: cup.polygons, pathData: cup.pathData } : null,
    steerer: partShape(steerer),
    spacers: null,
    stem: partShape(stem),
    bar: partShape(bar),
    grip: partShape(grip),
  };
}
