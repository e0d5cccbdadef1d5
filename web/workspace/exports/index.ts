// The kinematic results file and the geometry workbook of the selected bike.
// The workbook module loads the spreadsheet writer only when it writes.
export { default as ExportPanel } from './ExportPanel.vue';
export * from './kinematicCsv';
export * from './exportDeps';
export { fileNameSafe } from './fileNames';
