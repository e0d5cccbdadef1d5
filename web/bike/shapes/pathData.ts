// Path data for the canvas: filled polygons, and the curved outlines of
// shock parts and spring coils. No NaN, infinity or "-0.00" is ever written.
import type { OutlineRing, OutlineSegment, ArcSegment } from '@/bike/catalogues';
import type { Shape, Vec } from './types';
import { isFiniteVec } from './vector';

/** v with two decimals; a value that rounds to zero is written "0.00". */
export function fixed2(v: number): string {
  const hundredths = Math.round(Math.abs(v) * 100);
  if (!Number.isFinite(hundredths) || hundredths >= 1e15) {
    const text = v.toFixed(2);
    return text === '-0.00' ? '0.00' : text;
  }
  const whole = Math.floor(hundredths / 100);
  const rest = hundredths - whole * 100;
  const sign = v < 0 && hundredths > 0 ? '-' : '';
  return `${sign}${whole}.${rest < 10 ? '0' : ''}${rest}`;
}

/** v with at most two decimals and no trailing zeros; never "-0". */
export function short2(v: number): string {
  const r = Math.round(v * 100) / 100;
  return r === 0 ? '0' : String(r);
}

/**
 * Each polygon of three or more points as "M x y L x y … Z", two decimals,
 * y negated for the screen. Polygons with a non-finite point are left out.
 */
export function shapePath(shape: Shape): string {
  const parts: string[] = [];
  for (const polygon of shape) {
    if (polygon.length < 3 || !polygon.every((p) => isFiniteVec(p))) continue;
    const text = polygon.map((p, i) => `${i === 0 ? 'M' : 'L'} ${fixed2(p[0])} ${fixed2(-p[1])}`);
    parts.push(`${text.join(' ')} Z`);
  }
  return parts.join(' ');
}

function isArc(seg: OutlineSegment): seg is ArcSegment {
  return !Array.isArray(seg);
}

/** Angle an arc sweeps from `from`, in its stored direction, in (0, 2π]. */
export function arcSpan(from: Vec, seg: ArcSegment): number {
  const a0 = Math.atan2(from[1] - seg.center[1], from[0] - seg.center[0]);
  const a1 = Math.atan2(seg.to[1] - seg.center[1], seg.to[0] - seg.center[0]);
  let span = seg.sweep === 1 ? a1 - a0 : a0 - a1;
  while (span <= 0) span += 2 * Math.PI;
  return span;
}

function ringFinite(ring: OutlineRing): boolean {
  if (!isFiniteVec(ring.start)) return false;
  return ring.segments.every((seg) => (isArc(seg) ? isFiniteVec(seg.to) && isFiniteVec(seg.center) : seg.every((p) => isFiniteVec(p))));
}

/**
 * Rings of lines, cubics and arcs as path data with "M", "L", "C", "A" and
 * "Z", coordinates as given (no y flip). An arc's radius is its start's
 * distance from its centre. A ring with a non-finite point is left out.
 */
export function ringsPath(rings: readonly OutlineRing[]): string {
  const out: string[] = [];
  for (const ring of rings) {
    if (!ringFinite(ring)) continue;
    let cur: Vec = ring.start;
    out.push(`M ${short2(cur[0])} ${short2(cur[1])}`);
    for (const seg of ring.segments) {
      if (isArc(seg)) {
        const r = short2(Math.hypot(cur[0] - seg.center[0], cur[1] - seg.center[1]));
        const large = arcSpan(cur, seg) > Math.PI + 1e-9 ? 1 : 0;
        out.push(`A ${r} ${r} 0 ${large} ${seg.sweep} ${short2(seg.to[0])} ${short2(seg.to[1])}`);
        cur = seg.to;
      } else if (seg.length === 1) {
        cur = seg[0];
        out.push(`L ${short2(cur[0])} ${short2(cur[1])}`);
      } else {
        const [c1, c2, p] = seg;
        out.push(`C ${short2(c1[0])} ${short2(c1[1])} ${short2(c2[0])} ${short2(c2[1])} ${short2(p[0])} ${short2(p[1])}`);
        cur = p;
      }
    }
    out.push('Z');
  }
  return out.join(' ');
}
