// The production adapter against a stand-in of the client package's modules
// (it cannot reach its service from here): settings, the cache, sign-in,
// reads, batches, transactions for preconditions, and pictures.
import { describe, expect, it } from 'vitest';
import { deleteField, serverTimestamp } from '../port/values';
import { CLOUD_CACHE_BYTES, CloudStartError, createProductionAdapter, readProductionSettings, type FirebaseModules } from './production';

const SETTINGS = {
  VITE_CLOUD_API_KEY: 'key',
  VITE_CLOUD_AUTH_DOMAIN: 'kinetrix.example.org',
  VITE_CLOUD_PROJECT_ID: 'kinetrix',
  VITE_CLOUD_STORAGE_BUCKET: 'bucket',
  VITE_CLOUD_MESSAGING_SENDER_ID: '42',
  VITE_CLOUD_APP_ID: 'app',
};

class FakeTimestamp {
  constructor(
    readonly seconds: number,
    readonly nanoseconds: number,
  ) {}
  toMillis() {
    return this.seconds * 1000;
  }
}

class FakeFieldPath {
  readonly segments: string[];
  constructor(...segments: string[]) {
    this.segments = segments;
  }
}

/** The stand-in modules and what was asked of them. */
function standIn(stored: Record<string, Record<string, unknown>> = {}) {
  const log: unknown[][] = [];
  const user = {
    uid: 'me',
    email: 'me@example.org',
    displayName: null,
    photoURL: null,
    emailVerified: true,
    metadata: { creationTime: 'Wed, 01 Jan 2025 00:00:00 GMT', lastSignInTime: undefined },
    getIdTokenResult: async (force: boolean) => ({ token: `t-${force}`, claims: { sub: 'me' }, expirationTime: 'Wed, 01 Jan 2025 01:00:00 GMT' }),
  };
  const auth = { currentUser: null as typeof user | null, authStateReady: async () => undefined };
  const snap = (path: string) => ({
    id: path.split('/').pop(),
    ref: { path },
    exists: () => path in stored,
    data: () => stored[path],
  });
  const writer = (kind: string) => ({
    set: (ref: { path: string }, data: unknown, options: unknown) => log.push([kind, 'set', ref.path, data, options]),
    update: (ref: { path: string }, ...pairs: unknown[]) => log.push([kind, 'update', ref.path, ...pairs]),
    delete: (ref: { path: string }) => log.push([kind, 'delete', ref.path]),
  });
  const modules = {
    app: { initializeApp: (options: unknown) => (log.push(['initializeApp', options]), { name: 'app' }) },
    auth: {
      initializeAuth: (_app: unknown, deps: unknown) => (log.push(['initializeAuth', deps]), auth),
      indexedDBLocalPersistence: 'indexedDB',
      browserLocalPersistence: 'local',
      signInWithCustomToken: async (_a: unknown, token: string) => {
        if (token !== 'good') throw Object.assign(new Error('bad token'), { code: 'auth/invalid-custom-token' });
        auth.currentUser = user;
        return { user };
      },
      onAuthStateChanged: () => () => undefined,
      onIdTokenChanged: () => () => undefined,
      signOut: async () => void (auth.currentUser = null),
    },
    firestore: {
      initializeFirestore: (...args: unknown[]) => (log.push(['initializeFirestore', ...args.slice(1)]), { db: true }),
      persistentLocalCache: (settings: object) => ({ kind: 'persistent', ...settings }),
      persistentMultipleTabManager: () => ({ kind: 'multiple-tabs' }),
      doc: (_db: unknown, path: string) => ({ path }),
      collection: (_db: unknown, path: string) => ({ path }),
      where: (field: FakeFieldPath, op: string, value: unknown) => ({ field: field.segments, op, value }),
      query: (c: unknown, ...filters: unknown[]) => ({ c, filters }),
      getDoc: async (ref: { path: string }) => (log.push(['getDoc', ref.path]), snap(ref.path)),
      getDocFromServer: async (ref: { path: string }) => (log.push(['getDocFromServer', ref.path]), snap(ref.path)),
      writeBatch: () => ({ ...writer('batch'), commit: async () => void log.push(['batch', 'commit']) }),
      runTransaction: async (_db: unknown, work: (tx: unknown) => Promise<void>) => {
        const tx = { ...writer('tx'), get: async (ref: { path: string }) => snap(ref.path) };
        await work(tx);
        log.push(['tx', 'commit']);
      },
      deleteField: () => 'DELETE',
      serverTimestamp: () => 'SERVER_TIME',
      FieldPath: FakeFieldPath,
    },
    storage: {
      getStorage: () => ({}),
      ref: (_s: unknown, path: string) => ({ path }),
      uploadBytes: async (ref: { path: string }, bytes: Uint8Array, meta: unknown) => void log.push(['upload', ref.path, bytes.length, meta]),
      getDownloadURL: async (ref: { path: string }) => `https://files.example.org/${ref.path}`,
    },
  };
  return { log, modules: modules as unknown as FirebaseModules };
}

describe('production adapter', () => {
  it('names every missing or empty build setting and loads nothing', async () => {
    let loaded = false;
    const start = createProductionAdapter({ ...SETTINGS, VITE_CLOUD_API_KEY: '  ', VITE_CLOUD_APP_ID: undefined }, async () => {
      loaded = true;
      return standIn().modules;
    });
    await expect(start).rejects.toThrow(CloudStartError);
    await expect(start).rejects.toThrow('VITE_CLOUD_API_KEY, VITE_CLOUD_APP_ID');
    expect(loaded).toBe(false);
    expect(readProductionSettings({ ...SETTINGS, VITE_CLOUD_DATABASE_ID: 'eu' }).databaseId).toBe('eu');
  });

  it('keeps a 300 MiB cache shared by the windows of the origin', async () => {
    const { log, modules } = standIn();
    await createProductionAdapter({ ...SETTINGS, VITE_CLOUD_DATABASE_ID: 'eu' }, async () => modules);
    expect(log).toContainEqual([
      'initializeFirestore',
      { localCache: { kind: 'persistent', cacheSizeBytes: CLOUD_CACHE_BYTES, tabManager: { kind: 'multiple-tabs' } } },
      'eu',
    ]);
    expect(CLOUD_CACHE_BYTES).toBe(314_572_800);
    expect(log).toContainEqual(['initializeApp', expect.objectContaining({ apiKey: 'key', projectId: 'kinetrix' })]);
  });

  it('signs in with a custom token and passes the service codes on', async () => {
    const { modules } = standIn();
    const port = await createProductionAdapter(SETTINGS, async () => modules);
    await expect(port.auth.signInWithCustomToken('bad')).rejects.toMatchObject({ code: 'auth/invalid-custom-token' });
    const user = await port.auth.signInWithCustomToken('good');
    expect(user).toMatchObject({ uid: 'me', createdAt: Date.UTC(2025, 0, 1), lastSignInAt: null });
    expect(await port.auth.getIdTokenResult(true)).toEqual({ token: 't-true', claims: { sub: 'me' }, expiresAt: Date.UTC(2025, 0, 1, 1) });
  });

  it('reads from the server alone when asked, with stored times as plain values', async () => {
    const { log, modules } = standIn({ 'user-data/me': { at: new FakeTimestamp(5, 7), list: [new FakeTimestamp(1, 0)] } });
    const port = await createProductionAdapter(SETTINGS, async () => modules);
    const doc = await port.documents.get('user-data/me', { serverOnly: true });
    expect(doc).toEqual({ path: 'user-data/me', id: 'me', exists: true, data: { at: { seconds: 5, nanoseconds: 7 }, list: [{ seconds: 1, nanoseconds: 0 }] } });
    await port.documents.get('user-data/me');
    expect(log.filter((e) => String(e[0]).startsWith('getDoc'))).toEqual([['getDocFromServer', 'user-data/me'], ['getDoc', 'user-data/me']]);
  });

  it('commits a batch with field paths and markers, and checks preconditions in a transaction', async () => {
    const { log, modules } = standIn({ 'user-data/me/dashboard-data/d1': { name: 'D' } });
    const port = await createProductionAdapter(SETTINGS, async () => modules);
    await port.documents.commit([
      { op: 'set', path: 'user-data/me/bike-info/b', data: { brand: 'B', at: serverTimestamp() }, merge: true },
      { op: 'update', path: 'user-data/me/dashboard-data/d1', fields: { '`plots`.`p.1`': deleteField(), name: 'E' } },
      { op: 'delete', path: 'user-data/me/bike-data/b' },
    ]);
    expect(log.filter((e) => e[0] === 'batch')).toEqual([
      ['batch', 'set', 'user-data/me/bike-info/b', { brand: 'B', at: 'SERVER_TIME' }, { merge: true }],
      ['batch', 'update', 'user-data/me/dashboard-data/d1', new FakeFieldPath('plots', 'p.1'), 'DELETE', new FakeFieldPath('name'), 'E'],
      ['batch', 'delete', 'user-data/me/bike-data/b'],
      ['batch', 'commit'],
    ]);

    const refused = port.documents.commit([
      { op: 'delete', path: 'user-data/me/dashboard-data/d1', precondition: { fields: { name: 'other' } } },
    ]);
    await expect(refused).rejects.toMatchObject({ code: 'failed-precondition' });
    expect(log.filter((e) => e[0] === 'tx')).toEqual([]);
    await port.documents.commit([{ op: 'delete', path: 'user-data/me/dashboard-data/d1', precondition: { exists: true } }]);
    expect(log.filter((e) => e[0] === 'tx')).toEqual([['tx', 'delete', 'user-data/me/dashboard-data/d1'], ['tx', 'commit']]);
  });

  it('uploads a picture and answers its download URL', async () => {
    const { log, modules } = standIn();
    const port = await createProductionAdapter(SETTINGS, async () => modules);
    expect(await port.blobs.upload('userImages/me', new Uint8Array(3), 'image/png')).toBe('https://files.example.org/userImages/me');
    expect(log).toContainEqual(['upload', 'userImages/me', 3, { contentType: 'image/png' }]);
  });
});
