// The view state the charts read and set: the chart axes and the gear
// choice. The page's view store serves; a page may provide its own.
import { computed, inject, type InjectionKey } from 'vue';
import type { BikePlotContext } from '@/settings/plotContext';
import { useViewDataStore } from '@/stores/viewData';
import { gearOptions } from './curves';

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

/**
 * The gear choice of the kinematic views (for menus and tabs): the active
 * gear, the selected bike's cogs as options ("{teeth}T", largest first, none
 * with a single cog), and the choice of option i, which sets gear i + 1.
 */
export function useGearChoice(context: BikePlotContext, view: ChartViewControls = useChartView()) {
  const options = computed(() => gearOptions(context.bikeData.selectedBike?.bike.drivetrainInfo.cassetteSize));
  return {
    gear: context.activeGear,
    options,
    choose: (index: number) => view.setGearChoice(index + 1),
  };
}
