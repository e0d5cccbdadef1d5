// The shock (a model's traced outline stretched to the shock's size, or the
// fallback body and end), its spring, its extension yoke, and the
// data-logger sensor, rebuilt from the shown travel state's points.
import {
  GENERIC_SHOCK_MODEL,
  isShockModelId,
  mountKindOf,
  shockModelOf,
  type ShockMount,
  type ShockOutline,
} from '@/bike/catalogues';
import {
  FALLBACK_BODY_PATH,
  distance,
  fallbackShockEnd,
  sensorBars,
  shapePath,
  shockBody,
  shockPlacement,
  shockYoke,
  springCoil,
  type Vec,
} from '../shapes';

export type ShockShapeName = 'shockStart' | 'shockEnd' | 'shockSpringBack' | 'shockSpringFront';
export type ShockShapeKind = 'shock' | 'springBack' | 'springFront';

/**
 * One drawn piece of the shock. `data` is path data in the piece's own frame
 * (x along the shock from its eye, y as drawn on screen); the canvas places
 * it at `point`, turns it by −`rotation` (rad, model frame, so the screen
 * turn is −rotation in degrees) and scales y by `scaleY`.
 */
export interface ShockShape {
  name: ShockShapeName;
  kind: ShockShapeKind;
  data: string;
  point: Vec;
  rotation: number;
  scaleY: 1 | -1;
}

/** The extension yoke at its eye, along the shock: eye at the origin, mount at (length, 0). */
export interface YokeShape {
  pathData: string;
  /** The pin the shock's eye turns on, about the origin. */
  pivotRadius: number;
  point: Vec;
  mount: Vec;
  rotation: number;
  scaleY: 1 | -1;
}

export interface ShockDrawing {
  shapes: ShockShape[];
  yoke: YokeShape | null;
  /** The traced outline's mount kind, or null when the fallback shapes are drawn. */
  variant: ShockMount | null;
}

export interface ShockInput {
  /** Points 2 and 3 of the shown state. */
  start: Vec;
  end: Vec;
  /** Eye-to-eye length and stroke with the chip's deltas. */
  eyeToEye: number;
  stroke: number;
  /** The extension behind the end eye (shockExtLength). */
  extension: number;
  pull: boolean;
  flip: boolean;
  mirror: boolean;
  model: string | undefined;
}

/**
 * The traced outline a shock is drawn with: the model's outline of the
 * shock's mount kind, else the default model's; none for a pull shock.
 */
export function tracedShockOutline(model: string | undefined, eyeToEye: number, pull: boolean): { outline: ShockOutline; variant: ShockMount } | null {
  if (pull || !Number.isFinite(eyeToEye)) return null;
  const variant = mountKindOf(eyeToEye);
  const chosen = isShockModelId(model) ? shockModelOf(model).outlines[variant] : undefined;
  const outline = chosen ?? shockModelOf(GENERIC_SHOCK_MODEL).outlines[variant];
  return outline ? { outline, variant } : null;
}

/** The shock's pieces at the shown state; null when its eyes coincide or are not finite. */
export function shockDrawing(input: ShockInput): ShockDrawing | null {
  const yoke = shockYoke(input.start, input.end, input.extension);
  let body = input.start;
  let other = yoke ? yoke.eye : input.end;
  if (input.flip) [body, other] = [other, body];
  const placed = shockPlacement(body, other);
  if (!placed) return null;
  const scaleY: 1 | -1 = input.mirror ? -1 : 1;
  const at = (name: ShockShapeName, kind: ShockShapeKind, data: string, anchor: 'body' | 'shaft'): ShockShape => {
    const where = anchor === 'body' ? placed.body : placed.shaft;
    return { name, kind, data, point: where.point, rotation: where.rotation, scaleY };
  };

  const traced = tracedShockOutline(input.model, input.eyeToEye, input.pull);
  const shapes: ShockShape[] = [];
  if (traced) {
    const coil = springCoil(traced.outline, input.eyeToEye, distance(body, other));
    if (coil) shapes.push(at('shockSpringBack', 'springBack', coil.back, 'body'));
    for (const part of shockBody(traced.outline, input.eyeToEye, input.stroke)) {
      shapes.push(part.anchor === 'body' ? at('shockStart', 'shock', part.path, 'body') : at('shockEnd', 'shock', part.path, 'shaft'));
    }
    if (coil) shapes.push(at('shockSpringFront', 'springFront', coil.front, 'body'));
  } else {
    shapes.push(at('shockStart', 'shock', FALLBACK_BODY_PATH, 'body'));
    shapes.push(at('shockEnd', 'shock', fallbackShockEnd(yoke ? 0 : input.extension, input.pull, input.stroke), 'shaft'));
  }
  return {
    shapes,
    yoke: yoke
      ? {
          pathData: shapePath(yoke.shape),
          pivotRadius: yoke.pivot.radius,
          point: yoke.eye,
          mount: input.end,
          rotation: yoke.rotation,
          scaleY,
        }
      : null,
    variant: traced?.variant ?? null,
  };
}

export interface SensorShape {
  name: 'daqBody' | 'daqShaft';
  data: string;
  point: Vec;
  rotation: number;
}

/** The sensor's body and shaft bars between points 14 and 15 of the shown state. */
export function sensorShapes(first: Vec, second: Vec, length: number, stroke: number): SensorShape[] {
  const bars = sensorBars(first, second, length, stroke);
  if (!bars) return [];
  return [
    { name: 'daqBody', data: bars.body.path, point: bars.body.point, rotation: bars.body.rotation },
    { name: 'daqShaft', data: bars.shaft.path, point: bars.shaft.point, rotation: bars.shaft.rotation },
  ];
}
