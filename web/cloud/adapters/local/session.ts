// Where the local adapter keeps the signed-in session between starts: one
// record in IndexedDB (the page's web data survives restarts). A store that
// cannot be opened behaves as empty, so a damaged store means signing in again,
// never a failed start.
import type { CloudUser } from '../../port/types';

export interface StoredSession {
  /** The back-end the session belongs to: its origin, or the name the adapter was given for it. */
  origin: string;
  refreshToken: string;
  user: CloudUser;
}

export interface SessionStore {
  load(): Promise<StoredSession | null>;
  save(session: StoredSession): Promise<void>;
  clear(): Promise<void>;
}

const DB_NAME = 'kinetrix-cloud';
const STORE = 'session';
const KEY = 'current';

function request<T>(r: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

function openDb(factory: IDBFactory): Promise<IDBDatabase> {
  const open = factory.open(DB_NAME, 1);
  open.onupgradeneeded = () => open.result.createObjectStore(STORE);
  return request(open);
}

function isSession(value: unknown): value is StoredSession {
  const v = value as StoredSession | null;
  return (
    !!v &&
    typeof v.origin === 'string' &&
    typeof v.refreshToken === 'string' &&
    !!v.user &&
    typeof v.user.uid === 'string' &&
    typeof v.user.createdAt === 'number'
  );
}

/** The session kept in the page's IndexedDB; without IndexedDB nothing is kept. */
export function indexedDbSessionStore(factory: IDBFactory | undefined = globalThis.indexedDB): SessionStore {
  const withStore = async <T>(mode: IDBTransactionMode, work: (store: IDBObjectStore) => IDBRequest<T>) => {
    if (!factory) return null;
    const db = await openDb(factory);
    try {
      return await request(work(db.transaction(STORE, mode).objectStore(STORE)));
    } finally {
      db.close();
    }
  };
  return {
    async load() {
      try {
        const value = await withStore('readonly', (s) => s.get(KEY));
        return isSession(value) ? value : null;
      } catch {
        return null;
      }
    },
    async save(session) {
      try {
        await withStore('readwrite', (s) => s.put(session, KEY));
      } catch {
        // the session then lasts as long as the page
      }
    },
    async clear() {
      try {
        await withStore('readwrite', (s) => s.delete(KEY));
      } catch {
        // nothing kept that could be removed
      }
    },
  };
}

/** A session store in memory (tests, and pages without IndexedDB). */
export function memorySessionStore(initial: StoredSession | null = null): SessionStore & { value: StoredSession | null } {
  const store = {
    value: initial,
    load: async () => store.value && structuredClone(store.value),
    save: async (s: StoredSession) => {
      store.value = structuredClone(s);
    },
    clear: async () => {
      store.value = null;
    },
  };
  return store;
}
