// What the plot charts (scatter, histogram, spectrum, transmissibility,
// balance) share: the chart on the component's canvas, a request with its
// comparison run by the request rules, the width they are laid out at, the
// legend that hides a series together with its comparison twin, the hatching
// of comparison bars and the log-axis ticks.
import { computed, markRaw, onBeforeUnmount, onMounted, ref, shallowRef, watch, type Ref, type ShallowRef } from 'vue';
import type { Chart, ChartType, LegendItem, LegendOptions, Scale } from 'chart.js';
import { createRequestRunner, REQUEST_DELAY_MS, linearTickLabel, logTickLabel, logTicks, type ChartKind, type RequestOutcome } from './model';
import { COMPARISON_SUFFIX, type ChartTheme } from './theme';

/**
 * The chart of a plot component: `canvas` is its canvas's template ref; the
 * chart is made on it once the component is mounted, then drawn, and is
 * destroyed before the component unmounts.
 */
export function useChartCanvas<C extends { destroy(): void }>(
  create: (canvas: HTMLCanvasElement) => C,
  draw: () => void,
): { canvas: Ref<HTMLCanvasElement | null>; chart: ShallowRef<C | null> } {
  const canvas = ref<HTMLCanvasElement | null>(null);
  const chart = shallowRef<C | null>(null) as ShallowRef<C | null>;
  onMounted(() => {
    chart.value = markRaw(create(canvas.value!));
    draw();
  });
  onBeforeUnmount(() => chart.value?.destroy());
  return { canvas, chart };
}

export interface RequestState<T> {
  outcome: Ref<RequestOutcome<T> | null>;
  /** True from a request until it settles. */
  pending: Ref<boolean>;
}

/** Runs `request` through the request rules of `kind`; the answers of older requests are dropped. */
export function useRequest<R extends { revision: string | number }, T>(
  kind: ChartKind,
  request: Ref<R | null>,
  run: (r: R) => Promise<T>,
): RequestState<T> {
  const outcome = ref<RequestOutcome<T> | null>(null) as Ref<RequestOutcome<T> | null>;
  const pending = ref(false);
  const runner = createRequestRunner<R, T>({
    delayMs: REQUEST_DELAY_MS[kind],
    revisionOf: (r) => r.revision,
    run,
    onSettled: (o) => {
      outcome.value = o;
      pending.value = false;
    },
  });
  watch(
    request,
    (r) => {
      pending.value = r !== null;
      runner.request(r);
    },
    { immediate: true },
  );
  onBeforeUnmount(() => runner.dispose());
  return { outcome, pending };
}

/** The comparison's answer, once both it and the primary settled without error. */
export function shownBeside<T>(primary: RequestState<unknown>, comparison: RequestState<T>): Ref<T | null> {
  return computed(() => {
    const p = primary.outcome.value;
    const c = comparison.outcome.value;
    if (primary.pending.value || comparison.pending.value || !p?.ok || !c?.ok) return null;
    return c.value;
  });
}

/** The width of an element, kept up to date. */
export function useWidth(el: Ref<HTMLElement | null>): Ref<number> {
  const width = ref(0);
  let observer: ResizeObserver | null = null;
  onMounted(() => {
    if (!el.value) return;
    observer = new ResizeObserver((entries) => {
      width.value = Math.floor(entries[0]?.contentRect.width ?? 0);
    });
    observer.observe(el.value);
  });
  onBeforeUnmount(() => observer?.disconnect());
  return width;
}

/** Legend items: the primary series only. */
export function isPrimaryLabel(label: string | undefined): boolean {
  return !!label && !label.endsWith(COMPARISON_SUFFIX);
}

/** Indices of the datasets a legend click on `label` toggles: the series and its comparison twin. */
export function twinIndices(labels: readonly (string | undefined)[], label: string): number[] {
  const twin = label + COMPARISON_SUFFIX;
  return labels.flatMap((l, i) => (l === label || l === twin ? [i] : []));
}

/**
 * A legend at the top right listing the primary series (two or more);
 * clicking one hides or shows it with its comparison, a hidden one struck
 * through in the muted colour.
 */
export function twinLegend<T extends ChartType>(theme: ChartTheme, primaries: number): Partial<LegendOptions<T>> {
  return {
    display: primaries >= 2,
    position: 'top',
    align: 'end',
    labels: {
      boxWidth: 12,
      boxHeight: 4,
      color: theme.text,
      font: { size: theme.fontPx },
      generateLabels(chart: Chart): LegendItem[] {
        return chart.data.datasets.flatMap((d, i) => {
          if (!isPrimaryLabel(d.label)) return [];
          const hidden = !chart.isDatasetVisible(i);
          const color = (d.borderColor ?? d.backgroundColor) as string;
          return [
            {
              text: d.label!,
              datasetIndex: i,
              hidden,
              fillStyle: typeof color === 'string' ? color : theme.text,
              strokeStyle: typeof color === 'string' ? color : theme.text,
              lineWidth: 0,
              fontColor: hidden ? theme.muted : theme.text,
            },
          ];
        });
      },
    },
    onClick(_event, item, legend) {
      const chart = legend.chart;
      const show = !!item.hidden;
      for (const i of twinIndices(
        chart.data.datasets.map((d) => d.label),
        item.text,
      ))
        chart.setDatasetVisibility(i, show);
      chart.update('none');
    },
  } as Partial<LegendOptions<T>>;
}

/** Diagonal lines of `color`, 5 px apart and 1 px wide, for comparison bars. */
export function hatchPattern(color: string): CanvasPattern | string {
  if (typeof document === 'undefined') return color;
  const tile = document.createElement('canvas');
  tile.width = tile.height = 5;
  const ctx = tile.getContext('2d');
  if (!ctx) return color;
  ctx.strokeStyle = color;
  ctx.lineWidth = 1;
  ctx.beginPath();
  // Corner to corner plus the two corner stubs, so tiles join into unbroken lines.
  ctx.moveTo(-1, 6);
  ctx.lineTo(6, -1);
  ctx.moveTo(-1, 1);
  ctx.lineTo(1, -1);
  ctx.moveTo(4, 6);
  ctx.lineTo(6, 4);
  ctx.stroke();
  return ctx.createPattern(tile, 'repeat') ?? color;
}

/** The tick label callback of a linear axis: no rounding noise in the labels. */
export const linearTickCallback = (v: string | number, _i: number, ticks: { value: number }[]): string => linearTickLabel(Number(v), ticks);

/** A logarithmic axis with ticks at the given multiples of powers of ten, labelled with superscripts. */
export function logAxis(multiples: readonly number[], theme: ChartTheme, title: string, maxTicks: number) {
  const font = { size: theme.fontPx };
  return {
    type: 'logarithmic' as const,
    grid: { color: theme.grid },
    title: { display: !!title, text: title, color: theme.text, font },
    ticks: { color: theme.text, font, autoSkip: true, maxTicksLimit: maxTicks, callback: (v: string | number) => logTickLabel(Number(v)) },
    afterBuildTicks(scale: Scale) {
      const ticks = logTicks(scale.min, scale.max, multiples);
      if (ticks.length) scale.ticks = ticks.map((value) => ({ value }));
    },
  };
}

/** Common chart options: no animation, sized by the parent, tooltips by the chart's own callbacks. */
export const BASE_OPTIONS = Object.freeze({ animation: false, responsive: true, maintainAspectRatio: false }) as {
  animation: false;
  responsive: true;
  maintainAspectRatio: false;
};
