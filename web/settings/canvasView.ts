// The bike plot context as the canvas reads it, and the view-state values
// the canvas uses (dark mode and the reference picture).
import { inject } from 'vue';
import { BIKE_PLOT_CONTEXT, type BikePlotContext, type PlotViewState } from './plotContext';

export function useBikePlotContext(): BikePlotContext {
  const context = inject(BIKE_PLOT_CONTEXT, null);
  if (!context) throw new Error('Bike plot context was not provided');
  return context;
}

/** The canvas's values of the view state: dark mode and the reference picture. */
export type CanvasViewState = Pick<
  PlotViewState,
  'isDarkMode' | 'plotImage' | 'plotImageScale' | 'plotImageRot' | 'plotImageMirror' | 'plotImageLock'
>;

/** The canvas's values of the app-wide view state. */
export function canvasViewState(view: PlotViewState): CanvasViewState {
  return {
    isDarkMode: view.isDarkMode,
    plotImage: view.plotImage,
    plotImageScale: view.plotImageScale,
    plotImageRot: view.plotImageRot,
    plotImageMirror: view.plotImageMirror,
    plotImageLock: view.plotImageLock,
  };
}
