// The kinematic chart on chart.js: chart.js lays out and draws the linear
// axes, their grid, ticks and titles (no animation, no legend, none of its
// own events); the chart's plugin draws the series, the envelope fills, the
// target markers and the layers' drawings between the grid and the axes'
// borders, and the cross-hair on a canvas laid over the chart's. The series
// are drawn from pixel arrays computed once per layout, which the hit test
// reads as well, so a full redraw costs one axis layout and one pass over
// the samples, and a hover repaints only the cross-hair.
import { Chart, LinearScale, LineController, type Plugin } from 'chart.js';
import { CHART_COLORS } from '@/ui/chartLook';
import { findQuantity, quantityName } from './catalogue';
import { isEnvelope, withAlpha, type ChartSeries, type ChartSeriesSet } from './datasets';
import { nearestSegment } from './hitTest';
import type { ChartLayer, ChartView } from './layers';
import { valueAtX } from './resample';

Chart.register(LineController, LinearScale);

export const CROSSHAIR_COLOR = 'rgba(128, 128, 128, 0.4)';
export const CROSSHAIR_DASH = [2, 3];
export const MAX_X_TICKS = 40;
export const MAX_Y_TICKS = 20;
export const MARKER_RADIUS_PX = 4;
export const ENVELOPE_ALPHA = { strong: 0.3, faint: 0.03, flat: 0.15 } as const;

export interface ChartLook {
  isDark: boolean;
  fontPx: number;
  staticMode: boolean;
}

/** The axis title of a quantity: its name and, when it has units, the units in brackets. */
export function axisTitle(key: string, staticMode: boolean): string {
  const units = findQuantity(key)?.units;
  const name = quantityName(key, staticMode);
  return units ? `${name} (${units})` : name;
}

/** The y axis title of the chosen quantities. */
export function yAxisTitle(keys: readonly string[], staticMode: boolean): string {
  return keys.map((k) => axisTitle(k, staticMode)).join(' / ');
}

/** The smallest and largest finite value of the series (null without one). */
export function seriesRange(series: readonly ChartSeries[]): { min: number; max: number } | null {
  let min = Infinity;
  let max = -Infinity;
  for (const s of series) {
    for (const v of s.y) {
      if (!Number.isFinite(v)) continue;
      if (v < min) min = v;
      if (v > max) max = v;
    }
  }
  return min <= max ? { min, max } : null;
}

function nearestGridIndex(grid: Float64Array, x: number): number {
  let best = -1;
  let gap = Infinity;
  for (let i = 0; i < grid.length; i++) {
    const d = Math.abs(grid[i]! - x);
    if (d < gap) {
      gap = d;
      best = i;
    }
  }
  return best;
}

export interface ChartHit {
  series: ChartSeries;
  point: number;
  /** The point's canvas position (CSS px). */
  px: number;
  py: number;
}

interface Pixels {
  gridPx: Float64Array;
  /** Every series' y pixels (NaN: a gap). */
  py: Float64Array[];
  /** The same, null for series that are never hit. */
  hittable: (Float64Array | null)[];
}

/** Strokes a series' line through its finite points, broken at gaps. */
function strokeLine(ctx: CanvasRenderingContext2D, xs: Float64Array, ys: Float64Array): void {
  ctx.beginPath();
  let drawing = false;
  for (let i = 0; i < xs.length; i++) {
    const y = ys[i]!;
    if (!Number.isFinite(y)) {
      drawing = false;
      continue;
    }
    if (drawing) ctx.lineTo(xs[i]!, y);
    else {
      ctx.moveTo(xs[i]!, y);
      // A lone point between gaps draws nothing, as a line of one point would.
      drawing = true;
    }
  }
  ctx.stroke();
}

/** Fills between two envelopes over every run where both have values. */
function fillBetween(ctx: CanvasRenderingContext2D, xs: Float64Array, upper: Float64Array, lower: Float64Array): void {
  ctx.beginPath();
  let i = 0;
  while (i < xs.length) {
    if (!Number.isFinite(upper[i]!) || !Number.isFinite(lower[i]!)) {
      i++;
      continue;
    }
    let j = i;
    while (j + 1 < xs.length && Number.isFinite(upper[j + 1]!) && Number.isFinite(lower[j + 1]!)) j++;
    ctx.moveTo(xs[i]!, upper[i]!);
    for (let k = i + 1; k <= j; k++) ctx.lineTo(xs[k]!, upper[k]!);
    for (let k = j; k >= i; k--) ctx.lineTo(xs[k]!, lower[k]!);
    ctx.closePath();
    i = j + 1;
  }
  ctx.fill();
}

/** One kinematic chart of a series set, with the pointer's cross-hair and the hit test. */
export class KinematicChart {
  readonly chart: Chart<'line'>;
  private readonly overlay: HTMLCanvasElement;
  private set: ChartSeriesSet | null = null;
  private pointer: { x: number; y: number } | null = null;
  private pixels: Pixels | null = null;
  private layers: () => readonly ChartLayer[];

  constructor(canvas: HTMLCanvasElement, look: ChartLook, layers: () => readonly ChartLayer[] = () => []) {
    this.layers = layers;
    this.overlay = document.createElement('canvas');
    this.overlay.className = 'kinematic-chart__overlay';
    Object.assign(this.overlay.style, { position: 'absolute', left: '0', top: '0', pointerEvents: 'none' });
    this.overlay.setAttribute('aria-hidden', 'true');
    canvas.after(this.overlay);
    const plugin: Plugin<'line'> = {
      id: 'kinetrixSeries',
      afterLayout: () => void (this.pixels = null),
      beforeDatasetsDraw: (chart) => {
        // chart.js draws once while it is being made, before this.chart is set.
        if (!this.chart) return;
        this.drawSeries(chart as Chart<'line'>);
        const view = this.view();
        for (const layer of this.layers()) if (layer.draw) layer.draw(chart.ctx, view);
      },
      afterRender: () => this.drawCrosshair(),
    };
    this.chart = new Chart(canvas, {
      type: 'line',
      data: { datasets: [] },
      options: {
        animation: false,
        responsive: true,
        maintainAspectRatio: false,
        events: [],
        layout: { padding: 4 },
        scales: {
          x: { type: 'linear', min: 0, max: 1, ticks: { maxTicksLimit: MAX_X_TICKS }, title: { display: true, text: '' } },
          y: { type: 'linear', ticks: { maxTicksLimit: MAX_Y_TICKS }, title: { display: true, text: '' } },
        },
      },
      plugins: [plugin],
    });
    this.applyLook(look, false);
  }

  /** The colours and font; redraws unless told not to. */
  applyLook(look: ChartLook, redraw = true): void {
    const colors = look.isDark ? CHART_COLORS.dark : CHART_COLORS.light;
    const options = this.chart.options;
    options.font = { ...(options.font ?? {}), size: look.fontPx };
    for (const id of ['x', 'y'] as const) {
      const scale = options.scales![id] as { grid?: object; ticks?: object; title: { color?: string; font?: unknown } };
      scale.grid = { ...(scale.grid ?? {}), color: colors.grid };
      scale.ticks = { ...(scale.ticks ?? {}), color: colors.text, font: { size: look.fontPx } };
      scale.title.color = colors.text;
      scale.title.font = { size: look.fontPx };
    }
    if (this.set) this.titles(look.staticMode);
    if (redraw) this.chart.update('none');
  }

  private titles(staticMode: boolean): void {
    const set = this.set!;
    const scales = this.chart.options.scales!;
    (scales.x as { title: { text: string } }).title.text = axisTitle(set.xKey, staticMode);
    (scales.y as { title: { text: string } }).title.text = yAxisTitle(set.yKeys, staticMode);
  }

  /** Replaces the series: the axes take their ranges, and the chart is drawn. */
  setSeries(set: ChartSeriesSet, staticMode: boolean): void {
    this.set = set;
    this.pixels = null;
    const scales = this.chart.options.scales!;
    (scales.x as { max: number }).max = set.xMax > 0 ? set.xMax : 1;
    const range = seriesRange(set.series);
    const y = scales.y as { suggestedMin?: number; suggestedMax?: number };
    y.suggestedMin = range?.min;
    y.suggestedMax = range?.max;
    this.titles(staticMode);
    this.chart.update('none');
  }

  get series(): ChartSeriesSet | null {
    return this.set;
  }

  /** Moves the cross-hair (null hides it). */
  setPointer(pointer: { x: number; y: number } | null): void {
    if (pointer === null && this.pointer === null) return;
    this.pointer = pointer;
    this.drawCrosshair();
  }

  inArea(x: number, y: number): boolean {
    const a = this.chart.chartArea;
    return !!a && x >= a.left && x <= a.right && y >= a.top && y <= a.bottom;
  }

  view(): ChartView {
    const chart = this.chart;
    const set = this.set;
    const area = chart.chartArea ?? { left: 0, top: 0, right: 0, bottom: 0 };
    return {
      xKey: set?.xKey ?? '',
      yKeys: set?.yKeys ?? [],
      toPixel: (x, y) => ({ x: chart.scales.x!.getPixelForValue(x), y: chart.scales.y!.getPixelForValue(y) }),
      fromPixel: (px, py) => ({ x: chart.scales.x!.getValueForPixel(px) ?? Number.NaN, y: chart.scales.y!.getValueForPixel(py) ?? Number.NaN }),
      chartArea: { left: area.left, top: area.top, right: area.right, bottom: area.bottom },
      redraw: () => chart.draw(),
    };
  }

  /** The grid's and the series' pixels for the current layout. */
  private pixelCache(): Pixels {
    if (this.pixels) return this.pixels;
    const set = this.set!;
    const xScale = this.chart.scales.x!;
    const yScale = this.chart.scales.y!;
    const gridPx = new Float64Array(set.grid.length);
    for (let i = 0; i < gridPx.length; i++) gridPx[i] = xScale.getPixelForValue(set.grid[i]!);
    const py = set.series.map((s) => {
      const out = new Float64Array(s.y.length);
      for (let i = 0; i < out.length; i++) out[i] = Number.isFinite(s.y[i]) ? yScale.getPixelForValue(s.y[i]!) : Number.NaN;
      return out;
    });
    this.pixels = { gridPx, py, hittable: set.series.map((s, i) => (isEnvelope(s) ? null : py[i]!)) };
    return this.pixels;
  }

  /** The gradient between a bike's envelopes: from the upper envelope's maximum to the lower's minimum, or the other way. */
  private envelopeFill(ctx: CanvasRenderingContext2D, upper: ChartSeries, upperPy: Float64Array, lowerPy: Float64Array): CanvasGradient | string {
    let top = Infinity;
    let bottom = -Infinity;
    for (const v of upperPy) if (v < top) top = v;
    for (const v of lowerPy) if (v > bottom) bottom = v;
    if (!Number.isFinite(top) || !Number.isFinite(bottom) || top === bottom) return withAlpha(upper.color, ENVELOPE_ALPHA.flat);
    const [from, to] = upper.fillFromMax ? [top, bottom] : [bottom, top];
    const gradient = ctx.createLinearGradient(0, from, 0, to);
    gradient.addColorStop(0, withAlpha(upper.color, ENVELOPE_ALPHA.strong));
    gradient.addColorStop(1, withAlpha(upper.color, ENVELOPE_ALPHA.faint));
    return gradient;
  }

  private drawSeries(chart: Chart<'line'>): void {
    const set = this.set;
    const area = chart.chartArea;
    if (!set || !area || set.series.length === 0) return;
    const { gridPx, py } = this.pixelCache();
    const ctx = chart.ctx;
    ctx.save();
    ctx.beginPath();
    ctx.rect(area.left, area.top, area.right - area.left, area.bottom - area.top);
    ctx.clip();
    ctx.lineJoin = 'round';
    set.series.forEach((s, i) => {
      if (s.role !== 'upper' || i === 0 || set.series[i - 1]!.role !== 'lower') return;
      ctx.fillStyle = this.envelopeFill(ctx, s, py[i]!, py[i - 1]!);
      fillBetween(ctx, gridPx, py[i]!, py[i - 1]!);
    });
    // The first series on top.
    for (let i = set.series.length - 1; i >= 0; i--) {
      const s = set.series[i]!;
      if (isEnvelope(s) || !(s.width > 0)) continue;
      const color = s.alpha < 1 ? withAlpha(s.color, s.alpha) : s.color;
      ctx.strokeStyle = color;
      ctx.lineWidth = s.width;
      ctx.setLineDash(s.dash);
      strokeLine(ctx, gridPx, py[i]!);
      ctx.setLineDash([]);
      if (s.markers && s.markers.length > 0) {
        ctx.fillStyle = color;
        for (const m of s.markers) {
          const g = nearestGridIndex(set.grid, m.x);
          if (g < 0 || !Number.isFinite(py[i]![g]!)) continue;
          ctx.beginPath();
          ctx.arc(gridPx[g]!, py[i]![g]!, MARKER_RADIUS_PX, 0, Math.PI * 2);
          ctx.fill();
        }
      }
    }
    ctx.restore();
  }

  /** The line point hit at a canvas position (within 15 px, inside the chart area), or null. */
  hitTest(x: number, y: number): ChartHit | null {
    if (!this.set || !this.inArea(x, y)) return null;
    const { gridPx, hittable } = this.pixelCache();
    const hit = nearestSegment(gridPx, hittable, x, y);
    if (!hit) return null;
    return { series: this.set.series[hit.series]!, point: hit.point, px: gridPx[hit.point]!, py: hittable[hit.series]![hit.point]! };
  }

  /** The overlay at the chart canvas's size and pixel ratio, cleared; its context in CSS px. */
  private overlayContext(): CanvasRenderingContext2D | null {
    const chart = this.chart;
    const canvas = this.overlay;
    const ratio = chart.currentDevicePixelRatio || 1;
    const width = chart.canvas.width;
    const height = chart.canvas.height;
    if (canvas.width !== width || canvas.height !== height) {
      canvas.width = width;
      canvas.height = height;
      canvas.style.width = `${width / ratio}px`;
      canvas.style.height = `${height / ratio}px`;
    }
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, width, height);
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    return ctx;
  }

  /** The dashed cross-hair through the pointer and a dot on every line at the pointer's x. */
  private drawCrosshair(): void {
    const chart = this.chart;
    if (!chart) return;
    const ctx = this.overlayContext();
    const p = this.pointer;
    const set = this.set;
    if (!ctx || !p || !set || !this.inArea(p.x, p.y)) return;
    const area = chart.chartArea;
    ctx.lineWidth = 1;
    ctx.strokeStyle = CROSSHAIR_COLOR;
    ctx.setLineDash(CROSSHAIR_DASH);
    ctx.beginPath();
    ctx.moveTo(p.x, area.top);
    ctx.lineTo(p.x, area.bottom);
    ctx.moveTo(area.left, p.y);
    ctx.lineTo(area.right, p.y);
    ctx.stroke();
    ctx.setLineDash([]);
    const x = chart.scales.x!.getValueForPixel(p.x) ?? Number.NaN;
    for (const s of set.series) {
      if (isEnvelope(s)) continue;
      const v = valueAtX(set.grid, s.y, x);
      if (!Number.isFinite(v)) continue;
      ctx.fillStyle = s.alpha < 1 ? withAlpha(s.color, s.alpha) : s.color;
      ctx.beginPath();
      ctx.arc(p.x, chart.scales.y!.getPixelForValue(v), 4, 0, Math.PI * 2);
      ctx.fill();
    }
  }

  destroy(): void {
    this.chart.destroy();
    this.overlay.remove();
  }
}
