// The frame outline (head tube, top tube, down tube, seat tube and the lobes
// round the frame pivots) and the headset cups above and below the head tube.
import type { OutlineSettings, OutlineSize, TubeKink } from '@/bike/schema';
import {
  CORNER_RADIUS,
  DOWN_TUBE_HEAD_OFFSET,
  DOWN_TUBE_KINK,
  HEAD_TUBE_LOWER_ID,
  HEAD_TUBE_UPPER_ID,
  HEAD_TUBE_WALL,
  HEADSET_CUP_BODY_TAPER,
  HEADSET_CUP_FLANGE_MAX,
  HEADSET_CUP_FLANGE_RATIO,
  HEADSET_CUP_INSET,
  SEAT_TUBE_MIN_STRAIGHT,
  STACK_CORNER_RADIUS,
  TOP_TUBE_DROP,
  TOP_TUBE_FROM_BB,
  TOP_TUBE_HEAD_OFFSET,
  UPPER_HEADSET_CUP_TOP_DIAMETER,
  along,
  bore,
  closestOnSegment,
  cross,
  difference,
  disc,
  distance,
  dot,
  fillet,
  isFiniteVec,
  leftPerp,
  lobe,
  normalise,
  roundedUnion,
  shapePath,
  sub,
  tubeChain,
  unit,
  type MemberAxis,
  type Pivot,
  type Shape,
  type TubeEnd,
  type Vec,
} from '../shapes';
import type { FramePoints } from './framePoints';

/** A kinked tube: its straight ends, its kinks in stored order, and its path through the kinks in order of t. */
export interface FrameTube {
  start: Vec;
  end: Vec;
  kinks: Vec[];
  path: Vec[];
}

export interface SeatTube {
  /** Where the tubes meet at the bottom. */
  start: Vec;
  /** The seat tube top. */
  end: Vec;
  kink: Vec;
}

export interface FrameOutline {
  polygons: Shape;
  pathData: string;
  tubes: { topTube: FrameTube; downTube: FrameTube; seatTube: SeatTube };
  /** Where the top tube meets the seat tube. */
  topTubeJunction: Vec;
  headJunctions: { topTube: Vec; downTube: Vec };
  headTube: { top: Vec; bottom: Vec };
}

export interface FrameInput {
  points: FramePoints;
  /** Static bottom bracket. */
  bb: Vec;
  /** The bottom bracket's pivot record, and whether the frame carries it. */
  bbPivot: Pivot;
  bbOnFrame: boolean;
  /** Pivot records of the frame-mounted points (the bottom bracket among them when the frame carries it). */
  framePivots: readonly Pivot[];
  tubes: OutlineSettings['tubes'];
  size: OutlineSize;
}

const HEAD_TOP_HALF_MM = HEAD_TUBE_UPPER_ID / 2 + HEAD_TUBE_WALL;
const HEAD_BOTTOM_HALF_MM = HEAD_TUBE_LOWER_ID / 2 + HEAD_TUBE_WALL;
const MIN_HEAD_TUBE_MM = 0.001;

/** The point of a kink {t, n} on the chord from start to end (n to the left of the chord). */
export function kinkPoint(start: Vec, end: Vec, kink: TubeKink): Vec {
  const onChord = along(start, sub(end, start), kink.t);
  return along(onChord, leftPerp(unit(start, end)), kink.n);
}

/** The kink {t, n} of a point against the chord from start to end. */
export function kinkOf(start: Vec, end: Vec, point: Vec): TubeKink {
  const chord = sub(end, start);
  const length2 = dot(chord, chord);
  const rel = sub(point, start);
  return { t: length2 > 0 ? dot(rel, chord) / length2 : 0, n: cross(unit(start, end), rel) };
}

function kinkedTube(start: Vec, end: Vec, kinks: readonly TubeKink[]): FrameTube {
  const points = kinks.map((k) => kinkPoint(start, end, k));
  const inOrder = kinks.map((k, i) => ({ t: k.t, p: points[i]! })).sort((a, b) => a.t - b.t);
  return { start, end, kinks: points, path: [start, ...inOrder.map((k) => k.p), end] };
}

/** The down tube's kinks: the stored list, or one kink 70 mm ahead of and 15 mm above the tubes' end. */
export function downTubeKinks(size: OutlineSize, start: Vec, tubesEnd: Vec): TubeKink[] {
  if (size.downTube) return size.downTube;
  return [kinkOf(start, tubesEnd, [tubesEnd[0] + DOWN_TUBE_KINK[0], tubesEnd[1] + DOWN_TUBE_KINK[1]])];
}

/** Where the tubes meet: the bottom bracket when the frame carries it, else the frame pivot nearest to it. */
function tubesEndOf(input: FrameInput): Vec {
  if (input.bbOnFrame || input.framePivots.length === 0) return input.bb;
  let best = input.framePivots[0]!.point;
  for (const p of input.framePivots) if (distance(p.point, input.bb) < distance(best, input.bb)) best = p.point;
  return best;
}

/** Head offsets stay at least the tube's radius (or half the head tube) from either end. */
function clampHeadOffset(value: number, radius: number, length: number): number {
  const margin = Math.min(radius, length / 2);
  return Math.min(length - margin, Math.max(margin, value));
}

/** The seat tube's straight length and the top tube's drop below its top, both along u from stTop. */
export interface SeatLayout {
  /** Unit direction from stTop towards stMid. */
  u: Vec;
  straight: number;
  drop: number;
  /** The bounds the straight length is clamped to. */
  shortest: number;
  longest: number;
}

/**
 * How far the seat tube runs straight before its kink and how far below its
 * top the top tube joins, from the size's overrides clamped to what the
 * frame allows: the straight part reaches at least 10 mm past the top tube
 * and no farther than the tubes' end less the seat tube's radius.
 */
export function seatLayout(points: FramePoints, bb: Vec, tubesEnd: Vec, input: Pick<FrameInput, 'tubes' | 'size'>): SeatLayout {
  const { stTop, stMid } = points;
  const u = unit(stTop, stMid);
  const rs = input.tubes.seatTube.front / 2;
  const rt = input.tubes.topTube.rear / 2;
  const size = input.size;
  const defaultDrop = Math.max(dot(sub(bb, stTop), u) - TOP_TUBE_FROM_BB, TOP_TUBE_DROP);
  const baseDrop = size.topTubeDrop ?? (size.seatTubeStraight === undefined ? defaultDrop : TOP_TUBE_DROP);
  const minimumDrop = Math.max(baseDrop, rt);
  const longest = Math.max(SEAT_TUBE_MIN_STRAIGHT, dot(sub(tubesEnd, stTop), u) - rs);
  const byDefault = Math.min(Math.max(SEAT_TUBE_MIN_STRAIGHT, distance(stTop, stMid)), longest);
  const shortest = Math.min(Math.max(SEAT_TUBE_MIN_STRAIGHT, minimumDrop + 10), longest);
  const straight = Math.min(longest, Math.max(shortest, size.seatTubeStraight ?? byDefault));
  const drop = Math.min(straight, Math.max(Math.min(rt, straight), size.topTubeDrop ?? defaultDrop));
  return { u, straight, drop, shortest, longest };
}

/** A tube axis segment with the tube's radius at each end, for the lobes. */
interface AxisSegment {
  a: Vec;
  b: Vec;
  ra: number;
  rb: number;
}

/** The segments of a path whose radius runs linearly with length from r0 to r1. */
function pathSegments(path: readonly Vec[], r0: number, r1: number): AxisSegment[] {
  const lengths = [0];
  for (let i = 1; i < path.length; i++) lengths.push(lengths[i - 1]! + distance(path[i - 1]!, path[i]!));
  const total = lengths[lengths.length - 1]!;
  const radius = (i: number) => (total > 0 ? r0 + ((r1 - r0) * lengths[i]!) / total : r0);
  const out: AxisSegment[] = [];
  for (let i = 0; i + 1 < path.length; i++) {
    if (distance(path[i]!, path[i + 1]!) > 0) out.push({ a: path[i]!, b: path[i + 1]!, ra: radius(i), rb: radius(i + 1) });
  }
  return out;
}

/**
 * A tube along its segments as one capsule per segment (left for the
 * outline's one union to join), its two ends round or flat.
 */
function tubePieces(segments: readonly AxisSegment[], ends: TubeEnd): Shape[] {
  return segments.map((s, i) =>
    tubeChain(
      [
        { center: s.a, radius: s.ra },
        { center: s.b, radius: s.rb },
      ],
      { start: i === 0 ? ends : 'round', end: i === segments.length - 1 ? ends : 'round' },
    ),
  );
}

/** The lobe of a frame pivot against the nearest tube axis segment, the body half width taken at its foot. */
function frameLobe(pivot: Pivot, segments: readonly AxisSegment[]): Shape {
  let best: AxisSegment | null = null;
  let bestDistance = Infinity;
  for (const s of segments) {
    const d = distance(pivot.point, closestOnSegment(pivot.point, s.a, s.b));
    if (d < bestDistance) {
      bestDistance = d;
      best = s;
    }
  }
  if (!best) return [];
  const foot = closestOnSegment(pivot.point, best.a, best.b);
  const share = distance(best.a, foot) / distance(best.a, best.b);
  const axis: MemberAxis = {
    a: best.a,
    b: best.b,
    halfWidth: best.ra + (best.rb - best.ra) * share,
    radiusA: best.ra,
    radiusB: best.rb,
  };
  return lobe(pivot, axis);
}

/**
 * The frame outline, or null for non-finite head-tube, seat-tube or
 * bottom-bracket points, a head tube shorter than 0.001 mm, or a seat tube
 * whose top and kink coincide.
 */
export function frameOutline(input: FrameInput): FrameOutline | null {
  const { points: p, bb } = input;
  const { htTop, htBottom, stTop, stMid } = p;
  if (![htTop, htBottom, stTop, stMid, bb].every((v) => isFiniteVec(v))) return null;
  const headLength = distance(htTop, htBottom);
  if (headLength < MIN_HEAD_TUBE_MM || distance(stTop, stMid) === 0) return null;
  const { tubes, size } = input;
  const tubesEnd = tubesEndOf(input);
  const headDown = unit(htTop, htBottom);

  const downOffset = clampHeadOffset(headLength - (size.downTubeHeadOffset ?? DOWN_TUBE_HEAD_OFFSET), tubes.downTube.front / 2, headLength);
  const topOffset = Math.min(
    clampHeadOffset(size.topTubeHeadOffset ?? TOP_TUBE_HEAD_OFFSET, tubes.topTube.front / 2, headLength),
    downOffset,
  );
  const topHead = along(htTop, headDown, topOffset);
  const downHead = along(htTop, headDown, downOffset);

  const seat = seatLayout(p, bb, tubesEnd, input);
  const kink = along(stTop, seat.u, seat.straight);
  const junction = along(stTop, unit(stTop, kink), seat.drop);

  const topTube = kinkedTube(topHead, junction, size.topTube ?? []);
  const downTube = kinkedTube(downHead, tubesEnd, downTubeKinks(size, downHead, tubesEnd));
  const seatPath = [tubesEnd, kink, stTop];

  const n = leftPerp(headDown);
  const head: Shape = normalise([
    [along(htTop, n, HEAD_TOP_HALF_MM), along(htBottom, n, HEAD_BOTTOM_HALF_MM), along(htBottom, n, -HEAD_BOTTOM_HALF_MM), along(htTop, n, -HEAD_TOP_HALF_MM)],
  ]);
  const topSegments = pathSegments(topTube.path, tubes.topTube.front / 2, tubes.topTube.rear / 2);
  const downSegments = pathSegments(downTube.path, tubes.downTube.front / 2, tubes.downTube.rear / 2);
  const seatSegments = pathSegments(seatPath, tubes.seatTube.front / 2, tubes.seatTube.rear / 2);
  const pieces: Shape[] = [
    head,
    ...tubePieces(topSegments, 'round'),
    ...tubePieces(downSegments, 'round'),
    ...tubePieces(seatSegments, 'butt'),
    disc(tubesEnd, tubes.seatTube.front / 2),
  ];
  const segments: AxisSegment[] = [
    { a: htTop, b: htBottom, ra: HEAD_TOP_HALF_MM, rb: HEAD_BOTTOM_HALF_MM },
    ...topSegments,
    ...downSegments,
    ...seatSegments,
  ];
  for (const pivot of input.framePivots) pieces.push(frameLobe(pivot, segments));

  const rounded = roundedUnion(pieces, CORNER_RADIUS);
  const polygons = input.bbOnFrame ? difference(rounded, bore(input.bbPivot)) : rounded;
  return {
    polygons,
    pathData: shapePath(polygons),
    tubes: { topTube, downTube, seatTube: { start: tubesEnd, end: stTop, kink } },
    topTubeJunction: junction,
    headJunctions: { topTube: topHead, downTube: downHead },
    headTube: { top: htTop, bottom: htBottom },
  };
}

/** A headset cup's outline and path data. */
export interface CupOutline {
  polygons: Shape;
  pathData: string;
}

/**
 * A cup standing `stack` out from a head tube face along `out`: half width
 * `face` at the face and after the flange (0.3 of the stack, at most 3 mm),
 * `end` at its far end, corners rounded with radius 2. None for a stack of
 * 0.001 mm or less.
 */
function cup(face: Vec, out: Vec, stack: number, faceHalf: number, endHalf: number): CupOutline | null {
  if (!isFiniteVec(face) || !isFiniteVec(out) || !(stack > MIN_HEAD_TUBE_MM) || !Number.isFinite(stack)) return null;
  const flange = Math.min(stack * HEADSET_CUP_FLANGE_RATIO, HEADSET_CUP_FLANGE_MAX);
  const n = leftPerp(out);
  const at = (d: number, w: number) => along(along(face, out, d), n, w);
  const profile = [at(0, faceHalf), at(flange, faceHalf), at(stack, endHalf), at(stack, -endHalf), at(flange, -faceHalf), at(0, -faceHalf)];
  const polygons = normalise([fillet(profile, STACK_CORNER_RADIUS, true)]);
  return { polygons, pathData: shapePath(polygons) };
}

/** The lower cup below the head tube, from htBottom towards lcsBottom. */
export function lowerHeadsetCup(points: FramePoints): CupOutline | null {
  const down = unit(points.htTop, points.htBottom);
  const stack = dot(sub(points.lcsBottom, points.htBottom), down);
  const half = HEAD_BOTTOM_HALF_MM - HEADSET_CUP_INSET;
  return cup(points.htBottom, down, stack, half, half - HEADSET_CUP_BODY_TAPER);
}

/** The upper cup above the head tube, `stack` tall, narrowing to the 35 mm top. */
export function upperHeadsetCup(points: FramePoints, stack: number): CupOutline | null {
  const up = unit(points.htBottom, points.htTop);
  return cup(points.htTop, up, stack, HEAD_TOP_HALF_MM - HEADSET_CUP_INSET, UPPER_HEADSET_CUP_TOP_DIAMETER / 2);
}
