// The kinematic chart on chart.js: line charts of the chart's series on
// linear axes, without animation, legend or chart.js's own events; the
// cross-hair, the layers' drawings and the hit test are the chart's own.
import { Chart, Filler, LineController, LineElement, LinearScale, PointElement, type ChartDataset, type Plugin, type ScriptableContext } from 'chart.js';
import { findQuantity, quantityName } from './catalogue';
import { isEnvelope, withAlpha, type ChartSeries, type ChartSeriesSet } from './datasets';
import { nearestSegment, type SegmentHit } from './hitTest';
import type { ChartLayer, ChartView } from './layers';
import { valueAtX } from './resample';

Chart.register(LineController, LineElement, PointElement, LinearScale, Filler);

export const CHART_COLORS = {
  light: { grid: '#E2E4EB', text: '#2C3E50' },
  dark: { grid: '#4d4050', text: '#c5bfbf' },
} as const;
export const CROSSHAIR_COLOR = 'rgba(128, 128, 128, 0.4)';
export const CROSSHAIR_DASH = [2, 3];
export const MAX_X_TICKS = 40;
export const MAX_Y_TICKS = 20;
export const ENVELOPE_ALPHA = { strong: 0.3, faint: 0.03, flat: 0.15 } as const;

export interface ChartLook {
  isDark: boolean;
  fontPx: number;
  staticMode: boolean;
}

type Point = { x: number; y: number };
type LineDataset = ChartDataset<'line', Point[]>;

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

function toDataset(series: ChartSeries, grid: Float64Array): LineDataset {
  const data: Point[] = new Array(grid.length);
  for (let i = 0; i < grid.length; i++) data[i] = { x: grid[i]!, y: series.y[i]! };
  const color = series.alpha < 1 ? withAlpha(series.color, series.alpha) : series.color;
  const dataset: LineDataset = {
    label: series.id,
    data,
    parsing: false,
    normalized: true,
    borderColor: color,
    borderWidth: series.width,
    borderDash: series.dash,
    pointRadius: 0,
    pointHoverRadius: 0,
    pointHitRadius: 0,
    tension: 0,
    spanGaps: false,
    fill: false,
  };
  if (series.role === 'upper') {
    dataset.fill = '-1';
    dataset.backgroundColor = (ctx: ScriptableContext<'line'>) => envelopeFill(ctx.chart, series);
  }
  if (series.markers && series.markers.length > 0) {
    const radius = new Array<number>(grid.length).fill(0);
    for (const m of series.markers) {
      const i = nearestGridIndex(grid, m.x);
      if (i >= 0) radius[i] = 4;
    }
    dataset.pointRadius = radius;
    dataset.pointBackgroundColor = series.color;
    dataset.pointBorderWidth = 0;
  }
  return dataset;
}

/** The fill between a bike's envelopes: a vertical gradient from its maximum to its minimum, or the other way. */
function envelopeFill(chart: Chart, upper: ChartSeries): CanvasGradient | string {
  const area = chart.chartArea;
  const scale = chart.scales.y;
  if (!area || !scale) return withAlpha(upper.color, ENVELOPE_ALPHA.flat);
  const lower = chart.data.datasets[chart.data.datasets.findIndex((d) => d.label === upper.id) - 1];
  let max = -Infinity;
  let min = Infinity;
  for (const v of upper.y) if (Number.isFinite(v) && v > max) max = v;
  for (const p of (lower?.data ?? []) as Point[]) if (Number.isFinite(p.y) && p.y < min) min = p.y;
  if (!Number.isFinite(max) || !Number.isFinite(min)) return withAlpha(upper.color, ENVELOPE_ALPHA.flat);
  const yMax = scale.getPixelForValue(max);
  const yMin = scale.getPixelForValue(min);
  if (!Number.isFinite(yMax) || !Number.isFinite(yMin) || yMax === yMin) return withAlpha(upper.color, ENVELOPE_ALPHA.flat);
  const [from, to] = upper.fillFromMax ? [yMax, yMin] : [yMin, yMax];
  const gradient = chart.ctx.createLinearGradient(0, from, 0, to);
  gradient.addColorStop(0, withAlpha(upper.color, ENVELOPE_ALPHA.strong));
  gradient.addColorStop(1, withAlpha(upper.color, ENVELOPE_ALPHA.faint));
  return gradient;
}

export interface ChartHit {
  series: ChartSeries;
  point: number;
  /** The point's canvas position (CSS px). */
  px: number;
  py: number;
}

/** One chart.js chart of a series set, with the pointer's cross-hair and the hit test. */
export class KinematicChart {
  readonly chart: Chart<'line', Point[]>;
  private set: ChartSeriesSet | null = null;
  private pointer: { x: number; y: number } | null = null;
  private pixels: { gridPx: Float64Array; seriesPy: (Float64Array | null)[] } | null = null;
  private layers: () => readonly ChartLayer[];

  constructor(canvas: HTMLCanvasElement, look: ChartLook, layers: () => readonly ChartLayer[] = () => []) {
    this.layers = layers;
    const overlay: Plugin<'line'> = {
      id: 'kinetrixOverlay',
      afterLayout: () => void (this.pixels = null),
      afterUpdate: () => void (this.pixels = null),
      afterDatasetsDraw: (chart) => {
        // chart.js draws once while it is being made, before this.chart is set.
        if (!this.chart) return;
        const view = this.view();
        for (const layer of this.layers()) if (layer.draw) layer.draw(chart.ctx, view);
        this.drawCrosshair(chart);
      },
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
        elements: { line: { tension: 0 }, point: { radius: 0 } },
        scales: {
          x: { type: 'linear', min: 0, max: 1, ticks: { maxTicksLimit: MAX_X_TICKS }, title: { display: true, text: '' } },
          y: { type: 'linear', ticks: { maxTicksLimit: MAX_Y_TICKS }, title: { display: true, text: '' } },
        },
      },
      plugins: [overlay],
    });
    this.applyLook(look, false);
  }

  /** The colours and font; redraws unless told not to. */
  applyLook(look: ChartLook, redraw = true): void {
    const colors = look.isDark ? CHART_COLORS.dark : CHART_COLORS.light;
    const options = this.chart.options;
    options.font = { ...(options.font ?? {}), size: look.fontPx };
    for (const id of ['x', 'y'] as const) {
      const scale = options.scales![id]!;
      scale.grid = { ...(scale.grid ?? {}), color: colors.grid };
      scale.ticks = { ...(scale.ticks ?? {}), color: colors.text, font: { size: look.fontPx } };
      (scale as { title: { color?: string; font?: unknown } }).title.color = colors.text;
      (scale as { title: { font?: unknown } }).title.font = { size: look.fontPx };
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

  /** Replaces the series (the datasets are rebuilt) and redraws. */
  setSeries(set: ChartSeriesSet, staticMode: boolean): void {
    this.set = set;
    this.pixels = null;
    this.chart.data.datasets = set.series.map((s) => toDataset(s, set.grid));
    (this.chart.options.scales!.x as { max: number }).max = set.xMax;
    this.titles(staticMode);
    this.chart.update('none');
  }

  get series(): ChartSeriesSet | null {
    return this.set;
  }

  /** Moves the cross-hair (null hides it) and repaints. */
  setPointer(pointer: { x: number; y: number } | null): void {
    if (pointer === null && this.pointer === null) return;
    this.pointer = pointer;
    this.chart.draw();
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

  private pixelCache(): { gridPx: Float64Array; seriesPy: (Float64Array | null)[] } {
    if (this.pixels) return this.pixels;
    const set = this.set!;
    const xs = this.chart.scales.x!;
    const ys = this.chart.scales.y!;
    const gridPx = new Float64Array(set.grid.length);
    for (let i = 0; i < gridPx.length; i++) gridPx[i] = xs.getPixelForValue(set.grid[i]!);
    const seriesPy = set.series.map((s) => {
      if (isEnvelope(s)) return null;
      const py = new Float64Array(s.y.length);
      for (let i = 0; i < py.length; i++) py[i] = Number.isFinite(s.y[i]) ? ys.getPixelForValue(s.y[i]!) : Number.NaN;
      return py;
    });
    this.pixels = { gridPx, seriesPy };
    return this.pixels;
  }

  /** The line point hit at a canvas position (within 15 px, inside the chart area), or null. */
  hitTest(x: number, y: number): ChartHit | null {
    if (!this.set || !this.inArea(x, y)) return null;
    const { gridPx, seriesPy } = this.pixelCache();
    const hit: SegmentHit | null = nearestSegment(gridPx, seriesPy, x, y);
    if (!hit) return null;
    return { series: this.set.series[hit.series]!, point: hit.point, px: gridPx[hit.point]!, py: seriesPy[hit.series]![hit.point]! };
  }

  private drawCrosshair(chart: Chart): void {
    const p = this.pointer;
    const set = this.set;
    if (!p || !set || !this.inArea(p.x, p.y)) return;
    const { ctx, chartArea: area } = chart;
    ctx.save();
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
    ctx.restore();
  }

  destroy(): void {
    this.chart.destroy();
  }
}
