// Recording diagnostics: the notices and level of a run, its status icon, the
// diagnostics dialog and the leverage warning of the leverage picker.
export * from './notices';
export { runDiagnostics, sessionLevel, type RunDiagnostics } from './useDiagnostics';
export { default as RecordingDiagnostics } from './RecordingDiagnostics.vue';
export { default as RecordingDiagnosticsModal } from './RecordingDiagnosticsModal.vue';
export { default as LeverageNotice } from './LeverageNotice.vue';
