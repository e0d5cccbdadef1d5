// The kinematic charts: the quantity catalogue, the curve basis and per-cog
// curves, the active gear's cogs, the chart and its chooser, the bike
// metrics panel, the chart font's zoom and the layer hook over the chart.
export * from './catalogue';
export * from './curves';
export * from './datasets';
export * from './resample';
export * from './tooltip';
export * from './menu';
export * from './metrics';
export * from '@/ui/chartLook';
export * from './layers';
export * from './chartInput';
export { CHART_VIEW_KEY, useChartView, useGearChoice, type ChartViewControls } from './chartView';
export { default as KinematicPlot } from './KinematicPlot.vue';
export { default as TabChartSelect } from './TabChartSelect.vue';
export { default as BikeMetricsPanel } from './BikeMetricsPanel.vue';
