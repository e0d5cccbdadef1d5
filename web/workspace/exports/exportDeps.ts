// What both exports need from the page: the save routine (dialog and file
// write) and the logger.
import type { ToasterApi } from '@/shared';

export interface ExportDeps {
  /** Asks where to save with the proposed name and writes the data; null when cancelled. */
  save(data: Blob, defaultName: string): Promise<string | null>;
  logger: Pick<ToasterApi, 'emit' | 'toast'>;
}

export const SAVE_FAILED_REPORT = 'Bike export failed';
export const SAVE_FAILED_TOAST = 'Could not save the file';

/** Saves the data; a refusal of the shell is reported and toasted, never thrown. */
export async function saveExport(deps: ExportDeps, data: Blob, name: string): Promise<boolean> {
  try {
    return (await deps.save(data, name)) !== null;
  } catch (error) {
    reportSaveFailure(deps, error, name);
    return false;
  }
}

export function reportSaveFailure(deps: ExportDeps, error: unknown, name: string): void {
  deps.logger.emit(SAVE_FAILED_REPORT, 'error', {
    feature: 'Bike export',
    additionalData: { file: name, error: error instanceof Error ? error.message : String(error) },
  });
  deps.logger.toast(SAVE_FAILED_TOAST, 'error');
}
