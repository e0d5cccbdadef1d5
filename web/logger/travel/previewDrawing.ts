// The drawing of a leverage preview in drawing units: 120 high and as wide as
// the box's shape asks (at least 200), leverage upwards from a rounded range,
// rear wheel travel to the right from 0.
import type { LeverageSeries } from './curves';

export const DRAWING_HEIGHT = 120;
export const MIN_DRAWING_WIDTH = 200;
export const PLOT_LEFT = 24;
export const PLOT_TOP = 6;
export const PLOT_BASELINE = 106;
export const PLOT_RIGHT_MARGIN = 6;

export interface PreviewDrawing {
  width: number;
  /** SVG path data of the line. */
  path: string;
  leverageAxis: { min: number; max: number; minLabel: string; maxLabel: string };
  wheelLabel: string;
}

export function drawingWidth(boxWidth: number, boxHeight: number): number {
  const scaled = boxHeight > 0 ? (DRAWING_HEIGHT * boxWidth) / boxHeight : 0;
  return Math.max(MIN_DRAWING_WIDTH, Number.isFinite(scaled) ? scaled : 0);
}

/** The leverage range: the lowest value down to 0.1 less 0.1 (not below 0), the highest up to 0.1 plus 0.1. */
export function leverageRange(values: readonly number[]): { min: number; max: number } {
  const lo = Math.min(...values);
  const hi = Math.max(...values);
  // The small allowance keeps a value such as 2.3 (2.2999… in binary) at 2.3.
  const tenths = (v: number) => Math.round(v * 10) / 10;
  const min = Math.max(0, tenths(Math.floor(lo * 10 + 1e-9) / 10 - 0.1));
  const max = tenths(Math.ceil(hi * 10 - 1e-9) / 10 + 0.1);
  return { min, max };
}

const pathNumber = (v: number): string => String(Math.round(v * 100) / 100);

/** The drawing of a series in a box of the given size, or null when there is nothing to draw. */
export function previewDrawing(series: LeverageSeries, boxWidth: number, boxHeight: number): PreviewDrawing | null {
  const points: [number, number][] = [];
  for (let i = 0; i < Math.min(series.wheel.length, series.leverage.length); i++) {
    const w = series.wheel[i]!;
    const l = series.leverage[i]!;
    if (Number.isFinite(w) && Number.isFinite(l)) points.push([w, l]);
  }
  if (points.length === 0) return null;
  const wheelMax = Math.max(...points.map((p) => p[0]));
  if (!(wheelMax > 0)) return null;
  const { min, max } = leverageRange(points.map((p) => p[1]));
  const width = drawingWidth(boxWidth, boxHeight);
  const right = width - PLOT_RIGHT_MARGIN;
  const x = (w: number) => PLOT_LEFT + (Math.max(0, w) / wheelMax) * (right - PLOT_LEFT);
  const y = (l: number) => PLOT_BASELINE - ((l - min) / (max - min)) * (PLOT_BASELINE - PLOT_TOP);
  const line: [number, number][] = [[0, points[0]![1]], ...points, [wheelMax, points.at(-1)![1]]];
  const path = line.map(([w, l], i) => `${i === 0 ? 'M' : 'L'}${pathNumber(x(w))} ${pathNumber(y(l))}`).join(' ');
  return {
    width,
    path,
    leverageAxis: { min, max, minLabel: min.toFixed(1), maxLabel: max.toFixed(1) },
    wheelLabel: `${Math.round(wheelMax)} mm`,
  };
}
