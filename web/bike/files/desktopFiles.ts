// Bike files through the shell's dialogs: opening one chosen file as text and
// writing a bike file.
import type { BikeDefinition } from '@/bike/schema';
import {
  FILE_TOO_LARGE_MESSAGE,
  MAX_BIKE_FILE_SIZE,
  bikeFileText,
  fileNameOf,
  readFailureMessage,
} from '@/bike/files/bikeFile';
import { errorMessage } from '@/shared';
import { isFileTooLargeRefusal, openFileDialog, readTextFile, writeTextFile, type FileFilter } from '@/desktop/api';

/** The bike files offered by the open dialog. */
export const BIKE_OPEN_FILTER: FileFilter = { name: 'files', extensions: ['tarvo', 'json', 'ltx'] };
/** The bike files offered by the save dialog (a Pivora file is never written). */
export const BIKE_SAVE_FILTER: FileFilter = { name: 'files', extensions: ['tarvo', 'json'] };

export type OpenedTextContent =
  | { ok: true; value: string }
  /** `message` is for the user; `error` is the shell's reason, for the report. */
  | { ok: false; message: string; error: string };

export interface OpenedTextFile {
  path: string;
  content: OpenedTextContent;
}

export interface OpenTextOptions {
  /** The largest file read (a bike file's limit unless given). */
  maxBytes?: number;
  /** What the user is told about a larger file. */
  tooLargeMessage?: string;
}

/**
 * The open dialog for one file with the filter; [] when it was cancelled, else
 * the file read as UTF-8 text. A dialog the shell refuses rejects.
 */
export async function openLocalTextFiles(
  filterName: string,
  extensions: readonly string[],
  options: OpenTextOptions = {},
): Promise<OpenedTextFile[]> {
  const chosen: unknown = await openFileDialog([{ name: filterName, extensions: [...extensions] }]);
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (typeof path !== 'string' || path === '') return [];
  const maxBytes = options.maxBytes ?? MAX_BIKE_FILE_SIZE;
  try {
    return [{ path, content: { ok: true, value: await readTextFile(path, { maxBytes }) } }];
  } catch (error) {
    const message = isFileTooLargeRefusal(error)
      ? (options.tooLargeMessage ?? FILE_TOO_LARGE_MESSAGE)
      : readFailureMessage(fileNameOf(path) || undefined);
    return [{ path, content: { ok: false, message, error: errorMessage(error) } }];
  }
}

/** Writes the bike to the path as a bike file (JSON, one tab per level). */
export async function saveLocalFile(bike: BikeDefinition, path: string): Promise<void> {
  await writeTextFile(path, bikeFileText(bike));
}
