// Browser storage that never throws: storage can be missing, full, blocked by
// privacy settings or hold text written by an older build. A failed read gives
// nothing, a failed write answers {ok: false, error}, a failed removal is ignored.
import { ref, watch, type Ref, type WatchStopHandle } from 'vue';
import { errorMessage } from './text';

export type StorageWriteResult = { ok: true } | { ok: false; error: string };

/** Key-value text storage as the page uses it. */
export interface StorageAccess {
  read(key: string): string | null;
  write(key: string, text: string): StorageWriteResult;
  remove(key: string): void;
}

function storageAccess(pick: () => Storage | undefined): StorageAccess {
  const area = (): Storage | null => {
    try {
      return pick() ?? null;
    } catch {
      return null;
    }
  };
  return {
    read(key) {
      try {
        const value = area()?.getItem(key);
        return typeof value === 'string' ? value : null;
      } catch {
        return null;
      }
    },
    write(key, text) {
      try {
        const storage = area();
        if (!storage) return { ok: false, error: 'Storage is not available' };
        storage.setItem(key, text);
        return { ok: true };
      } catch (err) {
        return { ok: false, error: errorMessage(err) };
      }
    },
    remove(key) {
      try {
        area()?.removeItem(key);
      } catch {
        // a value that cannot be removed is left as it is
      }
    },
  };
}

/** Persistent browser storage (survives restarts). */
export const persistentStorage: StorageAccess = storageAccess(() => globalThis.localStorage);
/** Per-page (session) browser storage. */
export const pageStorage: StorageAccess = storageAccess(() => globalThis.sessionStorage);

/** The stored text under `key` parsed as JSON, or the fallback when absent or unreadable. */
export function readStoredJson<T>(key: string, fallback: T, storage: StorageAccess = persistentStorage): T {
  const text = storage.read(key);
  if (text === null) return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

/** Stores the value's JSON text under `key`; a value without a JSON form is refused. */
export function writeStoredJson(
  key: string,
  value: unknown,
  storage: StorageAccess = persistentStorage,
): StorageWriteResult {
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch (err) {
    return { ok: false, error: errorMessage(err) };
  }
  if (text === undefined) return { ok: false, error: 'Value cannot be stored as JSON' };
  return storage.write(key, text);
}

/**
 * Watches `object[field]` (a reactive object's field or a ref's `value`) and
 * writes its JSON text under `key` on every change.
 */
export function persistField<T extends object, K extends keyof T>(
  object: T,
  field: K,
  key: string,
  storage: StorageAccess = persistentStorage,
): WatchStopHandle {
  return watch(
    () => object[field],
    (value) => void writeStoredJson(key, value, storage),
    { deep: true },
  );
}

/**
 * A setting kept under `key` as JSON: read once (the fallback for a missing
 * or unparsable text), then written back on every change.
 */
export function storedSetting<T>(key: string, fallback: T, storage: StorageAccess = persistentStorage): Ref<T> {
  const setting = ref(readStoredJson<T>(key, fallback, storage)) as Ref<T>;
  persistField(setting, 'value', key, storage);
  return setting;
}

/** Keys of the application's settings in browser storage. */
export const SETTINGS_KEYS = {
  AGENT_ACCESS: 'tarvo:agentAccess',
  DESKTOP_ZOOM: 'tarvo:desktopZoom',
  ONSHAPE_AUTO_SYNC: 'tarvo:onshapeAutoSync',
  OPTIMIZE_SETTINGS: 'tarvo:optimizeSettings',
} as const;

export const DARK_MODE_KEY = 'isDarkMode';
/** The signed-in user's uid, sent with error reports. */
export const ACTIVE_USER_KEY = 'active-user';
