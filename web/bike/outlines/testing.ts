// Test helpers of the part outlines: a drawing target that records what is drawn.
import type { Vec } from '../shapes';
import type { DrawStyle, DrawTarget, ScreenPlacement } from './drawTarget';

export interface DrawCall {
  kind: 'path' | 'circle' | 'line';
  name: string;
  style: DrawStyle;
  data?: string;
  placement?: ScreenPlacement;
  center?: Vec;
  radius?: number;
  points?: readonly Vec[];
}

/** A drawing target that keeps every call since it was last cleared. */
export function recordingTarget(): DrawTarget & { calls: DrawCall[]; names(): string[] } {
  const calls: DrawCall[] = [];
  return {
    calls,
    names: () => calls.map((c) => c.name),
    clear: () => void calls.splice(0),
    path: (name, data, style, placement) => void calls.push({ kind: 'path', name, data, style, ...(placement ? { placement } : {}) }),
    circle: (name, center, radius, style) => void calls.push({ kind: 'circle', name, center, radius, style }),
    line: (name, points, style) => void calls.push({ kind: 'line', name, points, style }),
  };
}
