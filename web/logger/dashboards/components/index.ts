// The dashboard's components as the data-logger page mounts them, and the
// places the charts fill.
export { default as DashboardPicker } from './DashboardPicker.vue';
export { default as DashboardView } from './DashboardView.vue';
export { default as PlotCard } from './PlotCard.vue';
export { default as PlotEditorHost } from '../editor/PlotEditorHost.vue';
export { DASHBOARD_PARTS, type PlotBodyProps } from './parts';
