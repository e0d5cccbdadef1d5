// Link-plate pieces: lobes that join a pivot boss to a member, truss
// members with their openings, and the clean-up round a bottom-bracket shell.
import {
  BB_SHELL_FILLET,
  BEND_PIVOT_SURROUND,
  CORNER_RADIUS,
  LOBE_TAPER,
  NECK_MAX_LEAN,
  TRUSS_MAX_PROTRUSION,
  TRUSS_MIN_HEIGHT_RATIO,
  TRUSS_MIN_HOLE_AREA,
} from './constants';
import { difference, intersection, offset, roundedUnion, union } from './clip';
import { hasHoles, normalise, pointInShape, shapeArea, signedArea } from './polygon';
import { bore, boss, bossRadius, circlePoints, disc, hullIndices, hullOf, hullOfCircles, PIVOT_MATCH_MM } from './primitives';
import type { Pivot, Shape, Vec } from './types';
import { along, closestOnSegment, cross, distance, dot, isFiniteVec, leftPerp, sub, unit } from './vector';

/** A member's axis from a to b, its body half width and its end radii. */
export interface MemberAxis {
  a: Vec;
  b: Vec;
  halfWidth: number;
  radiusA: number;
  radiusB: number;
}

function usableAxis(axis: MemberAxis): boolean {
  return (
    isFiniteVec(axis.a) &&
    isFiniteVec(axis.b) &&
    distance(axis.a, axis.b) > 0 &&
    [axis.halfWidth, axis.radiusA, axis.radiusB].every((v) => Number.isFinite(v) && v >= 0)
  );
}

const bodies = new WeakMap<MemberAxis, Shape>();

/** The member body: the hull of the end discs (kept per axis record, which callers must not change). */
export function memberBody(axis: MemberAxis): Shape {
  if (!usableAxis(axis)) return [];
  let body = bodies.get(axis);
  if (!body) {
    body = hullOfCircles([
      { center: axis.a, radius: axis.radiusA },
      { center: axis.b, radius: axis.radiusB },
    ]);
    bodies.set(axis, body);
  }
  return body;
}

/** Clips a convex polygon to the inside of a counter-clockwise convex polygon. */
function clipConvex(subject: Vec[], clip: readonly Vec[]): Vec[] {
  let out = subject;
  for (let i = 0; i < clip.length && out.length > 0; i++) {
    const a = clip[i]!;
    const edge = sub(clip[(i + 1) % clip.length]!, a);
    const side = (p: Vec) => cross(edge, sub(p, a));
    const input = out;
    out = [];
    for (let j = 0; j < input.length; j++) {
      const p = input[j]!;
      const q = input[(j + 1) % input.length]!;
      const sp = side(p);
      const sq = side(q);
      if (sp >= 0) out.push(p);
      if ((sp >= 0) !== (sq >= 0)) out.push(along(p, sub(q, p), sp / (sp - sq)));
    }
  }
  return out;
}

/**
 * Where the neck of a leaning pivot meets the axis: the foot moves to where
 * the pivot's `toward` line crosses the axis line, leaning at most
 * NECK_MAX_LEAN from square, and stays on the segment.
 */
function leanedFoot(pivot: Pivot, axis: MemberAxis, foot: Vec): Vec {
  const toward = pivot.toward;
  if (!isFiniteVec(toward) || (toward[0] === 0 && toward[1] === 0)) return foot;
  const u = unit(axis.a, axis.b);
  const n = leftPerp(u);
  const across = dot(toward, n);
  const lengthwise = dot(toward, u);
  const max = (NECK_MAX_LEAN * Math.PI) / 180;
  const lean = across === 0 ? Math.sign(lengthwise) * max : Math.atan(lengthwise / across);
  const clamped = Math.max(-max, Math.min(max, lean));
  const height = dot(sub(pivot.point, axis.a), n);
  return closestOnSegment(along(foot, u, -height * Math.tan(clamped)), axis.a, axis.b);
}

/**
 * A pivot boss joined to a member. A pivot within the body half width of
 * the axis is its boss disc alone; otherwise the lobe is the convex hull of
 * the boss and a neck: the part of the member body within b·taper along the
 * axis either side of the foot (b the boss radius), reaching max(rA, rB) + b
 * across.
 */
export function lobe(pivot: Pivot, axis: MemberAxis, taper = LOBE_TAPER): Shape {
  if (!isFiniteVec(pivot.point) || !usableAxis(axis) || !(taper > 0)) return [];
  const b = bossRadius(pivot);
  if (!(b > 0) || !Number.isFinite(b)) return [];
  const foot = closestOnSegment(pivot.point, axis.a, axis.b);
  if (distance(pivot.point, foot) <= axis.halfWidth) return disc(pivot.point, b);
  const centre = leanedFoot(pivot, axis, foot);
  const u = unit(axis.a, axis.b);
  const n = leftPerp(u);
  const reach = b * taper;
  const across = Math.max(axis.radiusA, axis.radiusB) + b;
  const box: Vec[] = [
    along(along(centre, u, -reach), n, -across),
    along(along(centre, u, reach), n, -across),
    along(along(centre, u, reach), n, across),
    along(along(centre, u, -reach), n, across),
  ];
  const body = memberBody(axis)[0] ?? [];
  const neck = clipConvex(body, box);
  return hullOf([...circlePoints({ center: pivot.point, radius: b }), ...neck]);
}

/** Signed height of p above the line from a to b (left of a→b positive). */
function heightAbove(p: Vec, a: Vec, b: Vec): number {
  return cross(unit(a, b), sub(p, a));
}

/**
 * A pivot carries a truss member when it is no sensor mount and stands at
 * least twice the body half width off the axis, and either 0.3 of the axis
 * length or TRUSS_MAX_PROTRUSION off it.
 */
export function qualifiesForTruss(pivot: Pivot, a: Vec, b: Vec, halfWidth: number): boolean {
  if (pivot.sensor || !isFiniteVec(pivot.point) || !isFiniteVec(a) || !isFiniteVec(b)) return false;
  if (distance(a, b) === 0) return false;
  const h = Math.abs(heightAbove(pivot.point, a, b));
  return h >= 2 * halfWidth && (h >= TRUSS_MIN_HEIGHT_RATIO * distance(a, b) || h >= TRUSS_MAX_PROTRUSION);
}

/** A corner of a truss member: its centre, tube radius, boss radius and eye radius (0: none). */
export interface TrussCorner {
  center: Vec;
  radius: number;
  boss: number;
  eye: number;
}

/** Corners in order round the member. */
export type TrussMember = TrussCorner[];

export interface TrussLink {
  /** The link's pivots, deduplicated. */
  pivots: readonly Pivot[];
  a: Vec;
  b: Vec;
  halfWidth: number;
  /** Tube and boss radius at a and b; the half width when not given. */
  radiusA?: number;
  radiusB?: number;
  /** Long links bend their members through inner pivots. */
  bend: boolean;
}

function groupMembers(corners: TrussCorner[], bend: boolean): TrussMember[] {
  const [cornerA, cornerB] = corners as [TrussCorner, TrussCorner];
  const ring = hullIndices(corners.map((c) => c.center));
  const onRing = new Set(ring);
  const inner = corners.filter((_, i) => !onRing.has(i));
  const outer = ring.map((i) => corners[i]!);
  if (!bend) return [outer, ...inner.map((c) => [cornerA, cornerB, c])];

  // Each inner corner bends the outer edge nearest to it.
  const flat = outer.map((c) => ({ ...c, eye: 0 }));
  const onEdge: { corner: TrussCorner; t: number }[][] = flat.map(() => []);
  for (const c of inner) {
    let best = 0;
    let bestDistance = Infinity;
    flat.forEach((start, i) => {
      const end = flat[(i + 1) % flat.length]!;
      const d = distance(c.center, closestOnSegment(c.center, start.center, end.center));
      if (d < bestDistance) {
        bestDistance = d;
        best = i;
      }
    });
    const start = flat[best]!.center;
    const edge = sub(flat[(best + 1) % flat.length]!.center, start);
    onEdge[best]!.push({ corner: c, t: dot(sub(c.center, start), edge) });
  }
  for (const list of onEdge) list.sort((x, y) => x.t - y.t);
  const bent: TrussMember = flat.flatMap((c, i) => [c, ...onEdge[i]!.map((e) => e.corner)]);
  const members: TrussMember[] = [bent];
  flat.forEach((start, i) => {
    if (onEdge[i]!.length === 0) return;
    members.push([start, ...onEdge[i]!.map((e) => e.corner), flat[(i + 1) % flat.length]!]);
  });
  return members;
}

/**
 * The truss members of a link, group by group. Qualifying pivots form one
 * group when the link bends and every pivot either qualifies or sits on an
 * axis end; otherwise one group per side of the axis.
 */
export function trussGroups(link: TrussLink): TrussMember[][] {
  const { a, b, halfWidth: w, bend } = link;
  if (!isFiniteVec(a) || !isFiniteVec(b) || distance(a, b) === 0 || !(w >= 0)) return [];
  const qualifying = link.pivots.filter((p) => qualifiesForTruss(p, a, b, w));
  if (qualifying.length === 0) return [];
  const atEnd = (p: Pivot) => distance(p.point, a) <= PIVOT_MATCH_MM || distance(p.point, b) <= PIVOT_MATCH_MM;
  const oneGroup = bend && link.pivots.every((p) => qualifying.includes(p) || atEnd(p));
  const groups = oneGroup
    ? [qualifying]
    : [qualifying.filter((p) => heightAbove(p.point, a, b) > 0), qualifying.filter((p) => heightAbove(p.point, a, b) < 0)];
  const ra = link.radiusA ?? w;
  const rb = link.radiusB ?? w;
  return groups
    .filter((g) => g.length > 0)
    .map((g) => {
      const corners: TrussCorner[] = [
        { center: a, radius: ra, boss: ra, eye: 0 },
        { center: b, radius: rb, boss: rb, eye: 0 },
        ...g.map((p) => ({
          center: p.point,
          radius: Math.max(bossRadius(p), w),
          boss: bossRadius(p),
          eye: bend && p.surround === undefined ? p.diameter / 2 + BEND_PIVOT_SURROUND : 0,
        })),
      ];
      return groupMembers(corners, bend);
    });
}

/** The web of a member: its corner polygon, a tube along each side and the corner eyes. */
export function trussWeb(member: TrussMember): Shape {
  if (member.length < 3) return [];
  const pieces: Shape[] = [normalise([member.map((c) => c.center)])];
  member.forEach((c, i) => {
    const next = member[(i + 1) % member.length]!;
    pieces.push(
      hullOfCircles([
        { center: c.center, radius: c.radius },
        { center: next.center, radius: next.radius },
      ]),
    );
    if (c.eye > 0) pieces.push(disc(c.center, c.eye));
  });
  return union(...pieces);
}

export interface OpeningOptions {
  /** How far the opening stands in from the corner centres. */
  inset: number;
  /** Lobes the opening must leave whole. */
  lobes?: readonly Shape[];
  /** Pivot positions no opening may hold or touch. */
  pivots?: readonly Vec[];
}

/**
 * The hole cut through a member: its corner polygon shrunk by the inset,
 * clear of the corner eyes and the given lobes, rounded, clear of every
 * corner boss. None for a member under TRUSS_MIN_HOLE_AREA, for a hole under
 * it, or for one that would hold a given pivot.
 */
export function trussOpening(member: TrussMember, options: OpeningOptions): Shape {
  const centres = member.map((c) => c.center);
  if (centres.length < 3 || !centres.every((p) => isFiniteVec(p)) || !Number.isFinite(options.inset)) return [];
  if (Math.abs(signedArea(centres)) < TRUSS_MIN_HOLE_AREA) return [];
  const shrunk = offset(normalise([centres]), -options.inset, 'miter');
  // Discs and lobes are convex and hole-free, so they cut as one set without a union first.
  const eyes = member.filter((c) => c.eye > 0).flatMap((c) => disc(c.center, c.eye));
  const cleared = difference(shrunk, [...eyes, ...(options.lobes ?? []).flat()]);
  const rounded = roundedUnion([cleared], CORNER_RADIUS);
  const opening = difference(rounded, member.flatMap((c) => disc(c.center, c.boss)));
  if (shapeArea(opening) < TRUSS_MIN_HOLE_AREA) return [];
  if ((options.pivots ?? []).some((p) => pointInShape(p, opening) !== 'outside')) return [];
  return opening;
}

/**
 * Openings of a plate that carries the bottom bracket. Those reaching within
 * BB_SHELL_FILLET of its boss are cut back to the boss and opened by that
 * radius, and dropped if that leaves a hole in them; the bore is added.
 */
export function bbShellOpenings(openings: readonly Shape[], bb: Pivot): Shape[] {
  if (!isFiniteVec(bb.point)) return [...openings];
  const zone = disc(bb.point, bossRadius(bb) + BB_SHELL_FILLET);
  const shell = boss(bb);
  const out: Shape[] = [];
  for (const opening of openings) {
    if (intersection(opening, zone).length === 0) {
      out.push(opening);
      continue;
    }
    const cut = difference(opening, shell);
    const opened = offset(offset(cut, -BB_SHELL_FILLET, 'round'), BB_SHELL_FILLET, 'round');
    if (opened.length > 0 && !hasHoles(opened)) out.push(opened);
  }
  const hole = bore(bb);
  if (hole.length > 0) out.push(hole);
  return out;
}
