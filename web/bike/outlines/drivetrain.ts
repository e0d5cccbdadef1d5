// The drivetrain: sprockets (posed, or from pitch radii without a pose), the
// chain in its state's colour, the derailleur with its body stretched to the
// real pivot-to-mount distance, the hanger, the crank, and the drawing of all
// of it into a canvas group.
import {
  DEFAULT_DERAILLEUR,
  derailleurMountKind,
  derailleurPreset,
} from '@/bike/catalogues';
import { pitchRadius as defaultPitchRadius } from '@/bike/numeric';
import { PointId, type DrivetrainInfo, type SolverInfo } from '@/bike/schema';
import type { DrivetrainPose } from '@/bike/solver';
import {
  BoundedMemo,
  add,
  difference,
  disc,
  distance,
  dot,
  isFiniteVec,
  roundedUnion,
  rotate,
  shapePath,
  sub,
  tubeChain,
  type Circle,
  type Shape,
  type Vec,
} from '../shapes';
import { screenPlacement, toScreen, type DrawStyle, type DrawTarget } from './drawTarget';
import { HANGER_OUTLINE, derailleurOutline, type BodyStretch } from './partData';

export interface Sprockets {
  ring: Circle | null;
  /** Largest cog first. */
  cassette: Circle[];
  /** Active gear, 1 = the largest cog. */
  gear: number;
  idler: Circle | null;
  lowerIdler: Circle | null;
}

const circleOf = (c: { centre: [number, number]; radius: number } | null | undefined): Circle | null =>
  c && isFiniteVec(c.centre) && Number.isFinite(c.radius) ? { center: [c.centre[0], c.centre[1]], radius: c.radius } : null;

/**
 * The sprocket circles: the pose's when there is one; otherwise the
 * chainring at the bottom bracket, every cog at the rear axle, and the
 * idlers at points 11 and 16 when used, with their pitch radii.
 */
export function sprocketsOf(args: {
  pose: DrivetrainPose | null;
  points: readonly Vec[];
  drivetrain: Pick<DrivetrainInfo, 'chainringSize' | 'cassetteSize' | 'idlerSize' | 'lowerIdlerSize'>;
  solver: Pick<SolverInfo, 'usesIdler' | 'usesLowerIdler'>;
  gear: number;
  pitchRadius?: (teeth: number) => number;
}): Sprockets {
  const cogs = args.drivetrain.cassetteSize;
  const gear = Math.min(Math.max(1, Math.round(Number.isFinite(args.gear) ? args.gear : 1)), Math.max(1, cogs.length));
  const { pose } = args;
  if (pose) {
    return {
      ring: circleOf(pose.ring),
      cassette: pose.cassette.map(circleOf).filter((c): c is Circle => c !== null),
      gear,
      idler: circleOf(pose.idler),
      lowerIdler: circleOf(pose.lowerIdler),
    };
  }
  const radius = args.pitchRadius ?? defaultPitchRadius;
  const at = (point: number, teeth: number): Circle | null => {
    const center = args.points[point];
    const r = radius(teeth);
    return isFiniteVec(center) && Number.isFinite(r) ? { center: [center[0], center[1]], radius: r } : null;
  };
  return {
    ring: at(PointId.BB, args.drivetrain.chainringSize),
    cassette: cogs.map((teeth) => at(PointId.REAR_WHEEL, teeth)).filter((c): c is Circle => c !== null),
    gear,
    idler: args.solver.usesIdler === 1 ? at(PointId.IDLER, args.drivetrain.idlerSize) : null,
    lowerIdler: args.solver.usesLowerIdler === 1 ? at(PointId.LOWER_IDLER, args.drivetrain.lowerIdlerSize) : null,
  };
}

/** Cogs other than the first, the last and the active one are faded to this opacity. */
export const FADED_COG_OPACITY = 0.22;

/** Whether cog i (largest first) is drawn at full strength: the first, the last and the active gear's. */
export function isProminentCog(index: number, count: number, gear: number): boolean {
  return index === 0 || index === count - 1 || index === gear - 1;
}

const circlePaths = new BoundedMemo<string>();

/** Path data of a circle of radius r about the origin, kept per radius. */
export function circlePathData(r: number): string {
  if (!(r > 0) || !Number.isFinite(r)) return '';
  return circlePaths.get(String(r), () => {
    const t = String(Math.round(r * 100) / 100);
    return `M ${t} 0 A ${t} ${t} 0 1 0 -${t} 0 A ${t} ${t} 0 1 0 ${t} 0 Z`;
  });
}

export type ChainColour = 'CHAIN' | 'CHAIN_WARNING';

/** The chain's colour for a chain state; an unbuildable chain is not drawn. */
export function chainColour(state: DrivetrainPose['chainState']): ChainColour | null {
  if (state === 'unbuildable') return null;
  return state === 'ok' ? 'CHAIN' : 'CHAIN_WARNING';
}

/**
 * The point of the circle about c of radius r at distance `target` from the
 * origin nearest to `from`; where the circle never reaches that distance,
 * its point nearest to it.
 */
function onCircleAtDistance(c: Vec, r: number, target: number, from: Vec): Vec {
  const dc = Math.hypot(c[0], c[1]);
  if (dc === 0 || r === 0) return from;
  const u: Vec = [c[0] / dc, c[1] / dc];
  if (target >= dc + r) return add(c, [u[0] * r, u[1] * r]);
  if (target <= Math.abs(dc - r)) return sub(c, [u[0] * r, u[1] * r]);
  const a = (target * target - r * r + dc * dc) / (2 * dc);
  const h = Math.sqrt(Math.max(0, target * target - a * a));
  const base: Vec = [u[0] * a, u[1] * a];
  const q1: Vec = [base[0] - u[1] * h, base[1] + u[0] * h];
  const q2: Vec = [base[0] + u[1] * h, base[1] - u[0] * h];
  return distance(q1, from) <= distance(q2, from) ? q1 : q2;
}

/**
 * A derailleur body stretched so that its mount hole, drawn holeDistance
 * along +x from the cage pivot, ends `target` from it.
 *
 * The body's parallelogram links cross the band [start, start + width]
 * measured along `angle`; along the slide `direction` the band is
 * E = width / cos(direction − angle) long. The hole first slides along the
 * direction (the links lengthen or shorten, never below nothing) to
 * target + (1 − slideShare)·(holeDistance − target). What the slide leaves
 * is made up by swinging the links: the hole-side end turns round the
 * links' far end, carrying the hole on a circle of the links' length, to
 * the nearest angle at the target distance (or as near to it as that
 * circle comes). Every point then moves by the hole's displacement times
 * its share of the band (0 before it, 1 beyond it).
 */
export function stretchBody(body: Shape, s: BodyStretch, target: number): { shape: Shape; hole: Vec } {
  const a: Vec = [Math.cos(s.angle), Math.sin(s.angle)];
  const d: Vec = [Math.cos(s.direction), Math.sin(s.direction)];
  const h0: Vec = [s.holeDistance, 0];
  const e = s.width / Math.cos(s.direction - s.angle);
  const slideTarget = target + (1 - s.slideShare) * (s.holeDistance - target);
  // |h0 + δ·d| = slideTarget, the smallest slide that keeps the links' length E + δ ≥ 0.
  const b = dot(h0, d);
  const disc2 = b * b - s.holeDistance * s.holeDistance + slideTarget * slideTarget;
  let slide: number;
  if (disc2 >= 0) {
    const roots = [-b + Math.sqrt(disc2), -b - Math.sqrt(disc2)].filter((r) => r >= -e);
    slide = roots.length > 0 ? roots.reduce((x, y) => (Math.abs(y) < Math.abs(x) ? y : x)) : -e;
  } else {
    slide = Math.max(-b, -e);
  }
  let hole: Vec = [h0[0] + d[0] * slide, h0[1] + d[1] * slide];
  const links = e + slide;
  if (Math.abs(Math.hypot(hole[0], hole[1]) - target) > 1e-9 && links > 0) {
    hole = onCircleAtDistance(sub(hole, [d[0] * links, d[1] * links]), links, target, hole);
  }
  const move = sub(hole, h0);
  const shape = body.map((polygon) =>
    polygon.map((p): Vec => {
      const share = Math.min(1, Math.max(0, (dot(p, a) - s.start) / s.width));
      return [p[0] + move[0] * share, p[1] + move[1] * share];
    }),
  );
  return { shape, hole };
}

/** A shape turned by `angle` about the origin, then moved to `to`. */
function placeShape(shape: Shape, angle: number, to: Vec): Shape {
  return shape.map((polygon) => polygon.map((p) => add(rotate(p, angle), to)));
}

const angleOf = (v: Vec) => Math.atan2(v[1], v[0]);

export interface DerailleurPieces {
  /** Traced pieces in place, or null for a preset drawn with lines. */
  cage: Shape | null;
  body: Shape | null;
  hanger: Shape | null;
  /** Without shape data: pivot to each pulley and between the pulleys. */
  cageLines: [Vec, Vec][] | null;
  pulleys: Circle[];
  /** The pivot discs: the mount (hanger families), the cage pivot and both pulley centres. */
  pivots: Vec[];
}

export const DERAILLEUR_PIVOT_DIAMETER_MM = 7;

/** The derailleur of a pose, drawn for a preset. */
export function derailleurPieces(pose: DrivetrainPose, presetId: string | null): DerailleurPieces | null {
  const { mount, cagePivot, upperPulley, lowerPulley } = pose.derailleur;
  if (![mount, cagePivot, upperPulley.centre, lowerPulley.centre].every((p) => isFiniteVec(p))) return null;
  const preset = derailleurPreset(presetId) ?? derailleurPreset(DEFAULT_DERAILLEUR)!;
  const onHanger = derailleurMountKind(preset.family) === 'hanger';
  const pulleys: Circle[] = [upperPulley, lowerPulley].map((c) => ({ center: [c.centre[0], c.centre[1]], radius: c.radius }));
  const pivots: Vec[] = [...(onHanger ? [mount] : []), cagePivot, upperPulley.centre, lowerPulley.centre];
  const cog = pose.selectedCog.centre;
  const hanger =
    onHanger && isFiniteVec(cog) && distance(cog, mount) > 0 ? placeShape(HANGER_OUTLINE.shape, angleOf(sub(mount, cog)), cog) : null;
  const drawing = derailleurOutline(preset.presetId);
  if (!drawing) {
    return {
      cage: null,
      body: null,
      hanger,
      cageLines: [
        [cagePivot, upperPulley.centre],
        [cagePivot, lowerPulley.centre],
        [upperPulley.centre, lowerPulley.centre],
      ],
      pulleys,
      pivots,
    };
  }
  const cageShape = drawing.cageWindows ? difference(drawing.cage, drawing.cageWindows) : drawing.cage;
  const cage = placeShape(cageShape, angleOf(sub(lowerPulley.centre, cagePivot)), cagePivot);
  const reach = distance(cagePivot, mount);
  let body: Shape | null = null;
  if (reach > 0) {
    const stretched = stretchBody(drawing.body, drawing.bodyStretch, reach);
    body = placeShape(stretched.shape, angleOf(sub(mount, cagePivot)) - angleOf(stretched.hole), cagePivot);
  }
  return { cage, body, hanger, cageLines: null, pulleys, pivots };
}

// The crank: a boss octagon about the axis and two arms of tapering discs
// ending in eyes round the pedal holes.
const BOSS = { halfWidth: 30, sideHalfLength: 20, halfLength: 31, endHalfWidth: 24.5 } as const;
const ARM_STATIONS: readonly [number, number][] = [
  [0, 24.5],
  [0.18, 24.5],
  [0.5, 22],
  [0.8, 18],
  [1, 16.5],
];
export const EYE_RADIUS_MM = 16.5;
export const PEDAL_HOLE_RADIUS_MM = 7;

/** The crank at angle 0 (arms along ±x) with its pedal holes, for a crank length. */
export function buildCrank(length: number): Shape {
  if (!(length > 0) || !Number.isFinite(length)) return [];
  const boss: Vec[] = [
    [BOSS.halfLength, -BOSS.endHalfWidth],
    [BOSS.halfLength, BOSS.endHalfWidth],
    [BOSS.sideHalfLength, BOSS.halfWidth],
    [-BOSS.sideHalfLength, BOSS.halfWidth],
    [-BOSS.halfLength, BOSS.endHalfWidth],
    [-BOSS.halfLength, -BOSS.endHalfWidth],
    [-BOSS.sideHalfLength, -BOSS.halfWidth],
    [BOSS.sideHalfLength, -BOSS.halfWidth],
  ];
  const pieces: Shape[] = [[boss]];
  for (const side of [1, -1]) {
    pieces.push(tubeChain(ARM_STATIONS.map(([share, half]) => ({ center: [side * share * length, 0], radius: half })), { start: 'round', end: 'round' }));
    pieces.push(disc([side * length, 0], EYE_RADIUS_MM));
  }
  const holes = [1, -1].flatMap((side) => disc([side * length, 0], PEDAL_HOLE_RADIUS_MM));
  return [...roundedUnion(pieces), ...holes];
}

export interface CrankShape {
  shape: Shape;
  /** Path data with the pedal holes cut by even-odd filling. */
  pathData: string;
}

const cranks = new BoundedMemo<CrankShape>();

/** The crank at angle 0, built once per crank length. */
export function crankShape(length: number): CrankShape {
  return cranks.get(String(length), () => {
    const shape = buildCrank(length);
    return { shape, pathData: shapePath(shape) };
  });
}

export interface OutlineDrivetrainProps {
  sprockets: Sprockets;
  pose: DrivetrainPose | null;
  presetId: string | null;
  /** Outline mode: parts filled; otherwise drawn as strokes. */
  outline: boolean;
  showParts: boolean;
  crank: { angleDeg: number } | null;
  overPicture: boolean;
  crankLengthMm: number;
}

export interface DrivetrainPalette {
  SPROCKET: string;
  CHAIN: string;
  CHAIN_WARNING: string;
  OUTLINE_FRAME_TINT: string;
  OUTLINE_STROKE: string;
  OUTLINE_PIVOT_FILL: string;
}

const SPROCKET_WIDTH_PX = 2;
const CHAIN_WIDTH_PX = 2;
const OUTLINE_STROKE_PX = 1;

/**
 * Draws the drivetrain into a canvas group: the cogs (the first, last and
 * active ones full, the others faded, or hidden over a picture), chainring
 * and idlers; with parts shown and a pose, the chain, the hanger, the
 * derailleur body and cage (or cage lines), pulleys and pivot discs; then
 * the crank.
 */
export function drawOutlineDrivetrain(target: DrawTarget, props: OutlineDrivetrainProps, palette: DrivetrainPalette): void {
  target.clear();
  const sprocket: DrawStyle = { stroke: palette.SPROCKET, strokeWidthPx: SPROCKET_WIDTH_PX };
  const circle = (name: string, c: Circle, style: DrawStyle) => {
    const data = circlePathData(c.radius);
    if (data) target.path(name, data, style, screenPlacement(c.center, 0));
  };
  const { cassette, gear } = props.sprockets;
  cassette.forEach((cog, i) => {
    if (isProminentCog(i, cassette.length, gear)) circle(`cog${i + 1}`, cog, sprocket);
    else if (!props.overPicture) circle(`cog${i + 1}`, cog, { ...sprocket, opacity: FADED_COG_OPACITY });
  });
  for (const [name, c] of [
    ['chainring', props.sprockets.ring],
    ['idler', props.sprockets.idler],
    ['lowerIdler', props.sprockets.lowerIdler],
  ] as const) {
    if (c) circle(name, c, sprocket);
  }

  const part: DrawStyle = props.outline
    ? { fill: palette.OUTLINE_FRAME_TINT, stroke: palette.OUTLINE_STROKE, strokeWidthPx: OUTLINE_STROKE_PX, fillRule: 'evenodd' }
    : sprocket;
  const pose = props.pose;
  if (props.showParts && pose) {
    const colour = chainColour(pose.chainState);
    if (colour && pose.chainPath.length > 1) {
      target.line('chain', pose.chainPath.map((p) => toScreen([p[0], p[1]])), { stroke: palette[colour], strokeWidthPx: CHAIN_WIDTH_PX });
    }
    const pieces = derailleurPieces(pose, props.presetId);
    if (pieces) {
      if (pieces.hanger) target.path('hanger', shapePath(pieces.hanger), part);
      if (pieces.body) target.path('derailleurBody', shapePath(pieces.body), part);
      if (pieces.cage) target.path('derailleurCage', shapePath(pieces.cage), part);
      pieces.cageLines?.forEach(([from, to], i) => target.line(`cageLine${i + 1}`, [toScreen(from), toScreen(to)], sprocket));
      pieces.pulleys.forEach((c, i) => circle(i === 0 ? 'upperPulley' : 'lowerPulley', c, sprocket));
      pieces.pivots.forEach((p, i) =>
        target.circle(`derailleurPivot${i + 1}`, toScreen(p), DERAILLEUR_PIVOT_DIAMETER_MM / 2, { fill: palette.OUTLINE_PIVOT_FILL }),
      );
    }
  }

  const ring = props.sprockets.ring;
  if (props.crank && ring && Number.isFinite(props.crank.angleDeg)) {
    const data = crankShape(props.crankLengthMm).pathData;
    if (data) target.path('crank', data, { ...part, fillRule: 'evenodd' }, screenPlacement(ring.center, (props.crank.angleDeg * Math.PI) / 180));
  }
}

