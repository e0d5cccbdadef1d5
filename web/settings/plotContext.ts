// The bike plot context: what the canvas and the charts read of the page,
// provided once by the application factory under `BIKE_PLOT_CONTEXT`.
import type { ComputedRef, InjectionKey } from 'vue';
import type { BikeData } from '@/bike/store';
import type { PlotSettings } from './userSettings';

/** What the canvas and the charts read of the app-wide view state. */
export interface PlotViewState {
  readonly isDarkMode: boolean;
  /** The reference picture: its address, or an image the page holds itself (the workbench's). */
  readonly plotImage: string | CanvasImageSource | null;
  readonly plotImageScale: number;
  readonly plotImageRot: number;
  readonly plotImageMirror: boolean;
  readonly plotImageLock: boolean;
  /** The chosen gear, 1 being the largest cog; null: none chosen. */
  readonly gearChoice: number | null;
}

export interface BikePlotContext {
  /** The open-bike store. */
  bikeData: BikeData;
  /** The app-wide view state (a page may provide its own). */
  viewState: PlotViewState;
  /** The active gear, 1 being the largest cog: the view state's choice clamped to the selected bike's cogs. */
  activeGear: ComputedRef<number>;
  /** Sets the selected bike's size through the store's info setter. */
  setSelectedSize(size: number): void;
  /** The plot settings in use (the viewer's own while a shared bike is previewed). */
  plotSettings: ComputedRef<PlotSettings>;
  setPlotSetting<K extends keyof PlotSettings>(value: PlotSettings[K], key: K): void;
}

export const BIKE_PLOT_CONTEXT: InjectionKey<BikePlotContext> = Symbol('bike-plot-context');

/** The active gear for a gear choice (null: unset) and a cassette of `cogs` sprockets. */
export function activeGearFor(choice: number | null, cogs: number): number {
  const top = Math.max(1, Math.floor(cogs));
  const gear = choice === null || !Number.isFinite(choice) ? 1 : Math.round(choice);
  return Math.min(Math.max(gear, 1), top);
}
