// Test builds only: `window.__kinetrix.charts` lets the benchmark time the
// mounted time charts: a hover repaint and a full redraw of each, run at
// once rather than on the next frame, a point budget forced for every
// request, and when the page last drew a chart with data.
import { ref } from 'vue';
import { setHoverTime } from './hover';

export interface ChartProbe {
  name: () => string;
  hover: () => void;
  redraw: () => void;
}

const probes = new Set<ChartProbe>();
/** A point budget every time chart uses instead of its own (test builds only). */
export const forcedPoints = ref<number | null>(null);
let firstDataAt: number | null = null;

export function registerChartProbe(probe: ChartProbe): () => void {
  if (!import.meta.env.KINETRIX_TEST_BUILD) return () => {};
  probes.add(probe);
  expose();
  return () => probes.delete(probe);
}

export function noteChartData(): void {
  if (import.meta.env.KINETRIX_TEST_BUILD && firstDataAt === null) firstDataAt = performance.now();
}

let exposed = false;
function expose(): void {
  if (exposed || typeof window === 'undefined') return;
  exposed = true;
  const target = window as unknown as { __kinetrix?: Record<string, unknown> };
  const hooks = target.__kinetrix && typeof target.__kinetrix === 'object' ? target.__kinetrix : {};
  hooks.charts = {
    names: () => [...probes].map((p) => p.name()),
    hoverAll: () => probes.forEach((p) => p.hover()),
    redraw: (name: string) => [...probes].find((p) => p.name() === name)?.redraw(),
    setHover: (t: number | null) => setHoverTime(t),
    forcePoints: (n: number | null) => (forcedPoints.value = n),
    get firstDataAt() {
      return firstDataAt;
    },
    resetFirstData: () => (firstDataAt = null),
  };
  target.__kinetrix = hooks;
}
