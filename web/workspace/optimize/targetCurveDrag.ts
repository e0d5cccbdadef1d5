// `targetCurveDrag`: the optimisation targets on the kinematic charts. The
// layer draws each used target of a charted quantity with its points, drags
// a point (within 15 px) under the travel rules of settings.ts, and toggles a
// point with a double click or a double tap: a middle point goes, a click
// near the curve adds one. It also hands the chart's context menu the
// targets' end values and the travel target.
import { nearestIndex } from '@/bike/numeric';
import type { ChartLayer, ChartPointer, ChartTargetEntries, ChartView } from '@/workspace/charts/layers';
import type { TargetCurve } from '@/workspace/charts/datasets';
import { chartKeyOf } from '@/workspace/charts/menu';
import { lastViews } from './testHooks';
import type { useOptimizeSettings } from './store';
import { TARGET_KEYS, dragPoint, insertPoint, removePoint, type TargetKey, type TargetResult } from './settings';

export const HIT_PX = 15;
const CURVE_STEP_PX = 5;
const TAP_MS = 500;
const TAP_MOVE_PX = 10;
const DOUBLE_TAP_MS = 300;
const DOUBLE_TAP_PX = 30;

export interface TargetSource {
  points(key: TargetKey): [number, number][];
  setPoints(key: TargetKey, points: [number, number][]): void;
  used(key: TargetKey): boolean;
  result(): TargetResult | null;
  /** The travel target, mm of wheel travel. */
  travel(): number;
  /** The entries the chart's context menu offers for the targets. */
  entries?: ChartTargetEntries;
}

/** A wheel travel as the chart's x axis shows it (nearest sample of the target result). */
function toAxis(result: TargetResult | null, xKey: string, travel: number): number {
  if (xKey === 'd_wheel_vert' || !result) return travel;
  const axis = result.curves[xKey];
  const grid = result.curves.d_wheel_vert;
  if (!axis || !grid || grid.length === 0) return travel;
  return axis[nearestIndex(grid, travel)] ?? travel;
}
function fromAxis(result: TargetResult | null, xKey: string, x: number): number {
  if (xKey === 'd_wheel_vert' || !result) return x;
  const axis = result.curves[xKey];
  const grid = result.curves.d_wheel_vert;
  if (!axis || !grid || grid.length === 0) return x;
  return grid[nearestIndex(axis, x)] ?? x;
}

export function targetCurveDrag(source: TargetSource): ChartLayer & { dragging(): boolean } {
  let drag: { key: TargetKey; i: number } | null = null;
  let press: { t: number; x: number; y: number } | null = null;
  let lastTap: { t: number; x: number; y: number } | null = null;
  let lastTouchDouble = -Infinity;
  let cache: { sig: string; curves: TargetCurve[] } | null = null;

  const charted = (yKeys: readonly string[]) =>
    TARGET_KEYS.filter((k) => source.used(k) && yKeys.includes(chartKeyOf(k)));

  function nearestPoint(e: ChartPointer): { key: TargetKey; i: number } | null {
    const result = source.result();
    let best: { key: TargetKey; i: number; d: number } | null = null;
    for (const key of charted(e.view.yKeys)) {
      source.points(key).forEach(([x, y], i) => {
        const p = e.view.toPixel(toAxis(result, e.view.xKey, x), y);
        const d = Math.hypot(p.x - e.px, p.y - e.py);
        if (d <= HIT_PX && (!best || d < best.d)) best = { key, i, d };
      });
    }
    return best ? { key: (best as { key: TargetKey }).key, i: (best as { i: number }).i } : null;
  }

  function nearCurve(e: ChartPointer): TargetKey | null {
    const result = source.result();
    for (const key of charted(e.view.yKeys)) {
      const curve = result?.curves[key];
      const grid = result?.curves.d_wheel_vert;
      if (!curve || !grid) continue;
      let lastPx = -Infinity;
      for (let g = 0; g < grid.length; g++) {
        const p = e.view.toPixel(toAxis(result, e.view.xKey, grid[g]!), curve[g]!);
        if (p.x - lastPx < CURVE_STEP_PX && g !== grid.length - 1) continue;
        lastPx = p.x;
        if (Math.hypot(p.x - e.px, p.y - e.py) <= HIT_PX) return key;
      }
    }
    return null;
  }

  function toggle(e: ChartPointer): void {
    const hit = nearestPoint(e);
    if (hit) {
      const pts = source.points(hit.key);
      const next = removePoint(pts, hit.i);
      if (next !== pts) source.setPoints(hit.key, next);
    } else {
      const key = nearCurve(e);
      if (!key) return;
      const v = e.view.fromPixel(e.px, e.py);
      const next = insertPoint(source.points(key), fromAxis(source.result(), e.view.xKey, v.x), v.y);
      source.setPoints(key, next);
    }
    e.view.redraw();
  }

  return {
    targets: source.entries,
    dragging: () => drag !== null,
    curves(xKey, yKeys) {
      const result = source.result();
      const keys = charted(yKeys);
      const sig = JSON.stringify([xKey, keys, keys.map((k) => source.points(k))]);
      if (cache?.sig === sig) return cache.curves;
      const curves: TargetCurve[] = [];
      for (const key of keys) {
        const y = result?.curves[key];
        const grid = result?.curves.d_wheel_vert;
        if (!y || !grid) continue;
        curves.push({
          yKey: chartKeyOf(key),
          x: grid.map((t) => toAxis(result, xKey, t)),
          y,
          markers: (result.targetIdxs[key] ?? []).map((g) => ({ x: toAxis(result, xKey, grid[g]!), y: y[g]! })),
        });
      }
      cache = { sig, curves };
      return curves;
    },
    rangeMax(xKey) {
      const result = source.result();
      if (!result || !TARGET_KEYS.some((k) => source.used(k))) return null;
      return xKey === 'd_shock' ? result.rangeMax.d_shock : xKey in result.rangeMax ? source.travel() : null;
    },
    cursor(e) {
      if (drag) return 'grabbing';
      return nearestPoint(e) ? 'grab' : null;
    },
    pointer(e) {
      const now = performance.now();
      if (e.type === 'down') {
        press = { t: now, x: e.px, y: e.py };
        drag = nearestPoint(e);
        return drag !== null;
      }
      if (e.type === 'move' && drag) {
        const v = e.view.fromPixel(e.px, e.py);
        const x = fromAxis(source.result(), e.view.xKey, v.x);
        source.setPoints(drag.key, dragPoint(source.points(drag.key), drag.i, x, v.y));
        e.view.redraw();
        return true;
      }
      if (e.type === 'up' || e.type === 'leave') {
        const was = drag !== null;
        drag = null;
        if (e.type === 'up' && e.pointerType === 'touch' && press) {
          const short = now - press.t < TAP_MS && Math.hypot(e.px - press.x, e.py - press.y) <= TAP_MOVE_PX;
          if (short) {
            if (lastTap && now - lastTap.t <= DOUBLE_TAP_MS && Math.hypot(e.px - lastTap.x, e.py - lastTap.y) <= DOUBLE_TAP_PX) {
              lastTap = null;
              lastTouchDouble = now;
              toggle(e);
              return true;
            }
            lastTap = { t: now, x: e.px, y: e.py };
          }
        }
        press = null;
        return was;
      }
      if (e.type === 'dblclick') {
        if (now - lastTouchDouble < TAP_MS) return true;  // the browser's own double click after a double tap
        if (!e.inArea) return false;
        toggle(e);
        return true;
      }
      return false;
    },
    draw(ctx: CanvasRenderingContext2D, view: ChartView) {
      if (import.meta.env.KINETRIX_TEST_BUILD) lastViews.set(ctx.canvas, view);
      // The chart draws the curves and markers; only a dragged point is ringed.
      if (!drag) return;
      const [x, y] = source.points(drag.key)[drag.i] ?? [0, 0];
      const p = view.toPixel(toAxis(source.result(), view.xKey, x), y);
      ctx.beginPath();
      ctx.arc(p.x, p.y, 7, 0, 2 * Math.PI);
      ctx.strokeStyle = '#ae84b8';
      ctx.lineWidth = 2;
      ctx.stroke();
    },
  };
}

/** The layer over the settings store, as the Optimize tab registers it. */
export function settingsLayer(settings: ReturnType<typeof useOptimizeSettings>): ReturnType<typeof targetCurveDrag> {
  return targetCurveDrag({
    points: (k) => settings.state.targets[k].points,
    setPoints: (k, p) => settings.setPoints(k, p),
    used: (k) => settings.state.targets[k].used,
    result: () => settings.result,
    travel: () => settings.state.travelTarget,
    entries: settings.chartEntries,
  });
}
