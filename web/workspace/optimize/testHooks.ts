// Test builds only: what the optimisation journey reads under
// window.__kinetrix.optimize: the settings, and where a target point is drawn
// on the chart (page coordinates) so the journey can drag it.
import type { ChartView } from '@/workspace/charts/layers';
import type { OptimizeSettings, TargetKey } from './settings';

export const lastViews = new Map<HTMLCanvasElement, ChartView>();

export function exposeOptimizeForTests(_layer: unknown, settings: () => OptimizeSettings): void {
  if (!import.meta.env.KINETRIX_TEST_BUILD || typeof window === 'undefined') return;
  const target = window as unknown as { __kinetrix?: Record<string, unknown> };
  target.__kinetrix = Object.assign(target.__kinetrix ?? {}, {
    optimize: {
      settings: () => JSON.parse(JSON.stringify(settings())) as OptimizeSettings,
      /** Page coordinates of a target point on a chart showing its curve, or null. */
      pointAt: (key: TargetKey, i: number) => {
        const yKey = key === 'leverage' ? 'leverage_h' : key;
        for (const [canvas, view] of lastViews) {
          if (!canvas.isConnected || !view.yKeys.includes(yKey) || view.xKey !== 'd_wheel_vert') continue;
          const p = settings().targets[key].points[i];
          if (!p) return null;
          const px = view.toPixel(p[0], p[1]);
          const rect = canvas.getBoundingClientRect();
          return { x: rect.left + px.x, y: rect.top + px.y };
        }
        return null;
      },
    },
  });
}
