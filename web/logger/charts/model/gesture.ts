// Pointer gestures on time charts: a drag of at least 3 px selects a span, a
// shorter press is a pick; a selection shorter than 0.01 s is ignored.

export const DRAG_THRESHOLD_PX = 3;
export const MIN_SELECTION_S = 0.01;

export type Gesture = { kind: 'pick'; x: number } | { kind: 'select'; x0: number; x1: number };

export function classifyGesture(downX: number, upX: number, downY = 0, upY = 0): Gesture {
  const moved = Math.hypot(upX - downX, upY - downY);
  return moved >= DRAG_THRESHOLD_PX ? { kind: 'select', x0: downX, x1: upX } : { kind: 'pick', x: downX };
}

/** Orders and clamps a dragged span into [0, duration]; null when shorter than 0.01 s. */
export function selectionRange(a: number, b: number, duration: number): { start: number; end: number } | null {
  if (![a, b, duration].every(Number.isFinite)) return null;
  const start = Math.min(Math.max(Math.min(a, b), 0), duration);
  const end = Math.min(Math.max(Math.max(a, b), 0), duration);
  return end - start >= MIN_SELECTION_S ? { start, end } : null;
}

/** True when the range covers the whole recording (no mask on the overview). */
export function coversWhole(range: { start: number; end: number }, duration: number): boolean {
  const n = Math.max(0.000001 * duration, 0.000001);
  return range.start <= n && range.end >= duration - n;
}
