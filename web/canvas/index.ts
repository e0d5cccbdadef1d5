// The bike canvas: the pane and canvas components, the plug-in that
// registers them, the page's measure state, the plot settings' accessor
// through the plot context, and the solver cache key.
export { installBikeCanvas, BikeCanvasPlugin, BikeCanvas, BikePlot } from './plugin';
export { useBikePlotContext, canvasViewState, type CanvasViewState } from '@/settings/canvasView';
export { PLOT_SOLVER_KEY, createPlotSolverCache, type PlotSolverCache, type PoseRequest } from './plot/solverCache';
export {
  MEASURE_STATE_KEY,
  createMeasureState,
  measureReadout,
  setMeasureActive,
  useMeasureState,
  type MeasureReadout,
  type MeasureState,
} from '@/settings/measure';
export { plotPalette, type PlotPalette } from './plot/palette';
export { COORDINATE_SYSTEMS } from './plot/ground';
