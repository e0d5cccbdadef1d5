// The view's arithmetic: the fit of the drawing into the pane, the resize
// anchor, wheel zoom about the pointer, the stroke ratio that keeps lines the
// same on screen, and the fade of handles near the pointer.
import type { FadeLaw } from './constants';

/** Where the stage sits: screen position of the model origin and its scale (pixels per mm). */
export interface ViewTransform {
  x: number;
  y: number;
  scale: number;
}

export interface ScreenPoint {
  x: number;
  y: number;
}

/** The box the first view fits, in screen millimetres (y down). */
export const FIT_BOX = { top: -750, left: -800, width: 2100, height: 1100 } as const;
export const FIT_SHARE = 0.9;

export type FitBox = { top: number; left: number; width: number; height: number };

export function fitScale(width: number, height: number, box: FitBox = FIT_BOX): number {
  if (!(box.width > 0) || !(box.height > 0)) throw new Error('Incorrectly specified resize box');
  return Math.min(width / box.width, height / box.height) * FIT_SHARE;
}

/** A rectangle of the pane in CSS pixels from its top left. */
export interface PaneRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The gap kept between a covering panel and the drawing, in CSS pixels. */
export const COVER_GAP_PX = 8;

/**
 * The part of a width × height pane that a panel floating over it (`cover`)
 * leaves free: the widest band beside it or the tallest band above or below
 * it, whichever shows the fit box larger. The whole pane without a cover.
 */
export function freeRegion(width: number, height: number, cover: PaneRect | null, box: FitBox = FIT_BOX): PaneRect {
  const whole = { left: 0, top: 0, right: width, bottom: height };
  if (!cover || !(cover.right > cover.left) || !(cover.bottom > cover.top)) return whole;
  if (cover.right <= 0 || cover.left >= width || cover.bottom <= 0 || cover.top >= height) return whole;
  const bands: PaneRect[] = [
    { left: Math.min(width, cover.right + COVER_GAP_PX), top: 0, right: width, bottom: height },
    { left: 0, top: 0, right: Math.max(0, cover.left - COVER_GAP_PX), bottom: height },
    { left: 0, top: Math.min(height, cover.bottom + COVER_GAP_PX), right: width, bottom: height },
    { left: 0, top: 0, right: width, bottom: Math.max(0, cover.top - COVER_GAP_PX) },
  ];
  const size = (r: PaneRect) => {
    const w = r.right - r.left;
    const h = r.bottom - r.top;
    return w > 0 && h > 0 ? fitScale(w, h, box) : 0;
  };
  let best = bands[0]!;
  for (const band of bands) if (size(band) > size(best)) best = band;
  return size(best) > 0 ? best : whole;
}

/**
 * The view that shows the box at 90 % with its centre at the view's centre;
 * with a covering panel, at the centre of the part of the pane it leaves free.
 */
export function fitView(width: number, height: number, box: FitBox = FIT_BOX, cover: PaneRect | null = null): ViewTransform {
  const free = freeRegion(width, height, cover, box);
  const w = free.right - free.left;
  const h = free.bottom - free.top;
  const scale = fitScale(w, h, box);
  return {
    scale,
    x: free.left + w / 2 - (box.left + box.width / 2) * scale,
    y: free.top + h / 2 - (box.top + box.height / 2) * scale,
  };
}

/**
 * The view after the pane changed size from `from` to `to`: the anchor (in
 * stage coordinates) keeps its relative place and the scale follows the fit.
 */
export function resizeView(
  view: ViewTransform,
  anchor: ScreenPoint,
  from: { width: number; height: number },
  to: { width: number; height: number },
  box: FitBox = FIT_BOX,
): ViewTransform {
  const before = fitScale(from.width, from.height, box);
  const after = fitScale(to.width, to.height, box);
  if (!(from.width > 0) || !(from.height > 0) || !(before > 0) || !(after > 0)) return fitView(to.width, to.height, box);
  const fx = (view.x + anchor.x * view.scale) / from.width;
  const fy = (view.y + anchor.y * view.scale) / from.height;
  const scale = (view.scale * after) / before;
  return { scale, x: fx * to.width - anchor.x * scale, y: fy * to.height - anchor.y * scale };
}

/** The view scaled by `factor` about a screen point, which keeps showing the same model point. */
export function zoomAbout(view: ViewTransform, point: ScreenPoint, factor: number): ViewTransform {
  if (!Number.isFinite(factor) || factor <= 0) return view;
  const mx = (point.x - view.x) / view.scale;
  const my = (point.y - view.y) / view.scale;
  const scale = view.scale * factor;
  return { scale, x: point.x - mx * scale, y: point.y - my * scale };
}

export interface WheelLike {
  deltaY: number;
  /** 0 pixels, 1 lines, 2 pages. */
  deltaMode: number;
  ctrlKey: boolean;
}

const MAX_STEP = Math.log(1.25);
const MIN_STEP = Math.log(1.015);
const PIXEL_STEP = Math.log(1.09) / 100;
const LINE_PX = 16;

/**
 * The zoom factor of one wheel event, or null when it does nothing. A
 * control-key wheel is a trackpad pinch and zooms the other way, finer.
 */
export function wheelZoomFactor(e: WheelLike, options: { invertZoom?: boolean; pageHeight: number }): number | null {
  let delta = e.deltaY;
  if (e.deltaMode === 1) delta *= LINE_PX;
  else if (e.deltaMode === 2) delta *= options.pageHeight;
  if (!Number.isFinite(delta) || delta === 0) return null;
  const u = Math.sign(delta);
  const g = e.ctrlKey || options.invertZoom ? -u : u;
  const m = e.ctrlKey ? Math.abs(delta) * 0.01 : Math.max(MIN_STEP, Math.abs(delta) * PIXEL_STEP);
  return Math.exp(g * Math.min(m, MAX_STEP));
}

/** Wheel zoom is off on narrow windows unless asked for. */
export const NARROW_WINDOW_PX = 800;
export function wheelZoomEnabled(windowWidth: number, alwaysZoom: boolean): boolean {
  return alwaysZoom || windowWidth > NARROW_WINDOW_PX;
}

/** The opacity of a fading node at distance d (model mm) from the pointer. */
export function fadeOpacity(d: number, law: FadeLaw): number {
  if (Number.isNaN(d)) return law.min;
  if (d <= law.near) return 1;
  if (d >= law.far) return law.min;
  return law.min + (1 - law.min) * ((law.far - d) / (law.far - law.near)) ** law.ease;
}

/** Pinch: the factor between two touch distances (1 when the first is 0). */
export function pinchFactor(oldDistance: number, newDistance: number): number {
  return oldDistance > 0 ? newDistance / oldDistance : 1;
}
