// The reference picture: its size on the offscreen canvas, its scale and
// turn from the view state, and the re-anchoring that makes later scaling
// and turning pivot about the bottom bracket.
import type { Vec } from '@/bike/shapes';

/** Largest offscreen canvas on platforms that limit canvas memory. */
export const PICTURE_PIXEL_LIMIT = 16_777_216;
/** The picture is drawn on white at this alpha. */
export const PICTURE_ALPHA = 0.5;

export function pictureCanvasSize(width: number, height: number, limited: boolean): { width: number; height: number } {
  const pixels = width * height;
  if (!limited || pixels <= PICTURE_PIXEL_LIMIT) return { width, height };
  const k = Math.sqrt(PICTURE_PIXEL_LIMIT / pixels);
  return { width: Math.floor(width * k), height: Math.floor(height * k) };
}

export interface PicturePlacement {
  scale: Vec;
  /** Degrees, screen. */
  rotation: number;
  offset: Vec;
  position: Vec;
}

const parsed = (v: unknown, fallback: number) => {
  const n = typeof v === 'number' ? v : parseFloat(String(v));
  return Number.isFinite(n) ? n : fallback;
};

/** Scale (x negated when mirrored) and rotation from the view state's values. */
export function pictureTransform(scale: unknown, rotation: unknown, mirror: boolean): { scale: Vec; rotation: number } {
  const s = parsed(scale, 1);
  return { scale: [mirror ? -s : s, s], rotation: parsed(rotation, 0) };
}

/** A new picture: centred on the origin. */
export function initialPlacement(width: number, height: number, t: { scale: Vec; rotation: number }): PicturePlacement {
  return { scale: t.scale, rotation: t.rotation, offset: [width / 2, height / 2], position: [0, 0] };
}

/**
 * The same drawing with the anchor (screen coordinates) as its pivot: the
 * offset becomes the picture point under the anchor and the position the
 * anchor.
 */
export function reanchor(p: PicturePlacement, anchor: Vec): PicturePlacement {
  const a = (-p.rotation * Math.PI) / 180;
  const dx = anchor[0] - p.position[0];
  const dy = anchor[1] - p.position[1];
  const rx = dx * Math.cos(a) - dy * Math.sin(a);
  const ry = dx * Math.sin(a) + dy * Math.cos(a);
  if (p.scale[0] === 0 || p.scale[1] === 0) return p;
  return { ...p, offset: [p.offset[0] + rx / p.scale[0], p.offset[1] + ry / p.scale[1]], position: [anchor[0], anchor[1]] };
}
