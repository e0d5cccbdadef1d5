// Files through the shell's dialogs: opening one chosen file as text, asking
// where to save, writing a bike file, and saving downloaded bytes.
import type { BikeDefinition } from '@/bike/schema';
import {
  FILE_TOO_LARGE_MESSAGE,
  MAX_BIKE_FILE_SIZE,
  bikeFileText,
  fileNameOf,
  readFailureMessage,
} from '@/bike/files/bikeFile';
import { errorMessage } from '@/shared';
import {
  isFileTooLargeRefusal,
  openFileDialog,
  readTextFile,
  saveFileDialog,
  writeFile,
  writeTextFile,
  type FileFilter,
} from '@/desktop/api';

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

/** The save dialog with the filter (and a proposed path): the chosen path, or null when cancelled. */
export async function getSavePath(
  filterName: string,
  extensions: readonly string[],
  defaultPath?: string,
): Promise<string | null> {
  const chosen = await saveFileDialog({
    filters: [{ name: filterName, extensions: [...extensions] }],
    ...(defaultPath ? { defaultPath } : {}),
  });
  return typeof chosen === 'string' && chosen !== '' ? chosen : null;
}

/** Writes the bike to the path as a bike file (JSON, one tab per level). */
export async function saveLocalFile(bike: BikeDefinition, path: string): Promise<void> {
  await writeTextFile(path, bikeFileText(bike));
}

export type SavedData = Blob | ArrayBuffer | Uint8Array | string;

async function bytesOf(data: SavedData): Promise<Uint8Array> {
  if (typeof data === 'string') return new TextEncoder().encode(data);
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return new Uint8Array(await data.arrayBuffer());
}

/**
 * The save dialog proposing the file name (with one filter named after its
 * upper-cased extension, when it has one); writes the bytes to the chosen
 * path. Answers the path, or null when the dialog was cancelled; a refusal of
 * the shell rejects with its sentence.
 */
export async function saveBlobToDisk(data: SavedData, defaultName: string): Promise<string | null> {
  const dot = defaultName.lastIndexOf('.');
  const extension = dot > 0 ? defaultName.slice(dot + 1) : '';
  const chosen = await saveFileDialog({
    defaultPath: defaultName,
    filters: extension ? [{ name: extension.toUpperCase(), extensions: [extension] }] : [],
  });
  if (typeof chosen !== 'string' || chosen === '') return null;
  await writeFile(chosen, await bytesOf(data));
  return chosen;
}
