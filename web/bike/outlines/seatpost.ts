// The dropper seatpost and saddle: where the post stands out of the seat
// tube, the fit warnings, the post's outline with its hardware, and the
// saddle on its rails.
import {
  DEFAULT_DROPPER,
  type DropperSetting,
} from '@/bike/schema';
import {
  dropperHardware,
  dropperMinInsertion,
  isDropperModelId,
  type DropperController,
  type DropperHardware,
} from '@/bike/catalogues';
import {
  CORNER_RADIUS,
  along,
  band,
  cross,
  distance,
  dot,
  fillet,
  isFiniteVec,
  normalise,
  rotate,
  roundedUnion,
  shapePath,
  sub,
  thickLine,
  union,
  unit,
  type Shape,
  type Vec,
} from '../shapes';
import { ACTUATOR_KNOB, CONTROLLER_BUTTON } from './partData';

/** Widths and heights of the post, as shares of the seatpost diameter. */
const RATIO = {
  upperWidth: 0.82,
  collarWidth: 1.3,
  collarChamfer: 0.12,
  bandWidth: 0.95,
  bandHeight: 1.05,
  capWidth: 1.01,
  capHeight: 0.46,
  actuatorWidth: 0.5,
} as const;
/** A bent actuator runs straight for this share of its length, then turns by ACTUATOR_BEND_DEG. */
const ACTUATOR_STRAIGHT_SHARE = 0.4;
const ACTUATOR_BEND_DEG = 35;
const CAP_ACTUATOR_MAX_WIDTH_MM = 25;
const CLAMP_LENGTH_MM = 40;
const CLAMP_MIN_HEIGHT_MM = 4;
const RAIL_RADIUS_MM = 3.5;
const CLAMP_ABOVE_RAIL_MM = RAIL_RADIUS_MM + 3;
/** The saddle rails run at this angle (degrees) from the post axis. */
const RAIL_ANGLE_DEG = -107.5;

const DEG = Math.PI / 180;

export const DROPPER_TOO_LONG_MESSAGE = (s: number) =>
  `Dropper too long: saddle sits ${s} mm above the nominal height even fully inserted`;
export const DROPPER_SHORT_MESSAGE = (m: number, d: number) => `Dropper ${m} mm short of its ${d} mm minimum insertion`;

// The saddle in its own units: x along the rails, y up from them.
const SADDLE_SHELL: readonly Vec[] = [
  [-97.7, 57.5],
  [126.5, 21.9],
  [138, 16],
  [138, 8],
  [127.5, 5.8],
  [-29.1, 19.2],
  [-94.6, 35.7],
  [-97.6, 48],
];
const SADDLE_RAIL: readonly Vec[] = [
  [-84, 39.1],
  [-28.2, 0],
  [35.8, 0],
  [95.6, 15.8],
];
const SADDLE_LENGTH_MM = 245;
const SADDLE_SCALE = SADDLE_LENGTH_MM / 235.7;
const SADDLE_CORNER_MM = 15;
const SADDLE_RAIL_RADIUS_MM = 3.5;

export const SADDLE_AXIS_MISSES_MESSAGE = 'The post axis misses the saddle top';

/**
 * How far the saddle's top stands above the head top along the post axis:
 * where the axis (turned 107.5° from the rails) meets the shell's first
 * edge, in scaled units. A shell whose first edge the axis misses is a
 * fault of the drawing.
 */
export function saddleTopOffset(shell: readonly Vec[] = SADDLE_SHELL, scale = SADDLE_SCALE): number {
  const axis = rotate([1, 0], -RAIL_ANGLE_DEG * DEG);
  const a = shell[0];
  const b = shell[1];
  if (!a || !b) throw new Error(SADDLE_AXIS_MISSES_MESSAGE);
  const edge = sub(b, a);
  const denom = cross(axis, edge);
  const t = denom === 0 ? Number.NaN : cross(a, edge) / denom;
  const s = denom === 0 ? Number.NaN : cross(a, axis) / denom;
  if (!(t >= 0) || !(s >= 0 && s <= 1)) throw new Error(SADDLE_AXIS_MISSES_MESSAGE);
  return t * scale;
}

const SADDLE_TOP_OFFSET_MM = saddleTopOffset();

/** The hardware of a bike's dropper model, or the generic hardware for none or an unknown model. */
export function seatpostHardware(model: string | undefined, diameter: number): DropperHardware {
  return dropperHardware(isDropperModelId(model) ? model : undefined, diameter);
}

export interface SeatpostFit {
  dropper: DropperSetting;
  hardware: DropperHardware;
  /** What is left above the post at full travel with nothing exposed (may be negative). */
  room: number;
  /** How far the post's lower stands out of the seat tube. */
  exposed: number;
  warnings: string[];
}

const round1 = (v: number) => Math.round(v * 10) / 10;

/**
 * Where the post stands: room = |stTop − saddle| − collar − travel − head −
 * the saddle top's offset; the automatic exposed length is that room clamped
 * to 0 … insertion, to 0.1 mm, unless the size fixes `exposed`. Warns when
 * the post is more than 1 mm short of its minimum insertion, or the saddle
 * sits more than 1 mm above its nominal height fully inserted.
 */
export function seatpostFit(args: {
  stTop: Vec;
  saddle: Vec;
  dropper: DropperSetting | undefined;
  model: string | undefined;
  diameter: number;
}): SeatpostFit | null {
  if (!isFiniteVec(args.stTop) || !isFiniteVec(args.saddle)) return null;
  const dropper = args.dropper ?? { ...DEFAULT_DROPPER };
  const hardware = seatpostHardware(args.model, args.diameter);
  const room = distance(args.stTop, args.saddle) - hardware.collar - dropper.travel - hardware.head - SADDLE_TOP_OFFSET_MM;
  const exposed = dropper.exposed ?? round1(Math.min(dropper.insertion, Math.max(0, room)));
  const warnings: string[] = [];
  const model = args.model;
  if (isDropperModelId(model) && dropper.postTravel !== undefined) {
    const minimum = dropperMinInsertion({ model, postTravel: dropper.postTravel, diameter: args.diameter });
    if (minimum !== null) {
      const short = round1(minimum - (dropper.insertion - exposed));
      if (short > 1) warnings.push(DROPPER_SHORT_MESSAGE(short, minimum));
    }
  }
  const above = round1(-room);
  if (above > 1) warnings.push(DROPPER_TOO_LONG_MESSAGE(above));
  return { dropper, hardware, room, exposed, warnings };
}

export interface DropperOutline {
  /** The whole post: collar, clamp, stanchion and body, rounded. */
  polygons: Shape;
  pathData: string;
  headTop: Vec;
  /** Unit direction of the saddle rails. */
  railDirection: Vec;
  collar: Shape;
  collarPathData: string;
  stanchion: Shape;
  stanchionPathData: string;
}

/** The frame of a post: `at(s, w)` is s along the axis from stTop and w towards the front. */
interface PostFrame {
  up: Vec;
  forward: Vec;
  at(s: number, w: number): Vec;
  block(from: number, to: number, halfWidth: number): Shape;
}

function postFrame(stTop: Vec, up: Vec): PostFrame {
  const forward: Vec = up[1] >= 0 ? [up[1], -up[0]] : [-up[1], up[0]];
  const at = (s: number, w: number) => along(along(stTop, up, s), forward, w);
  return { up, forward, at, block: (from, to, half) => (to > from ? band(at(from, 0), at(to, 0), half) : []) };
}

/** A controller's side profile standing on the collar's foot, and its button on the forward top corner. */
function controllerShape(f: PostFrame, base: number, c: DropperController): Shape {
  const foot = base - c.drop;
  const first = c.stations[0]?.height ?? 0;
  const top: Vec[] = [[-c.rear, first], ...c.stations.map((s): Vec => [s.at, s.height])];
  const last = top[top.length - 1]!;
  const outline: Vec[] = [[-c.rear, 0], ...top, [last[0], 0]];
  const profile = outline.map(([w, h]) => f.at(foot + h, w));
  const button = CONTROLLER_BUTTON.map(([x, y]) => f.at(foot + last[1] + y, last[0] + x));
  return union(normalise([profile]), normalise([button]));
}

/** The actuator below the body's foot: a bent arm with its knob, or a cap narrowing to min(25, D). */
function actuatorShape(f: PostFrame, foot: number, below: NonNullable<DropperHardware['below']>, d: number): Shape {
  if (!(below.length > 0)) return [];
  if (below.kind === 'cap') {
    const narrow = Math.min(CAP_ACTUATOR_MAX_WIDTH_MM, d) / 2;
    return normalise([[f.at(foot, d / 2), f.at(foot - below.length, narrow), f.at(foot - below.length, -narrow), f.at(foot, -d / 2)]]);
  }
  const start = f.at(foot, 0);
  const bend = along(start, f.up, -below.length * ACTUATOR_STRAIGHT_SHARE);
  const down: Vec = [-f.up[0], -f.up[1]];
  const turned = rotate(down, ACTUATOR_BEND_DEG * DEG * Math.sign(cross(down, f.forward) || 1));
  const end = along(bend, turned, below.length * (1 - ACTUATOR_STRAIGHT_SHARE));
  const across: Vec = [-turned[1], turned[0]];
  const knob = ACTUATOR_KNOB.map(([x, y]) => along(along(end, turned, x), across, y));
  return union(thickLine([start, bend, end], (RATIO.actuatorWidth * d) / 2, 'butt'), normalise([knob]));
}

/**
 * The post along its axis from stTop: collar from e to e + collar height,
 * stanchion from e to the head top, body down to e − insertion ending in a
 * narrower band and a wider cap, the actuator below, and the saddle clamp at
 * the head top across the rails. None for non-finite points or sizes.
 */
export function dropperOutline(args: {
  stTop: Vec;
  saddle: Vec;
  fit: SeatpostFit;
  diameter: number;
}): DropperOutline | null {
  const { stTop, saddle, fit, diameter: d } = args;
  if (!isFiniteVec(stTop) || !isFiniteVec(saddle) || distance(stTop, saddle) === 0 || !(d > 0)) return null;
  const { dropper, hardware, exposed: e } = fit;
  if (![e, dropper.insertion, dropper.position, hardware.collar, hardware.head].every(Number.isFinite)) return null;
  const f = postFrame(stTop, unit(stTop, saddle));
  const collarTop = e + hardware.collar;
  const headTopAt = collarTop + dropper.position + hardware.head;
  const headTop = f.at(headTopAt, 0);

  let collar: Shape;
  if (hardware.controller) {
    collar = union(controllerShape(f, e, hardware.controller), f.block(e, collarTop, d / 2));
  } else {
    const half = (RATIO.collarWidth * d) / 2;
    const chamfer = Math.min(RATIO.collarChamfer * d, hardware.collar);
    collar = normalise([[f.at(e, -half), f.at(e, half), f.at(collarTop - chamfer, half), f.at(collarTop, half - chamfer), f.at(collarTop, -half + chamfer), f.at(collarTop - chamfer, -half)]]);
  }
  const stanchion = f.block(e, headTopAt, (RATIO.upperWidth * d) / 2);

  const foot = e - dropper.insertion;
  const capHeight = Math.min(RATIO.capHeight * d, dropper.insertion);
  const bandHeight = Math.max(0, Math.min(RATIO.bandHeight * d, dropper.insertion - capHeight));
  const body = union(
    f.block(foot + capHeight + bandHeight, e, d / 2),
    f.block(foot + capHeight, foot + capHeight + bandHeight, (RATIO.bandWidth * d) / 2),
    f.block(foot, foot + capHeight, (RATIO.capWidth * d) / 2),
    hardware.below ? actuatorShape(f, foot, hardware.below, d) : [],
  );

  // The clamp: 40 mm along the rails, from K below the rail line to 6.5 mm
  // above it, K making its lowest corner reach down the head's height.
  const rail = rotate(f.up, RAIL_ANGLE_DEG * DEG);
  let normal: Vec = [-rail[1], rail[0]];
  if (dot(normal, f.up) < 0) normal = [-normal[0], -normal[1]];
  const k = Math.max(CLAMP_MIN_HEIGHT_MM, (hardware.head - (CLAMP_LENGTH_MM / 2) * Math.abs(dot(rail, f.up))) / dot(normal, f.up));
  const corner = (s: number, h: number) => along(along(headTop, rail, s), normal, h);
  const half = CLAMP_LENGTH_MM / 2;
  const clamp = normalise([[corner(-half, -k), corner(half, -k), corner(half, CLAMP_ABOVE_RAIL_MM), corner(-half, CLAMP_ABOVE_RAIL_MM)]]);

  const shown = roundedUnion([stanchion, clamp], CORNER_RADIUS);
  const polygons = roundedUnion([collar, clamp, stanchion, body], CORNER_RADIUS);
  return {
    polygons,
    pathData: shapePath(polygons),
    headTop,
    railDirection: rail,
    collar,
    collarPathData: shapePath(collar),
    stanchion: shown,
    stanchionPathData: shapePath(shown),
  };
}

export interface SaddleOutline {
  polygons: Shape;
  pathData: string;
}

let saddleTemplate: Shape | null = null;

/** The saddle in its own frame (x along the rails, y up from them), scaled and rounded once. */
function saddleShape(): Shape {
  if (!saddleTemplate) {
    const scaled = (pts: readonly Vec[]) => pts.map(([x, y]): Vec => [x * SADDLE_SCALE, y * SADDLE_SCALE]);
    const shell = normalise([fillet(scaled(SADDLE_SHELL), SADDLE_CORNER_MM, true)]);
    const rail = thickLine(fillet(scaled(SADDLE_RAIL), SADDLE_CORNER_MM, false), SADDLE_RAIL_RADIUS_MM, 'round');
    saddleTemplate = union(shell, rail);
  }
  return saddleTemplate;
}

/** The saddle placed at the post's head top along its rails. */
export function saddleOutline(dropper: Pick<DropperOutline, 'headTop' | 'railDirection'>): SaddleOutline | null {
  const { headTop, railDirection: rail } = dropper;
  if (!isFiniteVec(headTop) || !isFiniteVec(rail)) return null;
  const normal: Vec = [-rail[1], rail[0]];
  const polygons = saddleShape().map((polygon) => polygon.map(([x, y]) => along(along(headTop, rail, x), normal, y)));
  return { polygons, pathData: shapePath(polygons) };
}

