// Ways out of the data-logger workspace: the processed CSV, chart images and
// the failed-file report.
export * from './slug';
export * from './csv';
export * from './png';
export * from './failedFile';
export { savePiecesToDisk } from './pieces';
export { failedFileOffer } from './offer';
export { csvExportProgress, downloadProcessedCsv, lastCsvExport, exportPlotPng, type CsvExportOutcome } from './actions';
export { default as FailedFileModal } from './FailedFileModal.vue';
