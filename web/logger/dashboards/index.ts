// Dashboards of the data-logger page: the model (catalogue, colours,
// documents, presets, layout), the store, the plot editor's draft, and the
// components with the places the charts fill.
export * from './model';
export * from './store/dashboards';
export * from './editor/draft';
export { useDashboardStore } from './page';
export * from './components';
