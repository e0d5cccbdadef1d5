// file:open: the shell's open dialog for a bike file, read and opened as a
// local bike in the open-bike store.
import {
  FILE_IMPORT_FEATURE,
  announceOpenFailure,
  announcePivoraNotes,
  fileNameOf,
  localBikeOf,
  openBikeFile,
  type OpenBikeFileResult,
} from '@/bike/files';
import type { BikeData } from '@/bike/store';
import type { ToasterApi } from '@/shared';
import { BIKE_OPEN_FILTER, type OpenedTextFile } from '@/bike/files/desktopFiles';

export const TOO_MANY_BIKES_MESSAGE = 'Too many bikes loaded. Please close some and try again.';

export interface FileOpenDeps {
  bikes: Pick<BikeData, 'canPutBike' | 'putBike'>;
  logger: Pick<ToasterApi, 'emit' | 'toast'>;
  /** The open dialog and the read of the chosen file. */
  openFiles: (filterName: string, extensions: readonly string[]) => Promise<OpenedTextFile[]>;
  /** Turns a file's text into a bike (the page's own reader unless given). */
  readBike?: (text: string, fileName: string) => OpenBikeFileResult;
}

/** Opens the chosen bike file; answers the uids of the bikes opened. */
export async function openBikeFiles(deps: FileOpenDeps): Promise<string[]> {
  const { bikes, logger } = deps;
  const read = deps.readBike ?? ((text: string, name: string) => openBikeFile(text, name));
  let files: OpenedTextFile[];
  try {
    files = await deps.openFiles(BIKE_OPEN_FILTER.name, BIKE_OPEN_FILTER.extensions);
  } catch (error) {
    logger.emit('Desktop open dialog failed', 'error', { feature: FILE_IMPORT_FEATURE, additionalData: { error: String(error) } });
    return [];
  }
  const opened: string[] = [];
  let skipped = false;
  for (const file of files) {
    const fileName = fileNameOf(file.path);
    if (!file.content.ok) {
      logger.toast(file.content.message, 'error');
      logger.emit(file.content.message, 'error', {
        feature: FILE_IMPORT_FEATURE,
        additionalData: { fileName, error: file.content.error },
      });
      continue;
    }
    const text = file.content.value;
    const result = read(text, fileName);
    if (!result.ok) {
      announceOpenFailure(result.message, text, logger);
      continue;
    }
    if (!bikes.canPutBike()) {
      skipped = true;
      continue;
    }
    const uid = bikes.putBike(localBikeOf(result.value, file.path), { unsaved: result.value.isLinkageFile, keepChip: true });
    if (uid === undefined) {
      skipped = true;
      continue;
    }
    opened.push(uid);
    announcePivoraNotes(result.value.notes, logger);
  }
  if (skipped) logger.toast(TOO_MANY_BIKES_MESSAGE, 'warn');
  return opened;
}
