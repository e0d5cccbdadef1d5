// The shell operations the page uses, over the bridge.
import { channel, invoke, isDesktopShell, ShellRefusal } from './bridge';
import { downloadParts } from './download';

export interface FileFilter {
  name: string;
  extensions: string[];
}

// ---------------------------------------------------------------- window

export const windowControls = {
  close: () => invoke<null>('plugin:window|close'),
  minimize: () => invoke<null>('plugin:window|minimize'),
  toggleMaximize: () => invoke<null>('plugin:window|toggle_maximize'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  setCursorIcon: (value: 'wait' | 'default') => invoke<null>('plugin:window|set_cursor_icon', { value }),
};

// ---------------------------------------------------------------- dialogs

/** The open dialog for one file; the chosen path or null. */
export function openFileDialog(filters: FileFilter[] = []): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|open', { multiple: false, directory: false, filters });
}

/** The save dialog; the chosen path or null. */
export function saveFileDialog(options: { defaultPath?: string; filters?: FileFilter[] } = {}): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|save', { ...options, filters: options.filters ?? [] });
}

/** A question with an ok and a cancel button; true when the ok button was pressed. */
export async function askDialog(message: string, options: { title: string; okLabel: string; cancelLabel: string }) {
  const pressed = await invoke<string>('plugin:dialog|message', {
    message,
    title: options.title,
    kind: 'info',
    buttons: { ok: options.okLabel, cancel: options.cancelLabel },
  });
  return pressed === options.okLabel;
}

/** A message with one button. */
export async function messageDialog(message: string, options: { title: string; kind?: 'info' | 'warning' | 'error' }) {
  await invoke<string>('plugin:dialog|message', { message, title: options.title, kind: options.kind ?? 'info' });
}

// ---------------------------------------------------------------- files

/**
 * Reads a chosen file as UTF-8 text. The shell refuses a file larger than
 * `maxBytes` before reading any of it.
 */
export const readTextFile = (path: string, options: { maxBytes: number }) =>
  invoke<string>('plugin:fs|read_text_file', { path, maxBytes: options.maxBytes });

/** The shell refused a read because the file is larger than the limit. */
export function isFileTooLargeRefusal(error: unknown): boolean {
  return error instanceof ShellRefusal && error.message.includes(': the file is larger than ');
}

/** The shell refused a write because the file was chosen in an open dialog, not granted by a save dialog. */
export function isOpenedNotSavedRefusal(error: unknown): boolean {
  return error instanceof ShellRefusal && error.message.includes(' was chosen to be opened, not saved');
}
export const writeTextFile = (path: string, data: string) => invoke<null>('plugin:fs|write_text_file', { path, data });

/** Standard base64 of bytes, as the file plug-in takes them. */
export function toBase64(bytes: Uint8Array): string {
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    binary += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(binary);
}

export const writeFile = (path: string, bytes: Uint8Array) =>
  invoke<null>('plugin:fs|write_file', { path, data: toBase64(bytes) });

// ---------------------------------------------------------------- updater and process

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  body: string;
  date: string | null;
}

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> };

/** Asks the update endpoint; null when there is no newer version. */
export const checkForUpdate = () => invoke<UpdateInfo | null>('plugin:updater|check');

/** Downloads, verifies and installs the update the last check found. */
export async function downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void> {
  const progress = channel<DownloadEvent>(onEvent);
  try {
    await invoke<null>('plugin:updater|download_and_install', { onEvent: progress.id });
  } finally {
    progress.close();
  }
}

export const relaunch = () => invoke<null>('plugin:process|restart');
export const exitApp = (code = 0) => invoke<null>('plugin:process|exit', { code });
export const appVersion = () => invoke<string>('plugin:app|version');

/** The attribute that makes an element (the navigation bar) the window's drag region. */
export const DRAG_REGION_ATTRIBUTE = 'data-drag-region';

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

export type SavedData = Blob | ArrayBuffer | Uint8Array | string;

async function bytesOf(data: SavedData): Promise<Uint8Array> {
  if (typeof data === 'string') return new TextEncoder().encode(data);
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  return new Uint8Array(await data.arrayBuffer());
}

/** Saves go through the browser (a download) where no desktop shell hosts the page: the web build. */
export const savesInBrowser = (): boolean => !isDesktopShell();

/**
 * The save dialog proposing the file name (with one filter named after its
 * upper-cased extension, when it has one); writes the bytes to the chosen
 * path. Answers the path, or null when the dialog was cancelled; a refusal of
 * the shell rejects with its sentence. Without the shell (the web build) the
 * browser saves it under the proposed name, and the name is answered.
 */
export async function saveBlobToDisk(data: SavedData, defaultName: string): Promise<string | null> {
  if (savesInBrowser()) return downloadParts([data], defaultName);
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
