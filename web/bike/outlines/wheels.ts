// Tyres and brake rotors.
import type { BikeDefinition } from '@/bike/schema';
import { pitchRadius } from '@/bike/numeric';
import { BoundedMemo, isFiniteVec, shapePath, type Shape, type Vec } from '../shapes';
import { ROTOR_OUTLINE } from './partData';
import { drawnChip } from './pivots';

const TYRE_DEPTH_MM = 50;
const MIN_TYRE_RADIUS_MM = 1;
/** Rotors are drawn only while the largest cog leaves them in sight. */
export const MAX_COG_TEETH_FOR_REAR_ROTOR = 36;

/** A tyre: a ring from the wheel radius in to 50 mm less, neither under 1 mm. */
export interface Tyre {
  center: Vec;
  outerRadius: number;
  innerRadius: number;
}

export function tyre(center: Vec, radius: number): Tyre | null {
  if (!isFiniteVec(center) || !Number.isFinite(radius)) return null;
  return {
    center,
    outerRadius: Math.max(MIN_TYRE_RADIUS_MM, radius),
    innerRadius: Math.max(MIN_TYRE_RADIUS_MM, radius - TYRE_DEPTH_MM),
  };
}

/** Wheel radii: the chip's wheel diameters where it sets them, else the tyre diameters, halved. */
export function wheelRadii(bike: Pick<BikeDefinition, 'solverInfo' | 'drivetrainInfo'>): { front: number; rear: number } {
  const chip = drawnChip(bike.solverInfo);
  const front = chip.frontWheel !== 0 ? chip.frontWheel : bike.drivetrainInfo.tireDiameter_front;
  const rear = chip.rearWheel !== 0 ? chip.rearWheel : bike.drivetrainInfo.tireDiameter;
  return { front: front / 2, rear: rear / 2 };
}

/** The front axle moved up the head angle by a fraction of the fork's travel. */
export function frontAxleAt(frontWheel: Vec, htaDeg: number, fraction: number, forkTravel: number): Vec {
  const d = fraction * forkTravel;
  if (!Number.isFinite(d)) return frontWheel;
  const a = (htaDeg * Math.PI) / 180;
  return [frontWheel[0] - Math.cos(a) * d, frontWheel[1] + Math.sin(a) * d];
}

// The 220 mm drawing's zones: the hub keeps its size, the braking band
// keeps its width and moves out with the rotor's edge, the arms between
// stretch to join them.
const HUB_RADIUS_MM = 36.3;
const BAND_INNER_MM = 93.8;
const BAND_WIDTH_MM = 16.2;
const ARM_SPAN_MM = BAND_INNER_MM - HUB_RADIUS_MM;

/** Where a point of the 220 mm drawing at radius g lies on a rotor of this size. */
export function rotorRadius(g: number, size: number): number {
  const edge = size / 2;
  if (g <= HUB_RADIUS_MM) return g;
  if (g > BAND_INNER_MM) return g + (edge - ROTOR_OUTLINE.diameter / 2);
  return HUB_RADIUS_MM + ((g - HUB_RADIUS_MM) * (edge - BAND_WIDTH_MM - HUB_RADIUS_MM)) / ARM_SPAN_MM;
}

function scaledRotor(size: number): Shape {
  return ROTOR_OUTLINE.shape.map((polygon) =>
    polygon.map(([x, y]): Vec => {
      const g = Math.hypot(x, y);
      if (g === 0) return [0, 0];
      const k = rotorRadius(g, size) / g;
      return [x * k, y * k];
    }),
  );
}

const rotorPaths = new BoundedMemo<string>();

/** Path data of a rotor of this size about its centre, kept per size. */
export function rotorPathData(size: number): string {
  if (!(size > 0) || !Number.isFinite(size)) return '';
  return rotorPaths.get(String(size), () => shapePath(scaledRotor(size)));
}

export interface RotorDrawing {
  center: Vec;
  pathData: string;
  /** The rear rotor is clipped to outside the first cog's circle. */
  clipOutsideRadius?: number;
}

/**
 * The front rotor at the front axle, and the rear rotor at the rear axle
 * when the largest cog has at most 36 teeth, clipped outside that cog.
 */
export function rotorDrawings(args: {
  size: number;
  frontAxle: Vec;
  rearAxle: Vec;
  cassette: readonly number[];
  firstCogRadius?: number;
}): { front: RotorDrawing | null; rear: RotorDrawing | null } {
  const pathData = rotorPathData(args.size);
  if (!pathData) return { front: null, rear: null };
  const front = isFiniteVec(args.frontAxle) ? { center: args.frontAxle, pathData } : null;
  const largest = args.cassette.length > 0 ? Math.max(...args.cassette) : 0;
  const first = args.firstCogRadius ?? (largest > 0 ? pitchRadius(largest) : 0);
  const rear =
    isFiniteVec(args.rearAxle) && largest <= MAX_COG_TEETH_FOR_REAR_ROTOR
      ? { center: args.rearAxle, pathData, clipOutsideRadius: first }
      : null;
  return { front, rear };
}
