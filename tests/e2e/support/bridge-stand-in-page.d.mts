// Types of the stand-in's page script (bridge-stand-in-page.mjs).

export type DownloadStep =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: Record<string, never> }
  /** Waits until the test calls resumeUpdate(). */
  | 'pause';

export interface StandInUpdate {
  version: string;
  body?: string;
  /** The progress events of the download, in order. */
  events?: DownloadStep[];
  /** The sentence with which the install is refused. */
  fail?: string;
}

export interface StandInConfig {
  location: { kind: string; apiOrigin: string; webOrigin: string } | { error: string };
  /** Answers of calls by name, ahead of everything else; a { refuse: sentence } value refuses. */
  answers?: Record<string, unknown>;
  /** Files on the disk: path → text. */
  files?: Record<string, string>;
  /** Files handed out before the page starts: 'read' (opened) or 'write' (saved). */
  grants?: Record<string, 'read' | 'write'>;
  /** What the dialogs answer, in order (a path or null; a button label). Unscripted: cancelled. */
  dialogs?: { open?: (string | null)[]; save?: (string | null)[]; message?: string[] };
  /** Writes refused with the sentence, by path. */
  writeFailures?: Record<string, string>;
  /** False: files written in pieces keep only their size (benchmarks of large files). */
  keepWrites?: boolean;
  maximized?: boolean;
  /** The update the updater offers; none when absent. */
  update?: StandInUpdate | null;
}

export interface StandInState {
  calls: { name: string; args: Record<string, unknown> }[];
  files: Record<string, string>;
  grants: Record<string, 'read' | 'write'>;
  dialogs: { open: (string | null)[]; save: (string | null)[]; message: string[] };
  writeFailures: Record<string, string>;
  written: Record<string, number>;
  window: { maximized: boolean; minimized: boolean; closed: boolean; cursor: string[] };
  update: StandInUpdate | null;
  restarts: number;
  openAnsweredAt: number[];
  resumeUpdate(): boolean;
}

export function bridgeStandInScript(config: StandInConfig): void;
