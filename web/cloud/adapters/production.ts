// The production adapter: the cloud port over the production cloud's own
// client package (modular imports, loaded only when this adapter is chosen).
// Its project settings are build settings; a missing one stops the start with
// an error naming every missing setting. The document database keeps a
// persistent local cache of 300 MiB shared by every window of the origin, so
// reads and listeners may answer from it; checks that must see the server
// ask it alone.
import { isRecord } from '@/shared';
import type * as AppModule from 'firebase/app';
import type * as AuthModule from 'firebase/auth';
import type * as FirestoreModule from 'firebase/firestore';
import type * as StorageModule from 'firebase/storage';
import { CloudError, errorCode } from '../port/errors';
import type { AuthPort, CloudPort, CloudUser, DocQuery, DocSnapshot, DocWrite, IdTokenResult } from '../port/types';
import { checkPrecondition, FieldMarker, parseFieldPath } from '../port/values';

/** The local cache of the document database: 300 MiB. */
export const CLOUD_CACHE_BYTES = 314_572_800;

/** The build settings of the production cloud: name → what it configures. */
export const PRODUCTION_SETTINGS = {
  VITE_CLOUD_API_KEY: 'apiKey',
  VITE_CLOUD_AUTH_DOMAIN: 'authDomain',
  VITE_CLOUD_PROJECT_ID: 'projectId',
  VITE_CLOUD_STORAGE_BUCKET: 'storageBucket',
  VITE_CLOUD_MESSAGING_SENDER_ID: 'messagingSenderId',
  VITE_CLOUD_APP_ID: 'appId',
} as const;
/** The optional setting naming a database other than the project's default one. */
export const PRODUCTION_DATABASE_SETTING = 'VITE_CLOUD_DATABASE_ID';

export class CloudStartError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'CloudStartError';
  }
}

export interface ProductionSettings {
  options: Record<(typeof PRODUCTION_SETTINGS)[keyof typeof PRODUCTION_SETTINGS], string>;
  databaseId: string | null;
}

/** The project settings, or a `CloudStartError` naming every missing or empty one. */
export function readProductionSettings(env: Record<string, unknown>): ProductionSettings {
  const missing: string[] = [];
  const options: Record<string, string> = {};
  for (const [name, key] of Object.entries(PRODUCTION_SETTINGS)) {
    const value = env[name];
    if (typeof value === 'string' && value.trim()) options[key] = value.trim();
    else missing.push(name);
  }
  if (missing.length) {
    throw new CloudStartError(`The production cloud cannot start: these build settings are missing or empty: ${missing.join(', ')}.`);
  }
  const db = env[PRODUCTION_DATABASE_SETTING];
  return { options: options as ProductionSettings['options'], databaseId: typeof db === 'string' && db.trim() ? db.trim() : null };
}

/** What the adapter uses of the client package. */
export interface FirebaseModules {
  app: Pick<typeof AppModule, 'initializeApp'>;
  auth: Pick<
    typeof AuthModule,
    | 'initializeAuth'
    | 'indexedDBLocalPersistence'
    | 'browserLocalPersistence'
    | 'signInWithCustomToken'
    | 'signInWithEmailAndPassword'
    | 'createUserWithEmailAndPassword'
    | 'updateProfile'
    | 'signOut'
    | 'onAuthStateChanged'
    | 'onIdTokenChanged'
    | 'reload'
  >;
  firestore: Pick<
    typeof FirestoreModule,
    | 'initializeFirestore'
    | 'persistentLocalCache'
    | 'persistentMultipleTabManager'
    | 'doc'
    | 'collection'
    | 'query'
    | 'where'
    | 'getDoc'
    | 'getDocFromServer'
    | 'getDocs'
    | 'getDocsFromServer'
    | 'onSnapshot'
    | 'writeBatch'
    | 'runTransaction'
    | 'deleteField'
    | 'serverTimestamp'
    | 'FieldPath'
  >;
  storage: Pick<typeof StorageModule, 'getStorage' | 'ref' | 'uploadBytes' | 'getDownloadURL'>;
}

export async function loadFirebaseModules(): Promise<FirebaseModules> {
  const [app, auth, firestore, storage] = await Promise.all([
    import('firebase/app'),
    import('firebase/auth'),
    import('firebase/firestore'),
    import('firebase/storage'),
  ]);
  return { app, auth, firestore, storage };
}

/** Stored times (the package's timestamps) as plain {seconds, nanoseconds}, at any depth. */
function decode(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(decode);
  if (value !== null && typeof value === 'object') {
    const v = value as Record<string, unknown>;
    if (typeof v.toMillis === 'function' && typeof v.seconds === 'number' && typeof v.nanoseconds === 'number') {
      return { seconds: v.seconds, nanoseconds: v.nanoseconds };
    }
    const out: Record<string, unknown> = {};
    for (const [k, x] of Object.entries(v)) out[k] = decode(x);
    return out;
  }
  return value;
}

function asCloudError(thrown: unknown): CloudError {
  if (thrown instanceof CloudError) return thrown;
  const message = thrown instanceof Error ? thrown.message : String(thrown);
  return new CloudError(errorCode(thrown) ?? 'unknown', message);
}

function userOf(u: AuthModule.User): CloudUser {
  const time = (t: string | undefined) => (t ? Date.parse(t) : NaN);
  const created = time(u.metadata.creationTime);
  const last = time(u.metadata.lastSignInTime);
  return {
    uid: u.uid,
    email: u.email,
    displayName: u.displayName,
    photoURL: u.photoURL,
    emailVerified: u.emailVerified,
    createdAt: Number.isFinite(created) ? created : 0,
    lastSignInAt: Number.isFinite(last) ? last : null,
  };
}

export async function createProductionAdapter(
  env: Record<string, unknown>,
  load: () => Promise<FirebaseModules> = loadFirebaseModules,
): Promise<CloudPort> {
  const settings = readProductionSettings(env);
  const m = await load();
  const app = m.app.initializeApp(settings.options);
  const auth = m.auth.initializeAuth(app, {
    persistence: [m.auth.indexedDBLocalPersistence, m.auth.browserLocalPersistence],
  });
  const cache = {
    localCache: m.firestore.persistentLocalCache({
      cacheSizeBytes: CLOUD_CACHE_BYTES,
      tabManager: m.firestore.persistentMultipleTabManager(),
    }),
  };
  const db = settings.databaseId
    ? m.firestore.initializeFirestore(app, cache, settings.databaseId)
    : m.firestore.initializeFirestore(app, cache);
  const storage = m.storage.getStorage(app);
  const fs = m.firestore;

  const call = async <T>(work: () => Promise<T>): Promise<T> => {
    try {
      return await work();
    } catch (error) {
      throw asCloudError(error);
    }
  };
  const current = () => {
    const u = auth.currentUser;
    if (!u) throw new CloudError('auth/no-current-user', 'No user is signed in.');
    return u;
  };

  const authPort: AuthPort = {
    currentUser: () => (auth.currentUser ? userOf(auth.currentUser) : null),
    ready: () => auth.authStateReady(),
    signInWithCustomToken: (token) => call(async () => userOf((await m.auth.signInWithCustomToken(auth, token)).user)),
    signInWithPassword: (email, password) =>
      call(async () => userOf((await m.auth.signInWithEmailAndPassword(auth, email, password)).user)),
    signUp: (email, password, displayName) =>
      call(async () => {
        const { user } = await m.auth.createUserWithEmailAndPassword(auth, email, password);
        if (displayName) await m.auth.updateProfile(user, { displayName });
        return userOf(user);
      }),
    signOut: () => call(() => m.auth.signOut(auth)),
    getIdTokenResult: (force = false) =>
      call(async (): Promise<IdTokenResult> => {
        const r = await current().getIdTokenResult(force);
        return { token: r.token, claims: { ...r.claims }, expiresAt: Date.parse(r.expirationTime) };
      }),
    reload: () => call(() => m.auth.reload(current())),
    onAuthStateChanged: (cb) => m.auth.onAuthStateChanged(auth, (u) => cb(u ? userOf(u) : null)),
    onIdTokenChanged: (cb) => m.auth.onIdTokenChanged(auth, (u) => cb(u ? userOf(u) : null)),
  };

  const snapshotOf = (snap: FirestoreModule.DocumentSnapshot): DocSnapshot => {
    const data = snap.exists() ? (decode(snap.data({ serverTimestamps: 'estimate' })) as Record<string, unknown>) : null;
    return { path: snap.ref.path, id: snap.id, exists: data !== null, data };
  };
  const queryOf = (q: DocQuery) =>
    fs.query(
      fs.collection(db, q.collection),
      ...q.where.map((f) => fs.where(new fs.FieldPath(...parseFieldPath(f.field)), '==', f.value)),
    );

  /** Written values: markers become the package's own, lists and records are copied through. */
  const encode = (value: unknown): unknown => {
    if (value instanceof FieldMarker) return value.kind === 'delete' ? fs.deleteField() : fs.serverTimestamp();
    if (Array.isArray(value)) return value.map(encode);
    if (isRecord(value) && !(value instanceof Date)) {
      const out: Record<string, unknown> = {};
      for (const [k, v] of Object.entries(value)) if (v !== undefined) out[k] = encode(v);
      return out;
    }
    return value;
  };

  // What a batch and a transaction both offer.
  interface Writer {
    set(ref: FirestoreModule.DocumentReference, data: FirestoreModule.DocumentData, options: FirestoreModule.SetOptions): unknown;
    update(ref: FirestoreModule.DocumentReference, field: FirestoreModule.FieldPath, value: unknown, ...more: unknown[]): unknown;
    delete(ref: FirestoreModule.DocumentReference): unknown;
  }
  const write = (to: Writer, w: DocWrite) => {
    const ref = fs.doc(db, w.path);
    if (w.op === 'set') to.set(ref, encode(w.data) as FirestoreModule.DocumentData, { merge: w.merge === true });
    else if (w.op === 'delete') to.delete(ref);
    else {
      const pairs = Object.entries(w.fields).flatMap(([k, v]) => [new fs.FieldPath(...parseFieldPath(k)), encode(v)]);
      if (pairs.length === 0) throw new CloudError('invalid-argument', `The update of ${w.path} changes no field.`);
      const [first, value, ...more] = pairs;
      to.update(ref, first as FirestoreModule.FieldPath, value, ...more);
    }
  };

  const documents: CloudPort['documents'] = {
    get: (path, options) =>
      call(async () => snapshotOf(await (options?.serverOnly ? fs.getDocFromServer : fs.getDoc)(fs.doc(db, path)))),
    query: (q, options) =>
      call(async () => (await (options?.serverOnly ? fs.getDocsFromServer : fs.getDocs)(queryOf(q))).docs.map(snapshotOf)),
    listenDoc: (path, onNext, onError) =>
      fs.onSnapshot(fs.doc(db, path), (s) => onNext(snapshotOf(s)), (e) => onError(asCloudError(e))),
    listenQuery: (q, onNext, onError) =>
      fs.onSnapshot(queryOf(q), (s) => onNext(s.docs.map(snapshotOf)), (e) => onError(asCloudError(e))),
    commit: (writes) =>
      call(async () => {
        if (writes.length === 0) throw new CloudError('invalid-argument', 'writes: is empty');
        if (!writes.some((w) => w.precondition)) {
          const batch = fs.writeBatch(db);
          for (const w of writes) write(batch, w);
          return batch.commit();
        }
        // Preconditions are checked against the documents read inside one transaction.
        await fs.runTransaction(db, async (tx) => {
          const checked = writes.filter((w) => w.precondition);
          const read = await Promise.all(checked.map((w) => tx.get(fs.doc(db, w.path))));
          checked.forEach((w, i) => {
            const snap = read[i]!;
            const data = snap.exists() ? (decode(snap.data()) as Record<string, unknown>) : null;
            checkPrecondition(w.precondition, data, w.path);
          });
          for (const w of writes) write(tx, w);
        });
      }),
  };

  return {
    kind: 'production',
    auth: authPort,
    documents,
    blobs: {
      upload: (path, bytes, contentType) =>
        call(async () => {
          const ref = m.storage.ref(storage, path);
          const type = contentType ?? (bytes instanceof Blob && bytes.type ? bytes.type : undefined);
          await m.storage.uploadBytes(ref, bytes, type ? { contentType: type } : undefined);
          return m.storage.getDownloadURL(ref);
        }),
    },
    close: () => undefined,
  };
}

