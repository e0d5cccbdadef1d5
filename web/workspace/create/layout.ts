// Laying a linkage template onto a bike: the template's settings and points,
// points moved onto the rear axle, the actual seat angle slackened until the
// seat tube clears the template's frame pivot, and the shock pair made
// consistent.
import type { BikeDefinition, PointPair } from '@/bike/schema';
import { rotateShockPoint } from '@/bike/recompute/steps';
import { roundTo } from '@/bike/numeric/numbers';
import { PIVOT_SURROUND } from '@/bike/shapes/constants';
import { frameGeometry, framePoints } from '@/bike/outlines/framePoints';
import { seatLayout } from '@/bike/outlines/frame';
import { pivotDiameterOf, railMountPoint, runSettings } from '@/bike/outlines/pivots';
import type { LayoutTemplate } from './templates';

export const BB_OFF_FRAME_MESSAGE = 'A layout template expects the BB on the frame';
const LOW_ANGLE = 10;
const HIGH_ANGLE = 170;
const STEPS = 40;

type Vec = [number, number];

/** Signed distance from p to segment a→b: positive when p lies to the right of the direction a→b (y up). */
function signedSegmentDistance(p: Vec, a: Vec, b: Vec): number {
  const dx = b[0] - a[0];
  const dy = b[1] - a[1];
  const len2 = dx * dx + dy * dy;
  const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2));
  const d = Math.hypot(p[0] - a[0] - t * dx, p[1] - a[1] - t * dy);
  const cross = dx * (p[1] - a[1]) - dy * (p[0] - a[0]);
  return cross > 0 ? -d : d;
}

/** The seat tube of one size, from the bottom bracket up: [bb, kink, top]. */
export function seatTubePath(bike: BikeDefinition, size: number, staActual: number): Vec[] {
  const sized = {
    ...bike,
    selectedSize: size,
    geometry: { ...bike.geometry, sta_act: bike.geometry.sta_act.map((v, i) => (i === size ? staActual : v)) },
  };
  const g = frameGeometry(sized);
  const points = framePoints(g);
  const bb: Vec = [g.bbOffset, 0];
  const outlineSize = bike.outline.sizes[size] ?? {};
  const layout = seatLayout(points, bb, bb, { tubes: bike.outline.tubes, size: outlineSize });
  const top = points.stTop;
  const kink: Vec = [top[0] + layout.u[0] * layout.straight, top[1] + layout.u[1] * layout.straight];
  return [bb, kink, [top[0], top[1]]];
}

/** Signed distance from the pivot to the nearer segment of the seat tube. */
export function seatTubeClearance(bike: BikeDefinition, size: number, staActual: number, pivot: Vec): number {
  const [bb, kink, top] = seatTubePath(bike, size, staActual);
  const lower = signedSegmentDistance(pivot, bb!, kink!);
  const upper = signedSegmentDistance(pivot, kink!, top!);
  return Math.abs(lower) <= Math.abs(upper) ? lower : upper;
}

/** Half the larger seat-tube diameter plus the pivot's boss radius as a frame pivot. */
export function seatTubePivotClearance(bike: BikeDefinition, point: number): number {
  const tube = bike.outline.tubes.seatTube;
  const diameter = pivotDiameterOf(point, bike, runSettings(bike.solverInfo), railMountPoint(bike.solverInfo));
  return Math.max(tube.front, tube.rear) / 2 + diameter / 2 + PIVOT_SURROUND;
}

/** The bisection's final upper bound: the slackest actual angle whose tube clears the pivot by `clearance`. */
export function fittedSeatAngle(bike: BikeDefinition, size: number, pivot: Vec, clearance: number): number {
  let lo = LOW_ANGLE;
  let hi = HIGH_ANGLE;
  for (let i = 0; i < STEPS; i++) {
    const mid = (lo + hi) / 2;
    if (seatTubeClearance(bike, size, mid, pivot) - clearance > 0) hi = mid;
    else lo = mid;
  }
  return hi;
}

/**
 * Slackens the actual seat angle of every size whose angle the page did not
 * publish, never making one steeper.
 */
export function fitSeatAngles(bike: BikeDefinition, pivotPoint: number, published: readonly boolean[] = []): void {
  if (bike.solverInfo.bbAttachedTo !== 0) throw new Error(BB_OFF_FRAME_MESSAGE);
  const pivot = bike.points[pivotPoint]!;
  const clearance = seatTubePivotClearance(bike, pivotPoint);
  const next = [...bike.geometry.sta_act];
  for (let size = 0; size < next.length; size++) {
    if (published[size]) continue;
    const fitted = roundTo(fittedSeatAngle(bike, size, [pivot[0], pivot[1]], clearance), 2);
    next[size] = Math.min(next[size]!, fitted);
  }
  bike.geometry.sta_act = next;
}

export interface TemplateContext {
  /** The rear axle computed from the bike's geometry, or null when it cannot be. */
  rearAxle(bike: BikeDefinition): PointPair | null;
  /** Per size: the page published its actual seat angle (kept as it is). */
  staActualPublished?: readonly boolean[];
}

/** Applies the template to a plain bike in place. */
export function applyTemplate(bike: BikeDefinition, template: LayoutTemplate, ctx: TemplateContext): void {
  Object.assign(bike.solverInfo, template.solverInfo);
  const points = bike.points.map((p) => [p[0], p[1]] as PointPair);
  for (const [index, p] of Object.entries(template.points)) points[Number(index)] = [p[0], p[1]];
  bike.points = points;
  if (template.onRearAxle.length > 0) {
    const axle = ctx.rearAxle(bike);
    if (axle) for (const index of template.onRearAxle) bike.points[index] = [axle[0], axle[1]];
  }
  if (template.seatTubePivot !== null) fitSeatAngles(bike, template.seatTubePivot, ctx.staActualPublished);
  rotateShockPoint(bike);
}
