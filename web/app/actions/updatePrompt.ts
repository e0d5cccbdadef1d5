// The update prompt, run once when the page starts: ask the shell's updater
// for a newer version, offer it, download and install it with its progress in
// a toast, and offer a restart.
import { errorMessage, type ToasterApi } from '@/shared';
import type { DownloadEvent, UpdateInfo } from '@/desktop/api';

export const UPDATE_FEATURE = 'Desktop update';
/** Release notes longer than this are left out of the question. */
export const MAX_SHOWN_NOTES = 300;
export const DOWNLOADING_TEXT = 'Downloading update…';
export const INSTALLING_TEXT = 'Installing update…';
export const RESTART_QUESTION = 'Restart now to finish updating? Any unsaved changes will be lost.';

/** The question offering the update: the version, and the release notes when they are short enough. */
export function updateQuestion(version: string, notes: string | null | undefined): string {
  const first = `Kinetrix ${version} is available.`;
  const shown = (notes ?? '').trim();
  return shown !== '' && shown.length <= MAX_SHOWN_NOTES ? `${first}\n\n${shown}` : first;
}

export interface UpdateProgress {
  /** Bytes to download; null until the download says. */
  total: number | null;
  received: number;
}

/** The progress toast's text. */
export function progressText(progress: UpdateProgress): string {
  const { total, received } = progress;
  if (total !== null && total > 0) {
    return `${DOWNLOADING_TEXT} ${Math.min(100, Math.floor((received * 100) / total))}%`;
  }
  if (received > 0) return `${DOWNLOADING_TEXT} ${(received / 1e6).toFixed(1)} MB`;
  return DOWNLOADING_TEXT;
}

export interface UpdateDeps {
  checkForUpdate: () => Promise<UpdateInfo | null>;
  downloadAndInstall: (onEvent: (event: DownloadEvent) => void) => Promise<void>;
  ask: (message: string, options: { title: string; okLabel: string; cancelLabel: string }) => Promise<boolean>;
  message: (message: string, options: { title: string; kind: 'error' }) => Promise<void>;
  relaunch: () => Promise<unknown>;
  logger: Pick<ToasterApi, 'emit' | 'toast' | 'updateToast' | 'burnToast'>;
}

export type UpdateOutcome = 'check-failed' | 'none' | 'declined' | 'failed' | 'installed' | 'restarting';

/** Offers a newer version once; every failure is reported and ends the prompt. */
export async function runUpdatePrompt(deps: UpdateDeps): Promise<UpdateOutcome> {
  const { logger } = deps;
  const report = (text: string, error: unknown, level: 'warn' | 'error' = 'error') =>
    logger.emit(text, level, { feature: UPDATE_FEATURE, additionalData: { error: errorMessage(error) } });

  let update: UpdateInfo | null;
  try {
    update = await deps.checkForUpdate();
  } catch (error) {
    // An update server out of reach is common and harmless.
    report('Desktop update check failed', error, 'warn');
    return 'check-failed';
  }
  if (!update || typeof update.version !== 'string') return 'none';
  const version = update.version;

  let install = false;
  try {
    install = await deps.ask(updateQuestion(version, update.body), {
      title: 'Update available',
      okLabel: 'Install',
      cancelLabel: 'Later',
    });
  } catch (error) {
    report('Desktop update prompt failed', error);
  }
  if (!install) return 'declined';

  const toast = logger.toast(DOWNLOADING_TEXT, 'info', { persists: true });
  const progress: UpdateProgress = { total: null, received: 0 };
  const onEvent = (event: DownloadEvent) => {
    if (event.event === 'Started') {
      const length = event.data?.contentLength;
      progress.total = typeof length === 'number' && Number.isFinite(length) && length > 0 ? length : null;
      logger.updateToast(toast, progressText(progress));
    } else if (event.event === 'Progress') {
      const chunk = event.data?.chunkLength;
      if (typeof chunk === 'number' && Number.isFinite(chunk) && chunk > 0) progress.received += chunk;
      logger.updateToast(toast, progressText(progress));
    } else if (event.event === 'Finished') {
      logger.updateToast(toast, INSTALLING_TEXT);
    }
  };
  try {
    await deps.downloadAndInstall(onEvent);
  } catch (error) {
    logger.burnToast(toast);
    report('Desktop update install failed', error);
    try {
      await deps.message(`Kinetrix ${version} could not be installed.\n\n${errorMessage(error)}`, {
        title: 'Update failed',
        kind: 'error',
      });
    } catch (dialogError) {
      report('Desktop update failure dialog failed', dialogError);
    }
    return 'failed';
  }
  logger.burnToast(toast);

  let restart = false;
  try {
    restart = await deps.ask(RESTART_QUESTION, { title: 'Update installed', okLabel: 'Restart', cancelLabel: 'Later' });
  } catch (error) {
    report('Desktop update prompt failed', error);
  }
  if (!restart) return 'installed';
  try {
    await deps.relaunch();
  } catch (error) {
    report('Desktop relaunch after update failed', error);
    return 'installed';
  }
  return 'restarting';
}
