// Persistence of the open bikes in browser storage: one coalescing writer of
// "user-bike-data", the restore of the stored bikes, the sign-in changes that
// decide between them, and the flush when the page is hidden or unloads.
import { onScopeDispose, toRaw } from 'vue';
import { errorMessage, isRecord, type ToasterApi, type StorageAccess } from '@/shared';
import type { BikeDefinition } from '../schema/bike';
import { readStoredBike } from '../stored';
import { createPersistWriter, type PersistWriter } from './persistWriter';
import type { OpenOptions } from './bikeData';
import type { OpenBike } from './types';

export const BIKE_DATA_KEY = 'user-bike-data';
export const USER_ID_KEY = 'user-id';
export const PERSIST_FEATURE = 'Local persistence';
export const PERSIST_FAILED_MESSAGE = 'Bike persistence failed';
export const PERSIST_FAILED_TOAST =
  'Your open bikes could not be kept in browser storage, so changes made from now on may not survive a restart. Save your bikes to keep them.';
export const STORED_UNREADABLE_MESSAGE = 'Stored bike data is unreadable — clearing it';
export const STORED_BIKE_SKIPPED_MESSAGE = 'A stored bike is unreadable — it was left closed';

/** Shown when bikes with unsaved changes come back from browser storage (after a quit, a reload or a sign-in). */
export const keptUnsavedMessage = (count: number) =>
  count === 1
    ? 'A bike with unsaved changes was kept from your last session and is open again. Save it to keep it for good.'
    : `${count} bikes with unsaved changes were kept from your last session and are open again. Save them to keep them for good.`;

/** The uid of the user whose bikes are stored, when the stored record names one. */
function storedOwner(text: string | null): string | null {
  if (text === null) return null;
  try {
    const stored: unknown = JSON.parse(text);
    return isRecord(stored) && typeof stored.owner === 'string' ? stored.owner : null;
  } catch {
    return null;
  }
}

export const storedBikesOverLimitMessage = (loaded: number, stored: number) =>
  `Stored bikes exceed the 18-bike limit — loaded ${loaded} of ${stored}`;

/** A stored bike with its chip solution emptied: it is recomputed when the bike opens. */
function withoutChipSolution(entry: unknown): unknown {
  if (!isRecord(entry) || !isRecord(entry.solverInfo)) return entry;
  return { ...entry, solverInfo: { ...entry.solverInfo, chipSolution: {} } };
}

export interface PersistenceContext {
  storage: StorageAccess;
  logger: Pick<ToasterApi, 'emit' | 'toast'>;
  /** The open bikes in tab order. */
  openBikes(): OpenBike[];
  putBike(bike: BikeDefinition, options: OpenOptions): string | undefined;
  resetState(): void;
  viewerOpen(): boolean;
  /** Empties the bikes a closing viewer would put back (another user signed in meanwhile). */
  emptyViewerSnapshot(): void;
  /** Flush on page hide and unload (default: when a page is there). */
  pageEvents?: boolean;
}

export function createPersistence(ctx: PersistenceContext) {
  const { storage, logger } = ctx;
  let persistWarned = false;
  let authSeen = false;
  /** The signed-in user, whose open bikes are stored. */
  let lastUser: string | null = null;

  function persistFailed(err: unknown): void {
    logger.emit(PERSIST_FAILED_MESSAGE, 'error', { feature: PERSIST_FEATURE, additionalData: { error: errorMessage(err) } });
    if (!persistWarned) {
      persistWarned = true;
      logger.toast(PERSIST_FAILED_TOAST, 'error');
    }
  }

  function writeState(): void {
    // Signed out, the store is empty and the stored bikes wait for their owner's next sign-in.
    if (lastUser === null) return;
    const open = ctx.openBikes();
    let text: string;
    try {
      text = JSON.stringify({
        owner: lastUser,
        bikeDataArray: open.map((r) => toRaw(r.bike)),
        bikeDisplay: open.map((r) => ({ ...toRaw(r.display) })),
        bikeUnsaved: open.map((r) => r.mutator.hasUnsavedChanges()),
      });
    } catch (err) {
      persistFailed(err);
      return;
    }
    const written = storage.write(BIKE_DATA_KEY, text);
    if (written.ok) persistWarned = false;
    else persistFailed(written.error);
  }

  const writer: PersistWriter = createPersistWriter(writeState);

  function restoreStoredBikes(): void {
    const text = storage.read(BIKE_DATA_KEY);
    if (text === null) return;
    const unreadable = (err: unknown) => {
      logger.emit(STORED_UNREADABLE_MESSAGE, 'error', { feature: PERSIST_FEATURE, additionalData: { error: errorMessage(err) } });
      storage.remove(BIKE_DATA_KEY);
    };
    let stored: unknown;
    try {
      stored = JSON.parse(text);
    } catch (err) {
      unreadable(err);
      return;
    }
    if (!isRecord(stored) || !Array.isArray(stored.bikeDataArray)) {
      unreadable(new Error('No list of stored bikes'));
      return;
    }
    const list = stored.bikeDataArray;
    const displays = Array.isArray(stored.bikeDisplay) ? stored.bikeDisplay : [];
    const flags = Array.isArray(stored.bikeUnsaved) ? stored.bikeUnsaved : [];
    let loaded = 0;
    let refused = 0;
    let keptUnsaved = 0;
    list.forEach((entry, i) => {
      let bike: BikeDefinition;
      try {
        bike = readStoredBike(withoutChipSolution(entry));
      } catch (err) {
        // One damaged bike must not cost the others: it stays closed and is reported.
        logger.emit(STORED_BIKE_SKIPPED_MESSAGE, 'error', {
          feature: PERSIST_FEATURE,
          additionalData: { index: i, error: errorMessage(err) },
        });
        return;
      }
      const uid = ctx.putBike(bike, { display: displays[i], unsaved: flags[i] === true, keepChip: true });
      if (uid === undefined) refused++;
      else {
        loaded++;
        if (flags[i] === true) keptUnsaved++;
      }
    });
    if (keptUnsaved > 0) logger.toast(keptUnsavedMessage(keptUnsaved), 'info');
    if (refused > 0) {
      logger.emit(storedBikesOverLimitMessage(loaded, list.length), 'warn', { feature: PERSIST_FEATURE });
    }
  }

  // A restore asked for while a viewer is open waits for the viewer to close.
  let restorePending = false;

  function runPostponedRestore(): void {
    if (!restorePending) return;
    restorePending = false;
    restoreStoredBikes();
  }


  /** Follows the signed-in user: resets on a change of user, restores the user's own stored bikes. */
  function handleAuthState(user: { uid: string } | null): void {
    const uid = user?.uid ?? null;
    const first = !authSeen;
    if (first) {
      authSeen = true;
      writer.enable();
    }
    const changed = first || uid === null || uid !== lastUser;
    lastUser = uid;
    if (changed) {
      if (ctx.viewerOpen()) ctx.emptyViewerSnapshot();
      else ctx.resetState();
    }
    if (uid === null) {
      // Signing out keeps the stored bikes for the same user's next sign-in.
      restorePending = false;
      if (ctx.viewerOpen()) ctx.emptyViewerSnapshot();
      return;
    }
    const owner = storedOwner(storage.read(BIKE_DATA_KEY));
    if (owner !== null ? owner === uid : storage.read(USER_ID_KEY) === uid) {
      // The same user seen again keeps the open bikes; restoring twice would open them twice.
      if (!changed) return;
      if (ctx.viewerOpen()) restorePending = true;
      else restoreStoredBikes();
    } else {
      storage.remove(BIKE_DATA_KEY);
      restorePending = false;
      if (ctx.viewerOpen()) ctx.emptyViewerSnapshot();
    }
  }

  const flushPersist = () => writer.flush();
  const pageEvents = ctx.pageEvents ?? (typeof document !== 'undefined' && typeof window !== 'undefined');
  if (pageEvents) {
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') flushPersist();
    };
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('pagehide', flushPersist);
    window.addEventListener('beforeunload', flushPersist);
    // The listeners leave with the store ($dispose).
    onScopeDispose(() => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('pagehide', flushPersist);
      window.removeEventListener('beforeunload', flushPersist);
    });
  }

  return { writer, flushPersist, handleAuthState, runPostponedRestore };
}
