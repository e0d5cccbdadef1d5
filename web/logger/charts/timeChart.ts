// The chart.js set-up of time charts (time series and the recording
// overview): line datasets drawn without animation, the flags and the
// selection mask as plugins, and the hover drawn on a canvas laid over the
// chart, so a hover move repaints only the cross-hair and never the chart.
import { Chart, LinearScale, LineController, LineElement, PointElement, type ChartDataset, type Plugin } from 'chart.js';
import { withOpacity, COMPARISON_ALPHA, type ChartTheme } from './theme';
import { flagLabels, linearTickLabel } from './model';

Chart.register(LineController, LineElement, PointElement, LinearScale);

export interface LineSeries {
  key: string;
  label: string;
  color: string;
  comparison: boolean;
  x: ArrayLike<number>;
  y: ArrayLike<number>;
}

export interface TimeChartOverlay {
  /** Flag positions on the chart's x axis. */
  flags: number[];
  /** The selected span on the x axis, masked outside (overview), or null. */
  mask: [number, number] | null;
}

export const Y_AXIS_WIDTH_PX = 64;
const LINE_WIDTH = 1.5;

export function datasetOf(s: LineSeries, compact: boolean, hidden: boolean): ChartDataset<'line', { x: number; y: number }[]> {
  const data = new Array<{ x: number; y: number }>(Math.min(s.x.length, s.y.length));
  for (let i = 0; i < data.length; i += 1) data[i] = { x: s.x[i]!, y: s.y[i]! };
  const width = compact ? 1 : LINE_WIDTH;
  return {
    label: s.label,
    data,
    hidden,
    borderColor: s.comparison ? withOpacity(s.color, COMPARISON_ALPHA) : s.color,
    borderWidth: s.comparison ? width * 1.4 : width,
    borderDash: s.comparison ? [0, width * 1.4 * 1.7] : [],
    borderCapStyle: s.comparison ? 'round' : 'butt',
    pointRadius: 0,
    tension: 0,
    spanGaps: false,
  };
}

const overlayPlugin = (state: () => { overlay: TimeChartOverlay; theme: ChartTheme }): Plugin<'line'> => ({
  id: 'kinetrixTimeOverlay',
  afterDatasetsDraw(chart) {
    const { overlay, theme } = state();
    const { ctx, chartArea: a } = chart;
    const xs = chart.scales.x!;
    ctx.save();
    if (overlay.mask) {
      const [lo, hi] = overlay.mask.map((v) => Math.min(a.right, Math.max(a.left, xs.getPixelForValue(v)))) as [number, number];
      ctx.fillStyle = withOpacity(theme.surface, 0.6);
      ctx.fillRect(a.left, a.top, lo - a.left, a.bottom - a.top);
      ctx.fillRect(hi, a.top, a.right - hi, a.bottom - a.top);
      ctx.strokeStyle = theme.text;
      ctx.lineWidth = 1;
      for (const px of [lo, hi]) {
        ctx.beginPath();
        ctx.moveTo(px, a.top);
        ctx.lineTo(px, a.bottom);
        ctx.stroke();
      }
    }
    // All flag lines in one dashed path; a label is left out where it would
    // overlap the one before (a long recording may carry hundreds of flags).
    ctx.setLineDash([4, 3]);
    ctx.strokeStyle = theme.muted;
    ctx.fillStyle = theme.text;
    ctx.font = `${Math.round(theme.fontPx * 0.85)}px sans-serif`;
    const pxs = overlay.flags.map((f) => xs.getPixelForValue(f));
    ctx.beginPath();
    for (const px of pxs) {
      if (px < a.left || px > a.right) continue;
      ctx.moveTo(px, a.top);
      ctx.lineTo(px, a.bottom);
    }
    ctx.stroke();
    for (const [text, x] of flagLabels(pxs, a.left, a.right, (t) => ctx.measureText(t).width)) {
      ctx.fillText(text, x, a.top + theme.fontPx);
    }
    ctx.restore();
  },
});

export interface TimeChartOptions {
  compact: boolean;
  xTitle: string;
  yTitle: string;
  xRange: [number, number];
  theme: ChartTheme;
}

export function createTimeChart(
  canvas: HTMLCanvasElement,
  state: () => { overlay: TimeChartOverlay; theme: ChartTheme },
): Chart<'line', { x: number; y: number }[]> {
  return new Chart(canvas, {
    type: 'line',
    data: { datasets: [] },
    options: {
      animation: false,
      responsive: true,
      maintainAspectRatio: false,
      parsing: false,
      normalized: true,
      events: [],
      plugins: { legend: { display: false }, tooltip: { enabled: false } },
      scales: { x: { type: 'linear' }, y: { type: 'linear' } },
    },
    plugins: [overlayPlugin(state)],
  });
}

// The axes a chart was last given: unchanged axes keep their option objects,
// so chart.js keeps its resolved options instead of resolving them anew on
// every redraw.
const appliedAxes = new WeakMap<object, string>();

export function applyAxes(chart: Chart<'line', { x: number; y: number }[]>, o: TimeChartOptions): void {
  const key = JSON.stringify(o);
  if (appliedAxes.get(chart) === key && chart.options.scales) return;
  appliedAxes.set(chart, key);
  const font = { size: o.theme.fontPx };
  const ticks = (max: number) => ({
    color: o.theme.text,
    font,
    maxTicksLimit: max,
    callback: (v: string | number, _i: number, all: { value: number }[]) => linearTickLabel(Number(v), all),
  });
  chart.options.scales = {
    x: {
      type: 'linear',
      min: o.xRange[0],
      max: o.xRange[1],
      grid: { color: o.theme.grid },
      // Time and distance labels are short: never rotated, which spares measuring them at each angle.
      ticks: { ...ticks(o.compact ? 8 : 12), minRotation: 0, maxRotation: 0 },
      title: { display: !o.compact, text: o.xTitle, color: o.theme.text, font },
    },
    y: {
      type: 'linear',
      grid: { color: o.theme.grid },
      ticks: ticks(o.compact ? 3 : 8),
      title: { display: !o.compact, text: o.yTitle, color: o.theme.text, font },
      afterFit: o.compact
        ? undefined
        : (scale) => {
            scale.width = Y_AXIS_WIDTH_PX;
          },
    },
  };
}

/** The y value of a series at x, interpolated between its neighbours (NaN outside or in a gap). */
export function valueAt(xs: ArrayLike<number>, ys: ArrayLike<number>, x: number): number {
  const n = Math.min(xs.length, ys.length);
  if (n === 0 || !(x >= xs[0]!) || !(x <= xs[n - 1]!)) return NaN;
  let lo = 0;
  let hi = n - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (xs[mid]! <= x) lo = mid;
    else hi = mid;
  }
  const x0 = xs[lo]!;
  const x1 = xs[hi]!;
  const y0 = ys[lo]!;
  if (x1 === x0) return y0;
  return y0 + ((ys[hi]! - y0) * (x - x0)) / (x1 - x0);
}

/** Draws the hover line and dots on the overlay canvas. */
export function drawHover(
  ctx: CanvasRenderingContext2D,
  area: { left: number; right: number; top: number; bottom: number },
  px: number | null,
  dots: { y: number; color: string }[],
  color: string,
): void {
  ctx.clearRect(0, 0, ctx.canvas.width, ctx.canvas.height);
  if (px === null || px < area.left || px > area.right) return;
  ctx.save();
  ctx.strokeStyle = withOpacity(color, 0.5);
  ctx.lineWidth = 1;
  ctx.beginPath();
  ctx.moveTo(px, area.top);
  ctx.lineTo(px, area.bottom);
  ctx.stroke();
  for (const d of dots) {
    if (!Number.isFinite(d.y)) continue;
    ctx.fillStyle = d.color;
    ctx.beginPath();
    ctx.arc(px, d.y, 3.5, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.restore();
}
