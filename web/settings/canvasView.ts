// The bike plot context as the canvas reads it, and the view-state values
// the canvas uses (dark mode and the reference picture).
import { inject } from 'vue';
import { BIKE_PLOT_CONTEXT, type BikePlotContext } from '@/settings/plotContext';

export function useBikePlotContext(): BikePlotContext {
  const context = inject(BIKE_PLOT_CONTEXT, null);
  if (!context) throw new Error('Bike plot context was not provided');
  return context;
}

export interface CanvasViewState {
  isDarkMode: boolean;
  plotImage: string | CanvasImageSource | null;
  plotImageScale: unknown;
  plotImageRot: unknown;
  plotImageMirror: boolean;
  plotImageLock: boolean;
}

/** The canvas's values of the app-wide view state (absent values read as their defaults). */
export function canvasViewState(view: Readonly<Record<string, unknown>>): CanvasViewState {
  const image = view.plotImage;
  return {
    isDarkMode: view.isDarkMode === true,
    plotImage: typeof image === 'string' || (typeof image === 'object' && image !== null) ? (image as string | CanvasImageSource) : null,
    plotImageScale: view.plotImageScale ?? 1,
    plotImageRot: view.plotImageRot ?? 0,
    plotImageMirror: view.plotImageMirror === true,
    plotImageLock: view.plotImageLock === true,
  };
}
