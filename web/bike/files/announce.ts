// What the user and the error reports hear about an opened bike file.
import { Toaster, type ToasterApi } from '@/shared';
import { hasPivoraHeader } from './pivoraText';

export type FileMessages = Pick<ToasterApi, 'emit' | 'toast'>;

export const FILE_IMPORT_FEATURE = 'Bike file import';

/**
 * A file that could not be opened: a toast with the message, and a report at
 * error level for a Pivora file, else at warning level.
 */
export function announceOpenFailure(message: string, text: string | null, logger: FileMessages = Toaster): void {
  logger.toast(message, 'error');
  const level = text !== null && hasPivoraHeader(text) ? 'error' : 'warn';
  logger.emit(message, level, { feature: FILE_IMPORT_FEATURE });
}

/** The notes of a Pivora import: one persistent warning toast, and each note reported. */
export function announcePivoraNotes(notes: readonly string[], logger: FileMessages = Toaster): void {
  if (notes.length === 0) return;
  logger.toast(`Pivora file opened with changes: ${notes.join('; ')}`, 'warn', { persists: true });
  for (const note of notes) logger.emit(`Pivora import: ${note}`, 'warn', { feature: FILE_IMPORT_FEATURE });
}
