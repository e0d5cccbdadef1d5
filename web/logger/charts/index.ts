// The dashboard charts: the pure rules (requests, budgets, labels, gestures,
// the offset slider) and the components that fill the dashboard's plot
// cards, the recording overview and the offset slider.
export * from './model';
export { hoverTime, setHoverTime, useHoverTime } from './hover';
export { chartTheme, useChartTheme, withOpacity, COMPARISON_SUFFIX, type ChartTheme } from './theme';
export { overviewInsets } from './insets';
export { valueAt, Y_AXIS_WIDTH_PX, type LineSeries } from './timeChart';
export { default as TimeChart } from './TimeChart.vue';
export { default as TimeSeriesBody } from './TimeSeriesBody.vue';
export { default as DaqMinimap } from './DaqMinimap.vue';
export { default as OffsetSlider } from './OffsetSlider.vue';
export { default as DaqHistogramChart } from './DaqHistogramChart.vue';
export { default as DaqBalanceChart } from './DaqBalanceChart.vue';
export { default as DaqScatterChart } from './DaqScatterChart.vue';
export { default as DaqPsdChart } from './DaqPsdChart.vue';
export { default as DaqTransmissibilityChart } from './DaqTransmissibilityChart.vue';
