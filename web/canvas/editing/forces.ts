// The forces at a kinematic point for its tooltip: per point from the
// stored results' force series, in newtons when the spring model gives wheel
// forces, else as ratios, read at the shown travel.
import { resampleLinear } from '@/bike/numeric';

export interface ForceResults {
  forces?: readonly (readonly number[])[];
  wheel_force?: readonly number[];
  spring_force?: readonly number[];
  leverage?: readonly number[];
  d_shock?: readonly number[];
}

export interface PointForce {
  x: number;
  y: number;
  total: number;
  unit: 'N' | '';
}

const RESAMPLE_STEP = 0.1;

/** The force at point (2 and above) at shock travel `travel` mm; null without results for it. */
export function pointForce(results: ForceResults | null | undefined, point: number, travel: number): PointForce | null {
  if (!results || point < 2) return null;
  const xs = results.forces?.[(point - 2) * 2];
  const ys = results.forces?.[(point - 2) * 2 + 1];
  const d = results.d_shock;
  if (!xs || !ys || !d || d.length < 2) return null;
  const newtons = (results.wheel_force ?? []).some((v) => v !== 0 && Number.isFinite(v));
  const factor = (i: number) => {
    if (!newtons) return 1;
    const lev = results.leverage?.[i];
    const spring = results.spring_force?.[i];
    return lev !== undefined && spring !== undefined && lev !== 0 ? spring / lev : Number.NaN;
  };
  const fx = xs.map((v, i) => v * factor(i));
  const fy = ys.map((v, i) => v * factor(i));
  const rx = resampleLinear(d, fx, RESAMPLE_STEP);
  const ry = resampleLinear(d, fy, RESAMPLE_STEP);
  if (rx.x.length === 0) return null;
  let best = 0;
  for (let i = 1; i < rx.x.length; i++) if (Math.abs(rx.x[i]! - travel) < Math.abs(rx.x[best]! - travel)) best = i;
  const x = rx.y[best]!;
  const y = ry.y[best]!;
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  return { x, y, total: Math.hypot(x, y), unit: newtons ? 'N' : '' };
}

/** A force value as the tooltip prints it. */
export function formatForce(v: number, unit: 'N' | ''): string {
  if (unit === '') return v.toFixed(2);
  return `${Math.abs(v) >= 1000 ? v.toFixed(0) : v.toFixed(1)} N`;
}
