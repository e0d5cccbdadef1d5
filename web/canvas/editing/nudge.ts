// Arrow-key nudges: the step along the arrow's axis, onto the next 0.5 mm
// grid line or by 0.5 mm.
import type { PointMovePlan } from './movePlan';

export const NUDGE_MM = 0.5;
const EPS = 1e-6;
const round6 = (v: number) => Math.round(v * 1e6) / 1e6;

export type ArrowKey = 'ArrowUp' | 'ArrowDown' | 'ArrowLeft' | 'ArrowRight';
export const ARROW_KEYS: readonly ArrowKey[] = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight'];

/** Axis (0 x, 1 y) and sign of an arrow key: up +y, down −y, left −x, right +x. */
export function arrowAxis(key: ArrowKey): { axis: 0 | 1; sign: 1 | -1 } {
  switch (key) {
    case 'ArrowUp':
      return { axis: 1, sign: 1 };
    case 'ArrowDown':
      return { axis: 1, sign: -1 };
    case 'ArrowLeft':
      return { axis: 0, sign: -1 };
    default:
      return { axis: 0, sign: 1 };
  }
}

/** The next grid line from v in the direction of sign. */
export function nextGridValue(v: number, sign: 1 | -1): number {
  const k = sign > 0 ? Math.floor(v / NUDGE_MM + EPS) + 1 : Math.ceil(v / NUDGE_MM - EPS) - 1;
  return round6(k * NUDGE_MM);
}

/** The step a nudge moves the lead by along its axis. */
export function nudgeStep(value: number, sign: 1 | -1, toGrid: boolean): number {
  return toGrid ? nextGridValue(value, sign) - value : sign * NUDGE_MM;
}

/** The lead of a nudge and the gesture's point list (the lead first). */
export function nudgePoints(plan: PointMovePlan, primary: number | null): { lead: number; list: number[] } | null {
  const lead =
    primary !== null && plan.translated.includes(primary) ? primary : (plan.translated[0] ?? primary ?? plan.onArc[0]?.free);
  if (lead === undefined || lead === null) return null;
  const list = [lead];
  for (const p of [...plan.translated, ...plan.onArc.map((a) => a.free)]) if (!list.includes(p)) list.push(p);
  return { lead, list };
}
