// The editor's "Modify" tab (flip-chip configurations) and what the
// workbook export reads of it.
export { default as TabModify } from './TabModify.vue';
export { default as ModifyInputs } from './ModifyInputs.vue';
export { default as ModifiedGeoTable } from './ModifiedGeoTable.vue';
export * from './offsetGroups';
export * from './entries';
export * from './workbookExport';
