// Layers other features put over the kinematic chart: the optimisation
// targets draw their curves and markers through this hook and take the
// pointer to drag them. A layer is registered while its feature is shown.
import { shallowReactive } from 'vue';
import type { TargetCurve } from './datasets';
import type { TargetKey } from './menu';

/** What a layer sees of the chart: the axes and the mapping between values and pixels. */
export interface ChartView {
  xKey: string;
  yKeys: readonly string[];
  /** Canvas pixels (CSS px from the canvas's top left) of a value pair. */
  toPixel(x: number, y: number): { x: number; y: number };
  fromPixel(px: number, py: number): { x: number; y: number };
  chartArea: { left: number; top: number; right: number; bottom: number };
  /** Repaints at once (after the layer changed what it draws). */
  redraw(): void;
}

export interface ChartPointer {
  type: 'down' | 'move' | 'up' | 'dblclick' | 'leave';
  /** CSS px from the canvas's top left. */
  px: number;
  py: number;
  pointerType: string;
  inArea: boolean;
  view: ChartView;
}

export interface ChartLayer {
  /**
   * Target curves on the charted quantities for this x axis; the same
   * records while the targets are unchanged (a new record redraws the chart).
   */
  curves?(xKey: string, yKeys: readonly string[]): readonly TargetCurve[];
  /** The largest x the layer reaches on this axis (widens the x range), or null. */
  rangeMax?(xKey: string): number | null;
  /**
   * A pointer event on the chart before the chart's own hover; answering
   * true takes it (no tooltip or cross-hair follows it).
   */
  pointer?(event: ChartPointer): boolean;
  /** The cursor over the chart at a pointer position, or null for the default. */
  cursor?(event: ChartPointer): string | null;
  /** Draws over the datasets (the context is in CSS px). */
  draw?(ctx: CanvasRenderingContext2D, view: ChartView): void;
  /** The optimisation targets the context menu edits; absent when the layer has none. */
  targets?: ChartTargetEntries;
}

/** The target values the chart's context menu shows and sets. */
export interface ChartTargetEntries {
  isUsed(target: TargetKey): boolean;
  /** The first or last target point's value. */
  endValue(target: TargetKey, end: 'start' | 'end'): number;
  setEndValue(target: TargetKey, end: 'start' | 'end', value: number): void;
  travelTarget(): number;
  setTravelTarget(mm: number): void;
}

export interface ChartLayers {
  readonly list: readonly ChartLayer[];
  /** Adds a layer; answers the function that removes it. */
  register(layer: ChartLayer): () => void;
}

export function createChartLayers(): ChartLayers {
  const list = shallowReactive<ChartLayer[]>([]);
  return {
    list,
    register(layer) {
      list.push(layer);
      return () => {
        const i = list.indexOf(layer);
        if (i >= 0) list.splice(i, 1);
      };
    },
  };
}

/** The page's layers, which every kinematic chart shows unless given its own. */
export const chartLayers = createChartLayers();
