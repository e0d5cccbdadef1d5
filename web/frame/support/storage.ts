// Browser-storage access that never throws: storage can be missing, full,
// blocked by privacy settings or hold text written by an older build.
import { ref, watch, type Ref } from 'vue';

export type StorageKind = 'local' | 'session';
export type StorageWriteResult = { ok: true } | { ok: false; error: unknown };

function storageArea(kind: StorageKind): Storage | null {
  try {
    const area = kind === 'local' ? globalThis.localStorage : globalThis.sessionStorage;
    return area ?? null;
  } catch {
    return null;
  }
}

/** The text stored under `key`, or null when it is absent or cannot be read. */
export function readStorage(key: string, kind: StorageKind = 'local'): string | null {
  try {
    const area = storageArea(kind);
    if (!area) return null;
    const value = area.getItem(key);
    return typeof value === 'string' ? value : null;
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string, kind: StorageKind = 'local'): StorageWriteResult {
  try {
    const area = storageArea(kind);
    if (!area) return { ok: false, error: new Error('Storage is not available') };
    area.setItem(key, value);
    return { ok: true };
  } catch (error) {
    return { ok: false, error };
  }
}

export function removeStorage(key: string, kind: StorageKind = 'local'): void {
  try {
    storageArea(kind)?.removeItem(key);
  } catch {
    // nothing to do: a value that cannot be removed is left as it is
  }
}

/** The JSON value under `key`; `fallback` when it is missing or does not parse. */
export function readStoredJson<T>(key: string, fallback: T, kind: StorageKind = 'local'): T {
  const text = readStorage(key, kind);
  if (text === null) return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function writeStoredJson(key: string, value: unknown, kind: StorageKind = 'local'): StorageWriteResult {
  let text: string | undefined;
  try {
    text = JSON.stringify(value);
  } catch (error) {
    return { ok: false, error };
  }
  if (text === undefined) return { ok: false, error: new Error('Value cannot be stored as JSON') };
  return writeStorage(key, text, kind);
}

/**
 * A reactive setting kept under `key` as JSON: read once (fallback for a
 * missing or unparsable text) and written back on every change.
 */
export function storedSetting<T>(key: string, fallback: T, kind: StorageKind = 'local'): Ref<T> {
  const setting = ref(readStoredJson<T>(key, fallback, kind)) as Ref<T>;
  watch(setting, (value) => void writeStoredJson(key, value, kind), { deep: true, flush: 'sync' });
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
export const ACTIVE_USER_KEY = 'active-user';
