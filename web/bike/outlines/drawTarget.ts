// What an outline drawing needs of a canvas group: paths, circles and
// polylines in screen coordinates (model millimetres with y negated), with
// fills and strokes. The canvas adapts its scene graph to this; tests record
// the calls.
import type { Vec } from '../shapes';

export interface DrawStyle {
  fill?: string;
  stroke?: string;
  /** Screen pixels: the canvas keeps strokes this wide at every zoom. */
  strokeWidthPx?: number;
  opacity?: number;
  fillRule?: 'nonzero' | 'evenodd';
  dash?: number[];
}

/** Where a path drawn in its own frame goes: moved to (x, y), turned by rotationDeg (screen), y scaled by scaleY. */
export interface ScreenPlacement {
  x: number;
  y: number;
  rotationDeg: number;
  scaleY?: number;
}

export interface DrawTarget {
  /** Removes everything drawn before. */
  clear(): void;
  path(name: string, data: string, style: DrawStyle, placement?: ScreenPlacement): void;
  circle(name: string, center: Vec, radius: number, style: DrawStyle): void;
  line(name: string, points: readonly Vec[], style: DrawStyle): void;
}

/** A model point on screen. */
export function toScreen(p: Vec): Vec {
  return [p[0], -p[1]];
}

/** The screen placement of something drawn in its own frame at a model point, turned by a model angle (rad). */
export function screenPlacement(point: Vec, rotation: number, scaleY = 1): ScreenPlacement {
  return { x: point[0], y: -point[1], rotationDeg: (-rotation * 180) / Math.PI, scaleY };
}
