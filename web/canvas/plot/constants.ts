// Sizes of what the canvas draws. Widths and radii in screen pixels stay the
// same at every zoom; sizes in millimetres grow with it.

/** Line widths, screen pixels. */
export const LineWidth = {
  TIRE: 9,
  SPROCKET: 2,
  FAT: 6,
  FULL: 4,
  LINK_OUTLINE: 4,
  HALF: 2,
  THIN: 1,
} as const;

/** Dash pattern of dotted lines, screen pixels. */
export const DASH: readonly number[] = [2, 1];

/** Point radii, screen pixels. */
export const PointRadius = {
  /** Frame and chip points. */
  FRAME: 4,
  KINEMATIC: 5,
  HANDLE: 4,
} as const;

/** Hit stroke of outline handles, screen pixels. */
export const HANDLE_HIT_WIDTH_PX = 10;

/** Millimetre sizes. */
export const BB_DISC_RADIUS_MM = 10;
export const INSTANT_CENTRE_RING_RADIUS_MM = 15.8333 / 2;
export const INSTANT_CENTRE_RING_STROKE_MM = 19 / 6;
export const INSTANT_CENTRE_DOT_RADIUS_MM = 19 / 6;
export const DRAG_CROSS_HALF_MM = 20;
export const GUIDE_CROSS_HALF_MM = 32.5;
export const ORIGIN_ARROW_MM = 20;
export const ORIGIN_ARROW_HEAD_PX = 5;
export const CENTRE_DOT_RADIUS_MM = 1;
export const CENTRE_DOT_COLOUR = '#f4f1ea';
/** Fill alpha of points and pivots over a reference picture. */
export const OVER_PICTURE_POINT_ALPHA = 0.25;

/** A fade law: opacity from the pointer's distance in model millimetres. */
export interface FadeLaw {
  near: number;
  far: number;
  min: number;
  ease: number;
}

export const HANDLE_FADE: Readonly<FadeLaw> = { near: 5, far: 80, min: 0, ease: 3 };
export const GEOMETRY_POINT_FADE: Readonly<FadeLaw> = { near: 25, far: 80, min: 0, ease: 1 };

/** The layer and group names of the drawing. */
export const LayerName = {
  CSYS: 'CSYS Layer',
  FRAME: 'Frame Layer',
  LINKAGE: 'Linkage Layer',
  MEASUREMENT: 'Measurement Layer',
} as const;
