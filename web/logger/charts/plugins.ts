// chart.js plugins of the plot charts: the shaded frequency bands of
// transmissibility plots with their line at ratio 1, and the guides of
// histograms (speed zones of velocity, 30 % of total travel).
import type { Chart, Plugin } from 'chart.js';
import { edgeTicks, labelRows, TRANSMISSIBILITY_BANDS, type ZoneGuides } from './model';
import { withOpacity, type ChartTheme } from './theme';

function vline(ctx: CanvasRenderingContext2D, x: number, top: number, bottom: number): void {
  ctx.beginPath();
  ctx.moveTo(x, top);
  ctx.lineTo(x, bottom);
  ctx.stroke();
}

/** "Body", "Hop" and "Chatter" shaded alternately at 5 % and 9 %, named at the top, and a dashed line at ratio 1. */
export function transmissibilityBands(theme: () => ChartTheme): Plugin<'line'> {
  return {
    id: 'kinetrixBands',
    beforeDatasetsDraw(chart) {
      const t = theme();
      const { ctx, chartArea: a } = chart;
      const xs = chart.scales.x;
      const ys = chart.scales.y;
      if (!xs || !ys) return;
      ctx.save();
      ctx.beginPath();
      ctx.rect(a.left, a.top, a.right - a.left, a.bottom - a.top);
      ctx.clip();
      ctx.font = `${Math.round(t.fontPx * 0.85)}px sans-serif`;
      ctx.textAlign = 'center';
      ctx.textBaseline = 'top';
      TRANSMISSIBILITY_BANDS.forEach((band, i) => {
        const lo = xs.getPixelForValue(band.lo);
        const hi = xs.getPixelForValue(band.hi);
        ctx.fillStyle = withOpacity(t.text, i % 2 === 0 ? 0.05 : 0.09);
        ctx.fillRect(lo, a.top, hi - lo, a.bottom - a.top);
        ctx.fillStyle = t.muted;
        if (ctx.measureText(band.name).width + 4 <= hi - lo) ctx.fillText(band.name, (lo + hi) / 2, a.top + 3);
      });
      const one = ys.getPixelForValue(1);
      if (one >= a.top && one <= a.bottom) {
        ctx.strokeStyle = t.muted;
        ctx.lineWidth = 1;
        ctx.setLineDash([5, 4]);
        ctx.beginPath();
        ctx.moveTo(a.left, one);
        ctx.lineTo(a.right, one);
        ctx.stroke();
      }
      ctx.restore();
    },
  };
}

export interface HistogramGuides {
  /** Speed zones of a velocity histogram, as bin-edge values. */
  zones: ZoneGuides | null;
  /** Lines at 30 % of total travel: value and colour. */
  travel: { value: number; color: string }[];
  /** Edges of the bins (the category axis has one category per bin). */
  edges: readonly number[];
}

/** An edge value as a pixel on a category axis of bins (edge i is the left side of bin i). */
export function edgePixel(chart: Chart, edges: readonly number[], value: number): number | null {
  const xs = chart.scales.x;
  const n = edges.length - 1;
  if (!xs || n < 1) return null;
  const first = edges[0]!;
  const last = edges[n]!;
  if (!(last > first) || value < first || value > last) return null;
  // Bin i is centred on category i; bins are all one width.
  const c0 = xs.getPixelForValue(0);
  const binPx = n > 1 ? xs.getPixelForValue(1) - c0 : xs.right - xs.left;
  const left = c0 - binPx / 2;
  return left + ((value - first) / (last - first)) * n * binPx;
}

/**
 * The bin edges' tick marks and labels under the plot (thinned to what fits),
 * dashed speed-zone guides with "HSR" "LSR" "LSC" "HSC" where they fit, and
 * 30 % lines labelled "30%".
 */
export function histogramGuides(state: () => { guides: HistogramGuides; theme: ChartTheme }): Plugin<'bar'> {
  return {
    id: 'kinetrixHistogramGuides',
    afterDatasetsDraw(chart) {
      const { guides, theme: t } = state();
      const { ctx, chartArea: a } = chart;
      const px = (v: number) => edgePixel(chart as unknown as Chart, guides.edges, v);
      ctx.save();
      ctx.font = `${Math.round(t.fontPx * 0.85)}px sans-serif`;
      ctx.textBaseline = 'top';
      ctx.textAlign = 'center';
      ctx.lineWidth = 1;
      ctx.strokeStyle = t.grid;
      ctx.fillStyle = t.text;
      for (const tick of edgeTicks(guides.edges, a.right - a.left)) {
        const x = px(guides.edges[tick.index]!);
        if (x === null) continue;
        vline(ctx, x, a.bottom, a.bottom + (tick.label === null ? 3 : 5));
        if (tick.label !== null) ctx.fillText(tick.label, x, a.bottom + 6);
      }
      if (guides.zones) {
        ctx.strokeStyle = t.muted;
        ctx.setLineDash([4, 3]);
        for (const g of guides.zones.guides) {
          const x = px(g);
          if (x !== null) vline(ctx, x, a.top, a.bottom);
        }
        ctx.fillStyle = t.muted;
        for (const z of guides.zones.zones) {
          const from = px(z.from);
          const to = px(z.to);
          if (from === null || to === null) continue;
          if (ctx.measureText(z.name).width + 8 <= to - from) ctx.fillText(z.name, (from + to) / 2, a.top + 2);
        }
      }
      if (guides.travel.length) {
        const xs = guides.travel.map((l) => px(l.value));
        const shown = guides.travel.flatMap((l, i) => (xs[i] === null ? [] : [{ ...l, x: xs[i]! }]));
        const rows = labelRows(
          shown.map((l) => l.x),
          shown.map(() => ctx.measureText('30%').width + 4),
        );
        ctx.setLineDash([5, 4]);
        shown.forEach((l, i) => {
          ctx.strokeStyle = l.color;
          ctx.fillStyle = l.color;
          vline(ctx, l.x, a.top, a.bottom);
          ctx.fillText('30%', l.x, a.top + 2 + 12 * rows[i]!);
        });
      }
      ctx.restore();
    },
  };
}
