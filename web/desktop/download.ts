// Saving a file where there is no desktop shell (the web build the back-end
// serves to a browser): the browser's own save. Where the browser has the File
// System Access save picker the parts are written one after the other into
// the chosen file, so a large file is never held whole; elsewhere they become
// one Blob made of the parts (which the browser may keep outside the page's
// memory) and an ordinary download with the proposed name.
export type SavedPart = Blob | ArrayBuffer | Uint8Array | string;

const TYPES: Readonly<Record<string, string>> = {
  csv: 'text/csv',
  png: 'image/png',
  zip: 'application/zip',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
  json: 'application/json',
  tarvo: 'application/json',
};

/** The lower-cased extension of a file name, or an empty text. */
function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

interface WritableFile {
  write(data: SavedPart): Promise<void>;
  close(): Promise<void>;
  abort(reason?: unknown): Promise<void>;
}
interface SaveHandle {
  name: string;
  createWritable(): Promise<WritableFile>;
}
type SavePicker = (options: {
  suggestedName: string;
  types?: { description: string; accept: Record<string, string[]> }[];
}) => Promise<SaveHandle>;

const isAbort = (error: unknown) => error instanceof DOMException && error.name === 'AbortError';

/** The save picker; null when the user cancelled it; undefined when it is absent or may not open now. */
async function pickFile(name: string, extension: string): Promise<SaveHandle | null | undefined> {
  const picker = (globalThis as { showSaveFilePicker?: SavePicker }).showSaveFilePicker;
  if (typeof picker !== 'function') return undefined;
  const type = TYPES[extension];
  try {
    return await picker({
      suggestedName: name,
      ...(extension && type ? { types: [{ description: extension.toUpperCase(), accept: { [type]: [`.${extension}`] } }] } : {}),
    });
  } catch (error) {
    if (isAbort(error)) return null;
    // The picker needs a fresh user gesture (an export that took a while has
    // none left) and some contexts refuse it: the ordinary download follows.
    return undefined;
  }
}

/** Lets the page's hold on the parts go once they are handed on. */
function release(parts: SavedPart[], index: number): void {
  parts[index] = '';
}

/**
 * Saves the parts, in order, as one file named `name`. Answers the saved
 * file's name, or null when the user cancelled the save picker. The parts are
 * let go from `parts` as they are written.
 */
export async function downloadParts(parts: SavedPart[], name: string): Promise<string | null> {
  const extension = extensionOf(name);
  const handle = await pickFile(name, extension);
  if (handle === null) return null;
  if (handle) {
    const file = await handle.createWritable();
    try {
      for (let i = 0; i < parts.length; i++) {
        await file.write(parts[i]!);
        release(parts, i);
      }
      await file.close();
    } catch (error) {
      await file.abort(error).catch(() => undefined);
      throw error;
    }
    return handle.name;
  }
  const blob = new Blob(parts as BlobPart[], { type: TYPES[extension] ?? 'application/octet-stream' });
  parts.fill('');
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  link.style.display = 'none';
  document.body.append(link);
  try {
    link.click();
  } finally {
    link.remove();
    // The download has taken the Blob's address by the next task; the Blob
    // is let go a while later so a slow start still finds it.
    setTimeout(() => URL.revokeObjectURL(url), 60_000);
  }
  return name;
}
