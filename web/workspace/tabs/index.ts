// The editor's input tabs: "Layout", "Geometry" and "Outlines", with the
// field pattern they share and the choices they offer as plain functions.
export { default as TabLayout } from './TabLayout.vue';
export { default as TabGeometry } from './TabGeometry.vue';
export { default as TabOutlines } from './TabOutlines.vue';
export { default as GeometryFullTable } from './GeometryFullTable.vue';
export { default as ForkPickerModal } from './ForkPickerModal.vue';
export * from './useBikeField';
export * from './fieldRules';
export * from './forkCatalogue';
export * from './forkLookup';
export * from './drivetrainOptions';
export * from './outlineOptions';
export * from './layoutOptions';
export * from './dropperEntry';
