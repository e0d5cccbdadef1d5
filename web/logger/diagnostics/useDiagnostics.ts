// The diagnostics of one run, live: its notices and overall level from the
// run's reports, its settings and the page's travel map.
import { computed, type ComputedRef } from 'vue';
import { recordingSettings, type RecordingSession } from '../session';
import { useDaqStores } from '../page/stores';
import { diagnosticNotices, overallLevel, type DiagnosticsLevel, type Notice } from './notices';

export interface RunDiagnostics {
  notices: ComputedRef<Notice[]>;
  level: ComputedRef<DiagnosticsLevel>;
}

type Stores = Pick<ReturnType<typeof useDaqStores>, 'settings' | 'travelMapSource'>;

function noticesOf(session: RecordingSession, stores: Stores): Notice[] {
  return diagnosticNotices({
    decodeReport: session.decodeReport,
    processReport: session.processReport,
    invert: recordingSettings(stores.settings.settings, session.decodeReport).invert !== false,
    travelMap: stores.travelMapSource.travelMap,
  });
}

const levelOf = (session: RecordingSession, notices: readonly Notice[]): DiagnosticsLevel =>
  overallLevel(notices, { status: session.status, error: session.error, hasDecodeReport: session.decodeReport !== null });

/** The level of a run now (for the menu's mark). */
export function sessionLevel(session: RecordingSession, stores: Stores = useDaqStores()): DiagnosticsLevel {
  return levelOf(session, noticesOf(session, stores));
}

/** Notices and level of a run; `stores` defaults to the page's. */
export function runDiagnostics(session: RecordingSession, stores: Stores = useDaqStores()): RunDiagnostics {
  const notices = computed(() => noticesOf(session, stores));
  const level = computed(() => levelOf(session, notices.value));
  return { notices, level };
}
