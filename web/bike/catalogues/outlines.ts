// The shock outline format (`ShockOutline`), its validation and stretching
// an outline to another eye-to-eye length and stroke.
import { z } from 'zod';
import data from './data/shock-outlines.json';
import { roundTo } from '../numeric/numbers';

const point = z.tuple([z.number(), z.number()]);

const lineSegment = z.tuple([point]);
const cubicSegment = z.tuple([point, point, point]);
const arcSegment = z.object({ to: point, center: point, sweep: z.union([z.literal(0), z.literal(1)]) });
const segment = z.union([lineSegment, cubicSegment, arcSegment]);

const ringSchema = z.object({ start: point, segments: z.array(segment).min(1) });

const rangeSchema = z.object({ min: z.number().optional(), max: z.number().optional() });

const zoneSchema = z
  .object({
    from: z.number(),
    to: z.number(),
    k: z.object({ L: z.number(), S: z.number(), travel: z.number() }),
    label: z.string().optional(),
  })
  .refine((zone) => zone.to >= zone.from, { message: 'to must be >= from', path: ['to'] });

const partSchema = z.object({
  id: z.string().regex(/^[a-z0-9][a-z0-9-]*$/, { message: 'lowercase letters, digits and dashes' }),
  name: z.string(),
  anchor: z.enum(['body', 'shaft']),
  z: z.number().int(),
  when: z.object({ eyeToEye: rangeSchema.optional(), stroke: rangeSchema.optional() }),
  rings: z.array(ringSchema),
  path: z.string(),
  stretch: z.array(zoneSchema),
});

const springSchema = z.object({
  od: z.number(),
  wire: z.number(),
  targetPitch: z.number(),
  bodySeat: z.number(),
  shaftSeat: z.number(),
});

export const shockOutlineSchema = z.object({
  version: z.literal(1),
  name: z.string(),
  reference: z.object({ eyeToEye: z.number(), stroke: z.number() }),
  parts: z.array(partSchema),
  spring: springSchema.nullable().default(null),
});

export type OutlinePoint = [number, number];
export type LineSegment = [OutlinePoint];
export type CubicSegment = [OutlinePoint, OutlinePoint, OutlinePoint];
export interface ArcSegment {
  to: OutlinePoint;
  center: OutlinePoint;
  sweep: 0 | 1;
}
export type OutlineSegment = LineSegment | CubicSegment | ArcSegment;
export interface OutlineRing {
  start: OutlinePoint;
  segments: OutlineSegment[];
}
export type StretchZone = z.output<typeof zoneSchema>;
export type ShockOutlinePart = z.output<typeof partSchema>;
export type ShockSpring = z.output<typeof springSchema>;
export type ShockOutline = z.output<typeof shockOutlineSchema>;

/** Reads an outline; a part or zone that breaks the rules is refused. */
export function readShockOutline(value: unknown): ShockOutline {
  const r = shockOutlineSchema.safeParse(value);
  if (!r.success) {
    const first = r.error.issues[0];
    throw new Error(`Invalid shock outline: ${first ? `${first.path.join('.')}: ${first.message}` : 'unreadable'}`);
  }
  return r.data;
}

/** The built-in outlines, drawn from each model's reference dimensions. */
export const SHOCK_OUTLINES: readonly ShockOutline[] = data.outlines.map(readShockOutline);

export function shockOutlineByName(name: string): ShockOutline | undefined {
  return SHOCK_OUTLINES.find((o) => o.name === name);
}

export interface StretchTarget {
  eyeToEye: number;
  stroke: number;
  /** Travel into the stroke; 0 in the drawing. */
  travel?: number;
}

function inRange(v: number, range: { min?: number; max?: number } | undefined): boolean {
  if (!range) return true;
  if (range.min !== undefined && v < range.min) return false;
  if (range.max !== undefined && v > range.max) return false;
  return true;
}

/** How far a point at x moves along x under the part's zones. */
export function zoneDisplacement(x: number, zones: readonly StretchZone[], reference: ShockOutline['reference'], target: StretchTarget): number {
  let dx = 0;
  for (const zone of zones) {
    const raw =
      zone.k.L * (target.eyeToEye - reference.eyeToEye) +
      zone.k.S * (target.stroke - reference.stroke) +
      zone.k.travel * (target.travel ?? 0);
    const amount = Math.max(raw, -(zone.to - zone.from));
    if (x <= zone.from) continue;
    if (x >= zone.to) dx += amount;
    else dx += (amount * (x - zone.from)) / (zone.to - zone.from);
  }
  return dx;
}

function movePoint(p: OutlinePoint, zones: readonly StretchZone[], ref: ShockOutline['reference'], target: StretchTarget): OutlinePoint {
  return [p[0] + zoneDisplacement(p[0], zones, ref, target), p[1]];
}

function isArc(seg: OutlineSegment): seg is ArcSegment {
  return !Array.isArray(seg);
}

/** The mid point of an arc from `from` along the segment. */
function arcMidPoint(from: OutlinePoint, seg: ArcSegment): OutlinePoint {
  const [cx, cy] = seg.center;
  const r = Math.hypot(from[0] - cx, from[1] - cy);
  const a0 = Math.atan2(from[1] - cy, from[0] - cx);
  const a1 = Math.atan2(seg.to[1] - cy, seg.to[0] - cx);
  let sweep = seg.sweep === 1 ? a1 - a0 : a0 - a1;
  while (sweep <= 0) sweep += 2 * Math.PI;
  const mid = a0 + (seg.sweep === 1 ? sweep / 2 : -sweep / 2);
  return [cx + r * Math.cos(mid), cy + r * Math.sin(mid)];
}

/** Moves one ring: every point along x; an arc keeps its sweep and its centre moves with the arc's mid point. */
export function stretchRing(ring: OutlineRing, zones: readonly StretchZone[], ref: ShockOutline['reference'], target: StretchTarget): OutlineRing {
  let cur = ring.start;
  const segments = ring.segments.map((seg): OutlineSegment => {
    if (isArc(seg)) {
      const mid = arcMidPoint(cur, seg);
      const shift = zoneDisplacement(mid[0], zones, ref, target);
      cur = seg.to;
      return {
        to: movePoint(seg.to, zones, ref, target),
        center: [seg.center[0] + shift, seg.center[1]],
        sweep: seg.sweep,
      };
    }
    cur = seg[seg.length - 1]!;
    return seg.map((p) => movePoint(p, zones, ref, target)) as OutlineSegment;
  });
  return { start: movePoint(ring.start, zones, ref, target), segments };
}

function num(v: number): string {
  return String(roundTo(v, 3));
}

/** The rings as path text with the commands M, L, A, C and Z. */
export function ringsToPath(rings: readonly OutlineRing[]): string {
  const out: string[] = [];
  for (const ring of rings) {
    let cur = ring.start;
    out.push(`M ${num(cur[0])} ${num(cur[1])}`);
    for (const seg of ring.segments) {
      if (isArc(seg)) {
        const r = Math.hypot(cur[0] - seg.center[0], cur[1] - seg.center[1]);
        const a0 = Math.atan2(cur[1] - seg.center[1], cur[0] - seg.center[0]);
        const a1 = Math.atan2(seg.to[1] - seg.center[1], seg.to[0] - seg.center[0]);
        let sweep = seg.sweep === 1 ? a1 - a0 : a0 - a1;
        while (sweep <= 0) sweep += 2 * Math.PI;
        const large = sweep > Math.PI + 1e-9 ? 1 : 0;
        out.push(`A ${num(r)} ${num(r)} 0 ${large} ${seg.sweep} ${num(seg.to[0])} ${num(seg.to[1])}`);
        cur = seg.to;
      } else if (seg.length === 1) {
        cur = seg[0];
        out.push(`L ${num(cur[0])} ${num(cur[1])}`);
      } else {
        const [c1, c2, p] = seg;
        out.push(`C ${num(c1[0])} ${num(c1[1])} ${num(c2[0])} ${num(c2[1])} ${num(p[0])} ${num(p[1])}`);
        cur = p;
      }
    }
    out.push('Z');
  }
  return out.join(' ');
}

/**
 * The parts of an outline drawn for a shock of the target size: those whose
 * `when` bounds admit it, in ascending `z`, each ring stretched by its zones.
 */
export function stretchShockOutline(outline: ShockOutline, target: StretchTarget): ShockOutlinePart[] {
  return outline.parts
    .filter((p) => inRange(target.eyeToEye, p.when.eyeToEye) && inRange(target.stroke, p.when.stroke))
    .map((p, i) => ({ p, i }))
    .sort((a, b) => a.p.z - b.p.z || a.i - b.i)
    .map(({ p }) => {
      const rings = (p.rings as OutlineRing[]).map((r) => stretchRing(r, p.stretch, outline.reference, target));
      return { ...p, rings, path: ringsToPath(rings) };
    });
}
