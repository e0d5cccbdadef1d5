// file:save: a local bike is written to its file (or to one the save dialog
// names); a library bike goes through the save prompt.
import { savePathOf } from '@/bike/files';
import type { BikeDefinition } from '@/bike/schema';
import type { BikeData } from '@/bike/store';
import { errorMessage, type ToasterApi } from '@/shared';
import { isOpenedNotSavedRefusal } from '@/desktop/api';
import { BIKE_SAVE_FILTER } from '@/bike/files/desktopFiles';
import type { FileSavePayload } from '@/ui/events/bus';
import { SHORTCUT_LABELS } from '@/ui/events/shortcutLabels';
import { keyCapText } from '@/ui/support/keyCaps';

export const NO_BIKE_SELECTED_MESSAGE = 'No bike selected for save';
export const FILE_SAVE_FEATURE = 'Bike file save';
/** The waiting cursor stays this long after a save (or a cancelled dialog). */
export const CURSOR_RESTORE_MS = 300;

export function saveAsLibraryMessage(apple?: boolean): string {
  return `Save File As is only for local files. Use ${keyCapText(SHORTCUT_LABELS.save, apple)} to save this bike to its library.`;
}

export interface FileSaveDeps {
  bikes: Pick<BikeData, 'selectedBike' | 'state' | 'beginBikeSave'>;
  logger: Pick<ToasterApi, 'emit' | 'toast'>;
  /** The save prompt of library bikes. */
  requestSave: (returnTo?: HTMLElement | null) => void;
  getSavePath: (filterName: string, extensions: readonly string[], defaultPath?: string) => Promise<string | null>;
  writeBike: (bike: BikeDefinition, path: string) => Promise<void>;
  setCursor: (icon: 'wait' | 'default') => Promise<unknown>;
  nextRender: () => Promise<void>;
  /** Whether key notation is Apple's (the platform's unless given). */
  apple?: boolean;
}

export type FileSaveOutcome = 'no-bike' | 'prompt' | 'library-only' | 'saved' | 'cancelled' | 'failed';

function payloadOf(payload: unknown): Required<Pick<FileSavePayload, 'forceSaveAs'>> & FileSavePayload {
  const p = payload !== null && typeof payload === 'object' ? (payload as FileSavePayload) : {};
  return { forceSaveAs: p.forceSaveAs === true, returnTo: p.returnTo ?? null };
}

/** Saves the selected bike; answers what happened. */
export async function saveSelectedBike(deps: FileSaveDeps, payload?: unknown): Promise<FileSaveOutcome> {
  const { bikes, logger } = deps;
  const { forceSaveAs, returnTo } = payloadOf(payload);
  const selected = bikes.selectedBike;
  if (!selected) {
    logger.toast(NO_BIKE_SELECTED_MESSAGE, 'warn');
    return 'no-bike';
  }
  if (selected.bike.database !== 3) {
    if (forceSaveAs) {
      logger.toast(saveAsLibraryMessage(deps.apple), 'warn');
      return 'library-only';
    }
    deps.requestSave(returnTo);
    return 'prompt';
  }

  const uid = selected.display.uid;
  const cursor = (icon: 'wait' | 'default') =>
    deps.setCursor(icon).catch((error: unknown) =>
      logger.emit('Desktop cursor change failed', 'warn', { feature: FILE_SAVE_FEATURE, additionalData: { icon, error: errorMessage(error) } }),
    );
  (globalThis.document?.activeElement as HTMLElement | null)?.blur?.();
  await deps.nextRender();
  returnTo?.focus();
  void cursor('wait');
  try {
    return await saveLocal(deps, uid, forceSaveAs);
  } finally {
    setTimeout(() => void cursor('default'), CURSOR_RESTORE_MS);
  }
}

async function saveLocal(deps: FileSaveDeps, uid: string, forceSaveAs: boolean): Promise<FileSaveOutcome> {
  const { bikes, logger } = deps;
  const ask = async (defaultPath?: string): Promise<string | null | undefined> => {
    try {
      return await deps.getSavePath(BIKE_SAVE_FILTER.name, BIKE_SAVE_FILTER.extensions, defaultPath);
    } catch (error) {
      logger.emit('Desktop save dialog failed', 'error', { feature: FILE_SAVE_FEATURE, additionalData: { error: errorMessage(error) } });
      return undefined;
    }
  };
  // The bike is written as it stands when the write starts; it is marked
  // saved at that point once the shell has written it.
  const write = async (path: string): Promise<void> => {
    const rec = bikes.state.bikes.get(uid);
    if (!rec) throw new Error('No open bike to save');
    const done = bikes.beginBikeSave(uid);
    await deps.writeBike(rec.bike, path);
    done();
  };

  const ownPath = forceSaveAs ? undefined : savePathOf(bikes.state.bikes.get(uid)?.bike.filePath);
  const path = ownPath ?? (await ask());
  if (path === undefined) return 'failed';
  if (path === null) return 'cancelled';
  try {
    await write(path);
    return 'saved';
  } catch (error) {
    // A file chosen in an open dialog may be read but not written until a
    // save dialog hands it out: ask, proposing the same file.
    if (path === ownPath && isOpenedNotSavedRefusal(error)) {
      const chosen = await ask(ownPath);
      if (chosen === undefined) return 'failed';
      if (chosen === null) return 'cancelled';
      try {
        await write(chosen);
        return 'saved';
      } catch (again) {
        return writeFailed(logger, chosen, again);
      }
    }
    return writeFailed(logger, path, error);
  }
}

/** The bike stays unsaved; the user hears the shell's reason. */
function writeFailed(logger: FileSaveDeps['logger'], path: string, error: unknown): FileSaveOutcome {
  const sentence = errorMessage(error);
  logger.toast(sentence, 'error');
  logger.emit('Desktop file save failed', 'error', { feature: FILE_SAVE_FEATURE, additionalData: { path, error: sentence } });
  return 'failed';
}
