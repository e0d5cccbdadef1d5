// The node-configuration factory: one function per kind of drawn thing that
// turns model coordinates and the palette into drawing attributes. Screen
// sizes are divided by the stage scale and also kept as px* attributes, from
// which the stage sets them again after every zoom.
import type { Vec } from '@/bike/shapes';
import {
  BB_DISC_RADIUS_MM,
  CENTRE_DOT_COLOUR,
  CENTRE_DOT_RADIUS_MM,
  DASH,
  DRAG_CROSS_HALF_MM,
  HANDLE_HIT_WIDTH_PX,
  INSTANT_CENTRE_DOT_RADIUS_MM,
  INSTANT_CENTRE_RING_RADIUS_MM,
  INSTANT_CENTRE_RING_STROKE_MM,
  LineWidth,
  OVER_PICTURE_POINT_ALPHA,
  PointRadius,
} from './constants';
import { scaleAlpha, type PlotPalette } from './palette';

// eslint-disable-next-line @typescript-eslint/no-explicit-any -- Konva attribute bags
export type NodeAttrs = Record<string, any>;

/** Screen-constant sizes: the values in pixels, and their model sizes at this scale. */
export function screenSizes(scale: number, px: { stroke?: number; radius?: number; dash?: readonly number[]; hit?: number }): NodeAttrs {
  const out: NodeAttrs = {};
  if (px.stroke !== undefined) Object.assign(out, { pxStroke: px.stroke, strokeWidth: px.stroke / scale });
  if (px.radius !== undefined) Object.assign(out, { pxRadius: px.radius, radius: px.radius / scale });
  if (px.dash !== undefined) Object.assign(out, { pxDash: [...px.dash], dash: px.dash.map((d) => d / scale) });
  if (px.hit !== undefined) Object.assign(out, { pxHit: px.hit, hitStrokeWidth: px.hit / scale });
  return out;
}

/** The stage attributes of screen-constant sizes at a new scale. */
export function rescaled(attrs: NodeAttrs, scale: number): NodeAttrs {
  const out: NodeAttrs = {};
  if (typeof attrs.pxStroke === 'number') out.strokeWidth = attrs.pxStroke / scale;
  if (typeof attrs.pxRadius === 'number') out.radius = attrs.pxRadius / scale;
  if (Array.isArray(attrs.pxDash)) out.dash = (attrs.pxDash as number[]).map((d) => d / scale);
  if (typeof attrs.pxHit === 'number') out.hitStrokeWidth = attrs.pxHit / scale;
  return out;
}

const screen = (p: Vec) => ({ x: p[0], y: -p[1] });
const flat = (points: readonly Vec[]) => points.flatMap((p) => [p[0], -p[1]]);
const faded = (colour: string, overPicture: boolean) => (overPicture ? scaleAlpha(colour, OVER_PICTURE_POINT_ALPHA) : colour);

export function framePointConfig(p: Vec, palette: PlotPalette, scale: number): NodeAttrs {
  return {
    ...screen(p),
    fill: palette.OUTLINE_GEOMETRY_POINT,
    ...screenSizes(scale, { radius: PointRadius.FRAME }),
    listening: true,
  };
}

export function chipPointConfig(p: Vec, palette: PlotPalette, scale: number): NodeAttrs {
  return { ...screen(p), fill: palette.SPROCKET, stroke: palette.POINT_OUTLINE, ...screenSizes(scale, { radius: PointRadius.FRAME, stroke: LineWidth.THIN }) };
}

export function kinematicPointConfig(
  p: Vec,
  palette: PlotPalette,
  scale: number,
  opts: { selected: boolean; primary: boolean; draggable: boolean; overPicture: boolean },
): NodeAttrs {
  const fill = opts.selected ? palette.OUTLINE_PIVOT_SELECTED : palette.POINT_FILL;
  return {
    ...screen(p),
    fill: faded(fill, opts.overPicture && !opts.selected && fill.startsWith('#')),
    stroke: opts.primary ? palette.POINT_HOVER : palette.POINT_OUTLINE,
    ...screenSizes(scale, { radius: PointRadius.KINEMATIC, stroke: opts.primary ? LineWidth.HALF : LineWidth.THIN }),
    draggable: opts.draggable,
  };
}

/** A pivot disc, millimetres. */
export function pivotConfig(p: Vec, diameter: number, fill: string, overPicture: boolean): NodeAttrs {
  return { ...screen(p), radius: Math.max(0.5, diameter / 2), fill: overPicture ? scaleAlpha(fill, OVER_PICTURE_POINT_ALPHA) : fill, listening: false };
}

export function centreDotConfig(p: Vec): NodeAttrs {
  return { ...screen(p), radius: CENTRE_DOT_RADIUS_MM, fill: CENTRE_DOT_COLOUR, listening: false };
}

export interface PathStyle {
  fill?: string | null;
  stroke?: string | null;
  strokePx?: number;
  fillRule?: 'nonzero' | 'evenodd';
  opacity?: number;
  dashPx?: readonly number[];
}

/** An outline path (model millimetres, y already negated in its data). */
export function outlinePathConfig(data: string, style: PathStyle, scale: number): NodeAttrs {
  return {
    data,
    fill: style.fill ?? undefined,
    stroke: style.stroke ?? undefined,
    fillRule: style.fillRule ?? 'nonzero',
    opacity: style.opacity ?? 1,
    ...screenSizes(scale, { stroke: style.strokePx ?? 0, ...(style.dashPx ? { dash: style.dashPx } : {}) }),
    perfectDrawEnabled: false,
    listening: false,
  };
}

export function polylineConfig(points: readonly Vec[], stroke: string, px: number, scale: number, opts: { dotted?: boolean; closed?: boolean; fill?: string } = {}): NodeAttrs {
  return {
    points: flat(points),
    stroke,
    closed: opts.closed ?? false,
    fill: opts.fill,
    lineCap: 'round',
    lineJoin: 'round',
    ...screenSizes(scale, { stroke: px, ...(opts.dotted ? { dash: DASH } : {}) }),
    perfectDrawEnabled: false,
    listening: false,
  };
}

export function handleConfig(p: Vec, palette: PlotPalette, scale: number): NodeAttrs {
  return {
    ...screen(p),
    fill: palette.OUTLINE_HANDLE,
    stroke: 'rgba(0, 0, 0, 0)',
    ...screenSizes(scale, { radius: PointRadius.HANDLE, hit: HANDLE_HIT_WIDTH_PX, stroke: 0 }),
    draggable: true,
  };
}

/** A tyre: a ring in millimetres. */
export function wheelConfig(center: Vec, outer: number, inner: number, palette: PlotPalette): NodeAttrs {
  return { ...screen(center), outerRadius: outer, innerRadius: inner, fill: palette.TIRE, listening: false, perfectDrawEnabled: false };
}

export function groundLineConfig(segment: [Vec, Vec], palette: PlotPalette, scale: number): NodeAttrs {
  return polylineConfig(segment, palette.PATH, LineWidth.HALF, scale);
}

export function chainConfig(points: readonly Vec[], colour: string, scale: number): NodeAttrs {
  return polylineConfig(points, colour, LineWidth.HALF, scale);
}

export const MEASURE_DASH_PX: readonly number[] = [10, 5];

export function measureLineConfig(start: Vec, end: Vec, palette: PlotPalette, scale: number, fixed: boolean): NodeAttrs {
  return {
    points: flat([start, end]),
    stroke: palette.MEASURE,
    ...screenSizes(scale, { stroke: LineWidth.HALF, dash: fixed ? [] : MEASURE_DASH_PX }),
    listening: false,
  };
}

export function measureEndConfig(p: Vec, palette: PlotPalette, scale: number): NodeAttrs {
  return { ...screen(p), fill: palette.MEASURE, ...screenSizes(scale, { radius: PointRadius.FRAME }), listening: false };
}

export const SELECTION_BOX_DASH_PX: readonly number[] = [2, 3];

export function selectionBoxConfig(a: { x: number; y: number }, b: { x: number; y: number }, palette: PlotPalette, scale: number): NodeAttrs {
  return {
    x: Math.min(a.x, b.x),
    y: Math.min(a.y, b.y),
    width: Math.abs(b.x - a.x),
    height: Math.abs(b.y - a.y),
    stroke: palette.MEASURE,
    fill: scaleAlpha(palette.MEASURE, 0.12),
    ...screenSizes(scale, { stroke: LineWidth.THIN, dash: SELECTION_BOX_DASH_PX }),
    listening: false,
  };
}

/** The instant centre: a ring and a centre dot, in millimetres (the ring's stroke too). */
export function instantCentreConfig(p: Vec, palette: PlotPalette): { ring: NodeAttrs; dot: NodeAttrs } {
  return {
    ring: { ...screen(p), radius: INSTANT_CENTRE_RING_RADIUS_MM, stroke: palette.POINT_IC, strokeWidth: INSTANT_CENTRE_RING_STROKE_MM },
    dot: { ...screen(p), radius: INSTANT_CENTRE_DOT_RADIUS_MM, fill: palette.POINT_IC, listening: false },
  };
}

export function dragCrossConfig(p: Vec, palette: PlotPalette, scale: number): { h: NodeAttrs; v: NodeAttrs } {
  const line = (a: Vec, b: Vec) => polylineConfig([a, b], palette.MEASURE, LineWidth.THIN, scale, { dotted: true });
  return {
    h: line([p[0] - DRAG_CROSS_HALF_MM, p[1]], [p[0] + DRAG_CROSS_HALF_MM, p[1]]),
    v: line([p[0], p[1] - DRAG_CROSS_HALF_MM], [p[0], p[1] + DRAG_CROSS_HALF_MM]),
  };
}

export function bbDiscConfig(p: Vec, palette: PlotPalette): NodeAttrs {
  return { ...screen(p), radius: BB_DISC_RADIUS_MM, fill: palette.OUTLINE_HANDLE, listening: true };
}
