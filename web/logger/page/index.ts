// The data-logger page, its stores as the page binds them, and the places
// other parts of the workspace fill.
export { default as DaqPage } from './DaqPage.vue';
export * from './stores';
export * from './parts';
export * from './settingsFields';
