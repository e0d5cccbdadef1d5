// The view state the charts read and set: the chart axes and the gear
// choice. The page's view store serves; a page may provide its own.
import { inject, type InjectionKey } from 'vue';
import { useViewDataStore } from '@/frame/stores/viewData';

export interface ChartViewControls {
  readonly state: {
    readonly chartXAxis: string;
    readonly chartYAxis: readonly string[];
    readonly gearChoice: number | null;
  };
  setItem(value: string, key: 'chartXAxis'): void;
  /** Sets the y-axis keys (never mixing the anti-squat and anti-rise families). */
  setChartYAxis(keys: readonly string[], picked?: string): void;
  setGearChoice(gear: number | null): void;
}

export const CHART_VIEW_KEY: InjectionKey<ChartViewControls> = Symbol('chart-view');

/** The provided chart view, else the page's view store. */
export function useChartView(): ChartViewControls {
  return inject(CHART_VIEW_KEY, null) ?? useViewDataStore();
}
