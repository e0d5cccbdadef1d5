// The lines of a point's tooltip.
import type { Vec } from '@/bike/shapes';
import { POINT_LABELS } from '@/bike/schema';
import { formatForce, type PointForce } from './forces';

export interface TooltipContent {
  title: string;
  lines: string[];
}

/** Tooltips show a seat-tube distance for frame pivots closer than this. */
export const SEAT_TUBE_NOTE_MM = 50;

export function pointTitle(point: number): string {
  return `Point: ${POINT_LABELS[point] ?? `P${point}`}`;
}

/** Shortest distance from p to the kinked seat tube (its segments in order). */
export function seatTubeDistance(p: Vec, tube: readonly Vec[]): number {
  let best = Infinity;
  for (let i = 0; i + 1 < tube.length; i++) {
    const a = tube[i]!;
    const b = tube[i + 1]!;
    const dx = b[0] - a[0];
    const dy = b[1] - a[1];
    const len2 = dx * dx + dy * dy;
    const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2));
    best = Math.min(best, Math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy));
  }
  return best;
}

export function tooltipContent(args: {
  title: string;
  /** The position in the displayed frame, relative to the origin. */
  shown: Vec;
  seatTubeDistance?: number | null;
  force?: { label: string; value: PointForce } | null;
}): TooltipContent {
  const lines = [`X: ${args.shown[0].toFixed(2)}`, `Y: ${args.shown[1].toFixed(2)}`];
  const st = args.seatTubeDistance;
  if (st !== null && st !== undefined && st < SEAT_TUBE_NOTE_MM) lines.push(`ST Distance: ${st.toFixed(2)}`);
  if (args.force) {
    const { value, label } = args.force;
    lines.push(
      `Force: ${label}`,
      `X: ${formatForce(value.x, value.unit)}`,
      `Y: ${formatForce(value.y, value.unit)}`,
      `Total: ${formatForce(value.total, value.unit)}`,
    );
  }
  return { title: args.title, lines };
}
