// The page's export actions: the primary run's processed channels as CSV
// ("Download CSV" of the recording menu) and a plot card's chart as PNG
// ("Export PNG" of the plot menu). Failures are toasts; a cancelled save
// writes nothing.
import { shallowRef } from 'vue';
import { Chart } from 'chart.js';
import { saveBlobToDisk } from '@/desktop';
import { useViewDataStore } from '@/stores/viewData';
import { Toaster, errorMessage } from '@/shared';
import { isSuperseded } from '../client';
import type { DaqStores } from '../session';
import { chartTheme } from '../charts/theme';
import { EXPORT_FAILED, NOTHING_TO_EXPORT, processedCsvPieces } from './csv';
import { NOTHING_TO_DRAW, PNG_FAILED, chartPng } from './png';
import { savePiecesToDisk } from './pieces';
import { chartPngName, processedCsvName } from './slug';

/** Share of the running CSV export's columns read (0..1), or null when none runs. */
export const csvExportProgress = shallowRef<number | null>(null);

export type CsvExportOutcome = 'saved' | 'cancelled' | 'nothing' | 'failed';

/** Where the last CSV export spent its time (ms): reading the columns, writing the text, saving. */
export const lastCsvExport = { readMs: 0, textMs: 0, saveMs: 0, bytes: 0 };

/** Exports the primary run's processed channels and saves them through the save dialog. */
export async function downloadProcessedCsv(stores: Pick<DaqStores, 'session'>): Promise<CsvExportOutcome> {
  const session = stores.session;
  const report = session.processReport;
  if (csvExportProgress.value !== null) return 'nothing';
  if (session.status !== 'ready' || !report) {
    Toaster.toast(NOTHING_TO_EXPORT, 'warn');
    return 'nothing';
  }
  const revision = session.revision;
  const name = processedCsvName(session.fileName ?? '');
  csvExportProgress.value = 0;
  const began = performance.now();
  let readAt = began;
  try {
    const pieces = await processedCsvPieces({
      report,
      series: (key, range, maxPoints) => session.fetchSeriesUncached(key, range, maxPoints),
      changed: () => session.processReport !== report || session.revision !== revision,
      onProgress: (done, total) => (csvExportProgress.value = done / total),
      onRead: () => (readAt = performance.now()),
    });
    const textAt = performance.now();
    if (!pieces) {
      Toaster.toast(NOTHING_TO_EXPORT, 'warn');
      return 'nothing';
    }
    // Written piece by piece: a long recording's CSV is too large for one message.
    const bytes = pieces.reduce((n, p) => n + p.length, 0);
    const path = await savePiecesToDisk(pieces, name);
    Object.assign(lastCsvExport, { readMs: readAt - began, textMs: textAt - readAt, saveMs: performance.now() - textAt, bytes });
    return path === null ? 'cancelled' : 'saved';
  } catch (error) {
    if (isSuperseded(error)) return 'failed';
    Toaster.toast(errorMessage(error) || EXPORT_FAILED, 'error');
    return 'failed';
  } finally {
    csvExportProgress.value = null;
  }
}

/** The chart canvases inside a plot card's body (overlays have no chart). */
function chartOf(card: HTMLElement): Chart | null {
  for (const canvas of card.querySelectorAll('canvas')) {
    const chart = Chart.getChart(canvas);
    if (chart) return chart;
  }
  return null;
}

const hasPoints = (chart: Chart) => chart.data.datasets.some((d) => Array.isArray(d.data) && d.data.length > 0);

/** Saves the chart of a plot card as "<slug of the title>.png". */
export async function exportPlotPng(card: HTMLElement, title: string): Promise<void> {
  const chart = chartOf(card);
  if (!chart || !hasPoints(chart)) {
    Toaster.toast(NOTHING_TO_DRAW, 'warn');
    return;
  }
  try {
    const surface = chartTheme(useViewDataStore().state.isDarkMode === true, 12).surface;
    await saveBlobToDisk(await chartPng(chart.canvas, surface), chartPngName(title));
  } catch (error) {
    Toaster.toast(errorMessage(error) || PNG_FAILED, 'error');
  }
}

// Test builds show the last export's timing to the benchmark.
if (import.meta.env.KINETRIX_TEST_BUILD && typeof window !== 'undefined') {
  const target = window as unknown as { __kinetrix?: Record<string, unknown> };
  target.__kinetrix ??= {};
  target.__kinetrix.exports = { lastCsvExport };
}
