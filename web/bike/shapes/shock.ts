// Shock drawings: a traced outline stretched to the shock's size, the
// fallback body and end shapes, and the data-logger sensor's bars.
//
// Shock parts are drawn in their own frame: x along the shock from the
// part's eye, y as traced (screen orientation). Body parts sit at the body
// eye facing the other eye; shaft parts at the other eye, turned by π.
import { stretchRing, type OutlineRing, type ShockOutline, type ShockOutlinePart } from '@/bike/catalogues';
import fallbackData from './data/fallback-shock.json';
import { BoundedMemo, memoPerRecord } from './memo';
import { ringsPath, shapePath } from './pathData';
import { band } from './primitives';
import type { Vec } from './types';
import { distance, isFiniteVec } from './vector';

export interface ShockPartPath {
  id: string;
  name: string;
  anchor: 'body' | 'shaft';
  z: number;
  path: string;
}

type Range = { min?: number; max?: number } | undefined;

function admits(range: Range, v: number): boolean {
  return !range || ((range.min === undefined || v >= range.min) && (range.max === undefined || v <= range.max));
}

const bodyTables = memoPerRecord<ShockOutline, readonly ShockPartPath[]>();

/** The memo table of an outline's shock bodies, keyed "eyeToEye|stroke". */
export function shockBodyMemo(outline: ShockOutline): BoundedMemo<readonly ShockPartPath[]> {
  return bodyTables(outline);
}

function stretchPart(outline: ShockOutline, part: ShockOutlinePart, eyeToEye: number, stroke: number): ShockPartPath {
  const target = { eyeToEye, stroke, travel: 0 };
  const rings = (part.rings as OutlineRing[]).map((ring) => stretchRing(ring, part.stretch, outline.reference, target));
  return { id: part.id, name: part.name, anchor: part.anchor, z: part.z, path: ringsPath(rings) };
}

/**
 * The parts of a traced outline for a shock of eye-to-eye E and stroke S
 * (mm), at no travel: those whose ranges admit E and S, in drawing order,
 * every x moved by the part's stretch zones. Memoised per outline; the
 * answer is shared, so callers must not change it.
 */
export function shockBody(outline: ShockOutline, eyeToEye: number, stroke: number): readonly ShockPartPath[] {
  if (!Number.isFinite(eyeToEye) || !Number.isFinite(stroke)) return [];
  return shockBodyMemo(outline).get(`${eyeToEye}|${stroke}`, () =>
    outline.parts
      .map((part, order) => ({ part, order }))
      .filter(({ part }) => admits(part.when.eyeToEye, eyeToEye) && admits(part.when.stroke, stroke))
      .sort((a, b) => a.part.z - b.part.z || a.order - b.order)
      .map(({ part }) => stretchPart(outline, part, eyeToEye, stroke)),
  );
}

export interface Placement {
  point: Vec;
  /** Direction of the part's own x axis, rad (y up). */
  rotation: number;
}

/** Where body parts and shaft parts are drawn; null for coincident or non-finite eyes. */
export function shockPlacement(bodyEye: Vec, otherEye: Vec): { body: Placement; shaft: Placement } | null {
  if (!isFiniteVec(bodyEye) || !isFiniteVec(otherEye) || distance(bodyEye, otherEye) === 0) return null;
  const rotation = Math.atan2(otherEye[1] - bodyEye[1], otherEye[0] - bodyEye[0]);
  return { body: { point: bodyEye, rotation }, shaft: { point: otherEye, rotation: rotation + Math.PI } };
}

/** The generic body silhouette, drawn round the body eye. */
export const FALLBACK_BODY_PATH: string = ringsPath(fallbackData.rings as unknown as OutlineRing[]);

const END_EYE_RADIUS_MM = 10;
const END_NECK_LENGTH_MM = 10;
const END_FILLET_MM = 4.5;
const END_BODY_HALF_HEIGHT_MM = 14.5;
const END_BASE_LENGTH_MM = 90;

/**
 * The fallback shape at the shock's other eye: a half circle round the eye,
 * a neck 20 high and 10 long, fillets out to a body 29 high and r long, with
 * r = 90 + s (s the extension length, plus the stroke for a pull shock; no
 * less than 90). Empty for a non-finite s.
 */
export function fallbackShockEnd(extension: number, pull = false, stroke = 0): string {
  const s = extension + (pull ? stroke : 0);
  if (!Number.isFinite(s)) return '';
  const r = END_BASE_LENGTH_MM + Math.max(0, s);
  const neck = END_EYE_RADIUS_MM;
  const body = END_BODY_HALF_HEIGHT_MM;
  const bodyStart = END_NECK_LENGTH_MM + END_FILLET_MM;
  const ring: OutlineRing = {
    start: [0, -neck],
    segments: [
      [[END_NECK_LENGTH_MM, -neck]],
      { to: [bodyStart, -body], center: [END_NECK_LENGTH_MM, -body], sweep: 0 },
      [[bodyStart + r, -body]],
      [[bodyStart + r, body]],
      [[bodyStart, body]],
      { to: [END_NECK_LENGTH_MM, neck], center: [END_NECK_LENGTH_MM, body], sweep: 0 },
      [[0, neck]],
      { to: [0, -neck], center: [0, 0], sweep: 1 },
    ],
  };
  return ringsPath([ring]);
}

export interface SensorBar extends Placement {
  path: string;
}

const SENSOR_BODY_HALF_HEIGHT_MM = 7.5;
const SENSOR_SHAFT_HALF_HEIGHT_MM = 3.5;
const SENSOR_SHAFT_SHARE = 1.1;

/**
 * The data-logger sensor: a body bar from the first point towards the
 * second, (length − stroke) long, and a shaft bar from the second point
 * back, 1.1 × stroke long. Each in its own frame along +x; a bar of no
 * length has empty path data. None for coincident or non-finite points.
 */
export function sensorBars(first: Vec, second: Vec, length: number, stroke: number): { body: SensorBar; shaft: SensorBar } | null {
  if (!isFiniteVec(first) || !isFiniteVec(second) || distance(first, second) === 0) return null;
  const rotation = Math.atan2(second[1] - first[1], second[0] - first[0]);
  const bar = (long: number, half: number) => (Number.isFinite(long) && long > 0 ? shapePath(band([0, 0], [long, 0], half)) : '');
  return {
    body: { point: first, rotation, path: bar(length - stroke, SENSOR_BODY_HALF_HEIGHT_MM) },
    shaft: { point: second, rotation: rotation + Math.PI, path: bar(SENSOR_SHAFT_SHARE * stroke, SENSOR_SHAFT_HALF_HEIGHT_MM) },
  };
}
