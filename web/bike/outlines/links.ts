// The moving links: which points each carries, their wireframe shapes with
// chip lines and travel transforms, and their plate outlines built once in
// the static pose.
import {
  LinkId,
  LinkageType,
  PointId,
  linkTopology,
  type CarriedPoint,
  type SolverInfo,
  type TopologySettings,
} from '@/bike/schema';
import type { LinkTransform, TravelSweep } from '@/bike/solver';
import {
  BRAKE_ARM_TUBE_DIAMETER,
  LOBE_TAPER,
  SHORT_LINK_LOBE_TAPER,
  SHORT_LINK_MEMBER_SCALE,
  bbShellOpenings,
  bore,
  boss,
  bossRadius,
  dedupePivots,
  difference,
  distance,
  farthestPair,
  hullOf,
  isFiniteVec,
  lobe,
  memberBody,
  pivotAt,
  qualifiesForTruss,
  roundedUnion,
  shapePath,
  thickLine,
  trussGroups,
  trussOpening,
  trussWeb,
  union,
  type MemberAxis,
  type Pivot,
  type Shape,
  type Vec,
} from '../shapes';

export const INVALID_LINK_MESSAGE = 'Invalid link selected';

/** A link is long when its span exceeds this (mm). */
export const LONG_LINK_SPAN_MM = 300;

/** The point each link turns about in the travel sweep. */
const ROTATION_POINTS: Readonly<Record<number, number>> = {
  [LinkId.L1]: PointId.FR_L1,
  [LinkId.L2]: PointId.L1_L2,
  [LinkId.L3]: PointId.L3_FR,
  [LinkId.L4]: PointId.L4_START,
  [LinkId.L5]: PointId.L4_L5,
  [LinkId.BRAKE1]: PointId.REAR_WHEEL,
  [LinkId.BRAKE2]: PointId.BRAKE_PIVOT,
};

export interface LinkDefinition {
  link: number;
  /** The points it carries, each with the chip offset table its offset lies in. */
  points: CarriedPoint[];
  rotationPoint: number;
}

/** The links of a bike: link 1; 2 and 3 of a four-bar or six-bar; 4 and 5 of a six-bar; the brake links when used. */
export function linkIds(info: Pick<SolverInfo, 'linkageType' | 'usesBrakeArm'>): number[] {
  const out: number[] = [LinkId.L1];
  if (info.linkageType !== LinkageType.SINGLE) out.push(LinkId.L2, LinkId.L3);
  if (info.linkageType === LinkageType.SIX_BAR) out.push(LinkId.L4, LinkId.L5);
  if (info.usesBrakeArm === 1) out.push(LinkId.BRAKE1, LinkId.BRAKE2);
  return out;
}

/**
 * The points of one link with every attached point whose attachment names
 * it; a slider's link that rides on the tube drops point 6, and brake link 1
 * runs from the rear axle. Fails for a link the bike does not have.
 */
export function linkDefinition(
  link: number,
  info: Pick<SolverInfo, 'linkageType' | 'usesBrakeArm' | 'sliderRef'>,
  settings: TopologySettings,
  topology = linkTopology(settings),
): LinkDefinition {
  if (!linkIds(info).includes(link)) throw new Error(INVALID_LINK_MESSAGE);
  let points = [...(topology[link]?.points ?? [])];
  const slider = info.linkageType !== LinkageType.SINGLE ? info.sliderRef : 0;
  if ((slider === 1 && link === LinkId.L2) || (slider === 2 && link === LinkId.L3)) {
    points = points.filter((p) => p.point !== PointId.L2_L3);
  }
  if (link === LinkId.BRAKE1 && !points.some((p) => p.point === PointId.REAR_WHEEL)) {
    points = [{ point: PointId.REAR_WHEEL, table: 'primary' }, ...points];
  }
  return { link, points, rotationPoint: ROTATION_POINTS[link]! };
}

/** Every link of the bike, in link order. */
export function linkList(
  info: Pick<SolverInfo, 'linkageType' | 'usesBrakeArm' | 'sliderRef'>,
  settings: TopologySettings,
): LinkDefinition[] {
  const topology = linkTopology(settings);
  return linkIds(info).map((link) => linkDefinition(link, info, settings, topology));
}

/** The points the frame carries (point 4, point 7 and the frame's attachments), with their offset tables. */
export function frameCarriedPoints(settings: TopologySettings): CarriedPoint[] {
  return linkTopology(settings)[LinkId.FRAME]?.points ?? [];
}

export interface ChipLine {
  point: number;
  from: Vec;
  to: Vec;
}

/**
 * Where each point sits with the selected chip's offset taken off (the
 * offset from the table the point's record names), and a line to it from
 * every point with a non-zero offset.
 */
export function chipLinesOf(
  carried: readonly CarriedPoint[],
  points: readonly Vec[],
  chip: { primary: readonly (readonly number[])[]; secondary: readonly (readonly number[])[] },
): { chipPoints: Vec[]; chipLines: ChipLine[] } {
  const chipPoints: Vec[] = [];
  const chipLines: ChipLine[] = [];
  for (const { point, table } of carried) {
    const at = points[point];
    if (!isFiniteVec(at)) continue;
    const offset = chip[table][point] ?? [0, 0];
    const dx = offset[0] ?? 0;
    const dy = offset[1] ?? 0;
    const moved: Vec = [at[0] - dx, at[1] - dy];
    chipPoints.push(moved);
    if (dx !== 0 || dy !== 0) chipLines.push({ point, from: at, to: moved });
  }
  return { chipPoints, chipLines };
}

export interface LinkShape {
  linkIdx: number;
  points: number[];
  /** The convex hull of the points and chip points, for the wireframe drawing. */
  outline: Vec[];
  rotationPointIndex: number;
  /** The rotation point's static position, where the link's group is placed. */
  rotationPoint: Vec;
  chipLines: ChipLine[];
  chipPoints: Vec[];
  /** The link's motion at the shown travel state. */
  transform: LinkTransform;
}

/** The link's motion in a sweep state; none when the sweep has no entry for it. */
export function linkTransform(sweep: TravelSweep | null, state: number, link: number): LinkTransform {
  const found = sweep?.transforms[state]?.find((t) => t.link === link);
  if (!found || !Number.isFinite(found.rot) || !isFiniteVec(found.disp)) return { link, rot: 0, disp: [0, 0] };
  return { link, rot: found.rot, disp: [found.disp[0], found.disp[1]] };
}

/** A link's wireframe shape in the static pose, with its chip lines and its motion at a travel state. */
export function linkShape(
  def: LinkDefinition,
  points: readonly Vec[],
  chip: Parameters<typeof chipLinesOf>[2],
  transform: LinkTransform,
): LinkShape {
  const { chipPoints, chipLines } = chipLinesOf(def.points, points, chip);
  const own = def.points.map((p) => points[p.point]).filter((p): p is Vec => isFiniteVec(p));
  const hull = hullOf([...own, ...chipPoints])[0] ?? own;
  const rotation = points[def.rotationPoint];
  return {
    linkIdx: def.link,
    points: def.points.map((p) => p.point),
    outline: hull,
    rotationPointIndex: def.rotationPoint,
    rotationPoint: isFiniteVec(rotation) ? [rotation[0], rotation[1]] : [0, 0],
    chipLines,
    chipPoints,
    transform,
  };
}

/** Brake links first, then short links, then long ones, each in link order. */
export function drawOrderedLinkShapes<T extends { linkIdx: number }>(shapes: readonly T[], isLong: (link: number) => boolean): T[] {
  const brake = (s: T) => s.linkIdx === LinkId.BRAKE1 || s.linkIdx === LinkId.BRAKE2;
  return [
    ...shapes.filter(brake),
    ...shapes.filter((s) => !brake(s) && !isLong(s.linkIdx)),
    ...shapes.filter((s) => !brake(s) && isLong(s.linkIdx)),
  ];
}

/** The greatest distance between two of the pivots; 0 under two pivots. */
export function linkSpan(pivots: readonly Pivot[]): number {
  const pair = farthestPair(pivots);
  return pair ? distance(pair[0].point, pair[1].point) : 0;
}

export interface PlateInput {
  /** The link's pivots, deduplicated. */
  pivots: readonly Pivot[];
  isLong: boolean;
  isStay: boolean;
  isBrake: boolean;
  /** The rear axle when the link carries it. */
  rearAxle: Vec | null;
  /** The link's frame-mounted pivot positions, in point order. */
  frameMounted: readonly Vec[];
  /** The bottom bracket's pivot when the link carries it. */
  bb: Pivot | null;
}

/**
 * The ends of the plate's axis: the rear axle of a stay that carries it and
 * the first frame-mounted pivot of a long link, as far as they are pivots of
 * the link; the second end is the next of them or the pivot farthest from
 * the first; without either, the farthest pair.
 */
export function axisEnds(input: PlateInput): [Pivot, Pivot] | null {
  const { pivots } = input;
  const candidates: Vec[] = [];
  if (input.isStay && input.rearAxle) candidates.push(input.rearAxle);
  if (input.isLong && input.frameMounted[0]) candidates.push(input.frameMounted[0]);
  const matches: Pivot[] = [];
  for (const c of candidates) {
    const hit = pivotAt(pivots, c);
    if (hit && !matches.includes(hit)) matches.push(hit);
  }
  const first = matches[0];
  if (!first) return farthestPair(pivots);
  if (matches[1]) return [first, matches[1]];
  let far: Pivot | null = null;
  for (const p of pivots) if (p !== first && (!far || distance(p.point, first.point) > distance(far.point, first.point))) far = p;
  return far ? [first, far] : null;
}

/**
 * A link plate: the body between the axis ends, lobes to the pivots no truss
 * member serves, the truss members, less their openings (cleaned round the
 * bottom-bracket shell, with its bore, on a link that carries it).
 */
export function linkPlate(input: PlateInput): Shape {
  const pivots = input.pivots.filter((p) => isFiniteVec(p.point));
  if (pivots.length === 0) return [];
  const ends = axisEnds({ ...input, pivots });
  if (!ends || distance(ends[0].point, ends[1].point) === 0) {
    const lone = pivots[0]!;
    return lone === input.bb ? difference(boss(lone), bore(lone)) : boss(lone);
  }
  const [a, b] = ends;
  const ra = bossRadius(a);
  const rb = bossRadius(b);
  let axis: MemberAxis;
  let body: Shape;
  if (input.isBrake) {
    const half = BRAKE_ARM_TUBE_DIAMETER / 2;
    axis = { a: a.point, b: b.point, halfWidth: half, radiusA: half, radiusB: half };
    body = union(boss(a), boss(b), thickLine([a.point, b.point], half, 'butt'));
  } else {
    axis = { a: a.point, b: b.point, halfWidth: Math.min(ra, rb), radiusA: ra, radiusB: rb };
    body = memberBody(axis);
  }
  const w = axis.halfWidth;
  const taper = !input.isLong && !input.isStay ? SHORT_LINK_LOBE_TAPER : LOBE_TAPER;
  const lobes = new Map(pivots.map((p) => [p, lobe(p, axis, taper)]));
  const members = trussGroups({ pivots, a: a.point, b: b.point, halfWidth: w, radiusA: axis.radiusA, radiusB: axis.radiusB, bend: input.isLong }).flat();
  const served = pivots.filter((p) => qualifiesForTruss(p, a.point, b.point, w));
  const plate = roundedUnion([body, ...pivots.filter((p) => !served.includes(p)).map((p) => lobes.get(p)!), ...members.map(trussWeb)]);

  const notBb = pivots.filter((p) => p !== input.bb);
  const openings = members
    .map((m) =>
      input.isLong
        ? trussOpening(m, {
            inset: w,
            lobes: notBb.filter((p) => p !== a && p !== b).map((p) => lobes.get(p)!),
            pivots: notBb.map((p) => p.point),
          })
        : trussOpening(m, { inset: SHORT_LINK_MEMBER_SCALE * w, pivots: notBb.map((p) => p.point) }),
    )
    .filter((s) => s.length > 0);
  const cuts = input.bb ? bbShellOpenings(openings, input.bb) : openings;
  return cuts.length > 0 ? difference(plate, union(...cuts)) : plate;
}

export interface LinkOutline {
  pathData: string;
  long: boolean;
}

export function linkOutlineOf(shape: Shape, isLong: boolean): LinkOutline {
  return { pathData: shapePath(shape), long: isLong };
}

/** The deduplicated pivots of a link's points. */
export function linkPivots(def: LinkDefinition, record: (point: number) => Pivot): Pivot[] {
  return dedupePivots(def.points.map((p) => record(p.point)));
}
