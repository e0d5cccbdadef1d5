// Which kinematic points the designer may drag, in their keyboard order.
import { LinkageType, type SolverInfo } from '@/bike/schema';

export function draggablePoints(
  info: Pick<SolverInfo, 'linkageType' | 'usesIdler' | 'usesLowerIdler' | 'usesBrakeArm' | 'usesDAQ'>,
  readonly: boolean,
): number[] {
  if (readonly) return [];
  const out = [2, 3, 4];
  if (info.linkageType === LinkageType.FOUR_BAR || info.linkageType === LinkageType.SIX_BAR) out.push(5, 6, 7);
  if (info.linkageType === LinkageType.SIX_BAR) out.push(8, 9, 10);
  if (info.usesIdler === 1) out.push(11);
  if (info.usesLowerIdler === 1) out.push(16);
  if (info.usesBrakeArm === 1) out.push(12, 13);
  if (info.usesDAQ === 1) out.push(14, 15);
  return out;
}

/** Tab and Shift+Tab: the next or previous point without wrapping (null past either end). */
export function tabStep(order: readonly number[], current: number | null, back: boolean): number | null {
  if (order.length === 0) return null;
  if (current === null || !order.includes(current)) return back ? order[order.length - 1]! : order[0]!;
  const i = order.indexOf(current) + (back ? -1 : 1);
  return i >= 0 && i < order.length ? order[i]! : null;
}

/** "w" and "q": the next or previous point, wrapping round. */
export function wrapStep(order: readonly number[], current: number | null, back: boolean): number | null {
  if (order.length === 0) return null;
  if (current === null || !order.includes(current)) return back ? order[order.length - 1]! : order[0]!;
  const n = order.length;
  return order[(order.indexOf(current) + (back ? n - 1 : 1)) % n]!;
}
