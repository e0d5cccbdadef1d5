// Recordings the engine could not read: which of them look like data files
// worth offering to send, and the sending itself (ask the back-end where to
// upload, then upload the file's bytes there).
import type { ApiResult } from '@/cloud';
import type { RunFile } from '../client';

/** Delimited lines a ".csv" must have, more than this, to count as a data file. */
export const DATA_LINES = 1000;
/** A line longer than this ends the scan: the file is not a data file. */
export const MAX_LINE_CHARS = 65_536;
export const MAX_NAME_CHARS = 255;
export const MAX_REASON_CHARS = 1000;

export type SendResult = 'sent' | 'rate-limited' | 'failed';

/**
 * True when the file looks like a recording worth reporting: a ".byb", or a
 * ".csv" with more than 1,000 lines holding a comma, semicolon or tab. The
 * file is streamed and the scan stops as soon as it can tell; a read error
 * counts as not a data file.
 */
export async function isDataFile(file: Pick<RunFile, 'name' | 'stream'>): Promise<boolean> {
  const name = file.name.toLowerCase();
  if (name.endsWith('.byb')) return true;
  if (!name.endsWith('.csv')) return false;
  let reader: ReadableStreamDefaultReader<Uint8Array> | null = null;
  try {
    reader = file.stream().getReader();
    const decoder = new TextDecoder();
    let count = 0;
    let lineLength = 0;
    let delimited = false;
    for (;;) {
      const { done, value } = await reader.read();
      const text = done ? decoder.decode() : decoder.decode(value, { stream: true });
      for (let i = 0; i < text.length; i++) {
        const c = text.charCodeAt(i);
        if (c === 10 || c === 13) {
          if (delimited && ++count > DATA_LINES) return true;
          lineLength = 0;
          delimited = false;
        } else {
          if (c === 44 || c === 59 || c === 9) delimited = true;
          if (++lineLength > MAX_LINE_CHARS) return false;
        }
      }
      if (done) return delimited && count + 1 > DATA_LINES;
    }
  } catch {
    return false;
  } finally {
    reader?.cancel().catch(() => undefined);
  }
}

export interface FailedFileReport {
  file: RunFile;
  /** The engine's failure text. */
  detail: string;
}

export interface SendDeps {
  /** The back-end's answer to the report: where to upload, with which headers. */
  failedFile: (report: { fileName: string; reason: string }) => Promise<ApiResult<{ url: string; headers: Record<string, string> }>>;
  /** The configured back-end's origin. */
  origin: () => string;
  fetch?: typeof globalThis.fetch;
}

/** An upload address the file may go to: https, or the configured back-end itself. */
export function uploadAllowed(url: string, backendOrigin: string): boolean {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return false;
  }
  if (parsed.protocol === 'https:') return true;
  try {
    return backendOrigin !== '' && parsed.origin === new URL(backendOrigin).origin;
  } catch {
    return false;
  }
}

async function bytesOf(file: RunFile): Promise<Blob> {
  return file instanceof Blob ? file : new Response(file.stream()).blob();
}

/** Reports the file and uploads it: "sent", "rate-limited" (429) or "failed". */
export async function sendFailedFile({ file, detail }: FailedFileReport, deps: SendDeps): Promise<SendResult> {
  const fileName = file.name.slice(0, MAX_NAME_CHARS) || 'recording';
  const answer = await deps.failedFile({ fileName, reason: detail.slice(0, MAX_REASON_CHARS) });
  if (answer.error || !answer.data) return answer.status === 429 ? 'rate-limited' : 'failed';
  const { url, headers } = answer.data;
  if (!uploadAllowed(url, deps.origin())) return 'failed';
  try {
    const response = await (deps.fetch ?? globalThis.fetch)(url, { method: 'PUT', headers, body: await bytesOf(file) });
    return response.status >= 200 && response.status < 300 ? 'sent' : 'failed';
  } catch {
    return 'failed';
  }
}
