// Saving a large text through the save dialog in pieces: the shell opens the
// chosen file for writing and takes one piece a message, so the page never
// holds the whole file as one string or one message. The file appears only
// when its last piece is in.
import { getSavePath, invoke, toBase64 } from '@/frame/desktop';

/** Text gathered into one message before it is sent, in characters. */
export const MESSAGE_CHARS = 4 * 1024 * 1024;

/**
 * The save dialog proposing `name` (one filter named after the upper-cased
 * extension); writes the pieces to the chosen path and answers it, or null
 * when the dialog was cancelled. Each piece is dropped from `pieces` once
 * sent. A refusal of the shell rejects with its sentence.
 */
export async function savePiecesToDisk(pieces: string[], name: string): Promise<string | null> {
  const dot = name.lastIndexOf('.');
  const extension = dot > 0 ? name.slice(dot + 1) : '';
  const path = await getSavePath(extension.toUpperCase(), extension ? [extension] : [], name);
  if (path === null) return null;
  const rid = await invoke<number>('plugin:fs|open', { path });
  const encoder = new TextEncoder();
  let next = 0;
  do {
    let text = '';
    while (next < pieces.length && (text === '' || text.length + pieces[next]!.length <= MESSAGE_CHARS)) {
      text += pieces[next]!;
      pieces[next++] = '';
    }
    await invoke<null>('plugin:fs|write', { rid, data: toBase64(encoder.encode(text)), last: next >= pieces.length });
  } while (next < pieces.length);
  return path;
}
