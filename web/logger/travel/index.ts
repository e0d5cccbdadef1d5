// Rear travel mapping of the data-logger page: the travel-map source and its
// curves, and the leverage picker of the Config tab.
export * from './types';
export * from './curves';
export * from './solve';
export * from './travelMapSource';
export * from './previewDrawing';
export * from './sourceText';
export * from './parts';
export { default as RearLeverage } from './RearLeverage.vue';
export { default as TravelCurvePreview } from './TravelCurvePreview.vue';
export { default as BikePickerPanel } from './BikePickerPanel.vue';
