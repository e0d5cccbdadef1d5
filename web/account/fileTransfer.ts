// The file page's ZIP export and import of every library bike.
import type { ToastLevel } from '@/shared';
import type { AccountContext } from './accountContext';

export const EXPORT_FAILED = 'Unable to export files. Please try again or contact support. ';
export const EXPORT_SAVE_FAILED = 'Could not save the export.';
export const EXPORT_FILE_NAME = 'bikes.zip';

export interface ImportCounts {
  imported: number;
  skipped: number;
  failed: number;
}

/**
 * The toast after an import: the counts that are not zero, joined by ", "
 * and closed by a full stop; "warn" when any failed, "info" when any were
 * skipped, else "success". An archive with nothing in it reads "0 imported.".
 */
export function importToast(counts: ImportCounts): { text: string; level: ToastLevel } {
  const parts = [
    counts.imported > 0 ? `${counts.imported} imported` : '',
    counts.skipped > 0 ? `${counts.skipped} skipped (duplicates)` : '',
    counts.failed > 0 ? `${counts.failed} failed` : '',
  ].filter(Boolean);
  const level: ToastLevel = counts.failed > 0 ? 'warn' : counts.skipped > 0 ? 'info' : 'success';
  return { text: `${parts.length ? parts.join(', ') : '0 imported'}.`, level };
}

type TransferContext = Pick<AccountContext, 'api' | 'logger' | 'saveBlob'>;

/** Exports the libraries and saves the archive; answers whether it was written. */
export async function exportBikes(ctx: TransferContext): Promise<boolean> {
  const result = await ctx.api.account.bulkExport();
  if (result.error || !result.data) {
    ctx.logger.toast(EXPORT_FAILED, 'error');
    return false;
  }
  try {
    return (await ctx.saveBlob(result.data, EXPORT_FILE_NAME)) !== null;
  } catch (error) {
    ctx.logger.emit(error, 'warn', { feature: 'File export', code: 'export-save' });
    ctx.logger.toast(EXPORT_SAVE_FAILED, 'error');
    return false;
  }
}

/** Imports an archive; the REST client has shown a failure already. */
export async function importBikes(ctx: TransferContext, file: File): Promise<boolean> {
  const result = await ctx.api.account.bulkImport(file, file.name || EXPORT_FILE_NAME);
  if (result.error || !result.data) return false;
  const { text, level } = importToast(result.data);
  ctx.logger.toast(text, level);
  return true;
}
