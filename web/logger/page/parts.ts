// Components and actions that other parts of the data-logger workspace put on
// the page. Each stays empty until its part lands; the page then leaves its
// place empty, or shows its own simple stand-in.
import type { Component } from 'vue';
import type { DaqStores, RecordingSession } from '../session';
import RearLeverage from '../travel/RearLeverage.vue';
import { DashboardPicker, DashboardView, PlotEditorHost } from '../dashboards/components';
import { LeverageNotice, RecordingDiagnostics, RecordingDiagnosticsModal, sessionLevel } from '../diagnostics';
import { REAR_LEVERAGE_PARTS } from '../travel/parts';
import { FailedFileModal, downloadProcessedCsv } from '../exports';

export type DiagnosticsLevel = 'ok' | 'info' | 'warning' | 'error';

export interface DaqPageParts {
  /** Top of the recording sources in both tabs; reads the stores itself. */
  dashboardPicker: Component | null;
  /** The main area; without it the page shows the runs' status lines. */
  dashboard: Component | null;
  /** Mounted beside the dashboard (plot editor, failed-file dialog); no props. */
  dialogs: Component[];
  /** Status icon of a run, beside its picker row; props `session` and `kind` ("primary" or "comparison"). */
  statusIcon: Component | null;
  /** Top of "Travel & leverage" in the Config tab. */
  rearLeverage: Component | null;
  /** The primary run's diagnostics dialog; props `session` and `open` (v-model:open). */
  diagnosticsDialog: Component | null;
  /** The level of a run's diagnostics, for the mark on the menu's "Diagnostics". */
  diagnosticsLevel: ((session: RecordingSession) => DiagnosticsLevel) | null;
  /** "Download CSV" of the primary run. */
  downloadCsv: ((stores: DaqStores) => void) | null;
}

export const DAQ_PAGE_PARTS: DaqPageParts = {
  dashboardPicker: DashboardPicker,
  dashboard: DashboardView,
  dialogs: [PlotEditorHost, FailedFileModal],
  statusIcon: RecordingDiagnostics,
  rearLeverage: RearLeverage,
  diagnosticsDialog: RecordingDiagnosticsModal,
  diagnosticsLevel: (session) => sessionLevel(session),
  downloadCsv: (stores) => void downloadProcessedCsv(stores),
};

// The leverage picker's warning reads the primary run, so it is placed with the page's stores.
REAR_LEVERAGE_PARTS.leverageNotice = LeverageNotice;
