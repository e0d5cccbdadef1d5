// The editor page and its bike tabs; labels, packing and stepping as plain functions.
export { default as EditorPage } from './EditorPage.vue';
export { default as BikeTabs } from './BikeTabs.vue';
export { default as BikeTab } from './BikeTab.vue';
export { default as BikeAddPanel } from './BikeAddPanel.vue';
export * from './labels';
export * from './packing';
export * from './stepping';
export * from './openSaved';
export * from './carriedBike';
export * from './pageShortcuts';
export * from './panels';
