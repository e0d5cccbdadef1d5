// The local adapter: the cloud port over HTTP and one WebSocket to a
// kinetrix-backend (the desktop's embedded one, a team's server, or the web
// build's own origin). The session (refresh token and user) is kept in
// IndexedDB so a restart stays signed in; the ID token is refreshed five
// minutes before it runs out, and the socket is told the new one.
import { EchoLayer } from '../../port/echo';
import { CloudError, NO_USER_MESSAGE } from '../../port/errors';
import type {
  AuthPort,
  BlobPort,
  CloudPort,
  CloudUser,
  DocQuery,
  DocSnapshot,
  DocumentPort,
  IdTokenResult,
  Unsubscribe,
} from '../../port/types';
import { toWireWrite } from '../../port/values';
import { backendPictureAddress } from '../pictures';
import { HttpClient, type FetchFunction } from './http';
import { indexedDbSessionStore, type SessionStore, type StoredSession } from './session';
import { ListenSocket, type WebSocketFactory } from './socket';
import { trimTrailingSlashes } from '@/shared';

const REFRESH_MARGIN_MS = 5 * 60 * 1000;
const AUTH_OFFLINE = 'auth/network-request-failed';
const DB_OFFLINE = 'unavailable';

export interface LocalAdapterOptions {
  /** The back-end's origin, e.g. "http://127.0.0.1:41234". */
  origin: string;
  /**
   * What a kept session belongs to: the origin unless a steadier name is
   * given. The application's own back-end gets a new port on every start, so
   * its sessions are kept under one name for it.
   */
  sessionKey?: string;
  fetch?: FetchFunction;
  webSocket?: WebSocketFactory;
  sessions?: SessionStore;
}

interface TokenAnswer {
  idToken: string;
  refreshToken: string;
  expiresIn: number;
  user: unknown;
}

/** The claims of a JWT's payload (the back-end checks its signature; the page only reads it). */
export function decodeTokenClaims(token: string): Record<string, unknown> {
  const part = token.split('.')[1] ?? '';
  try {
    const base64 = part.replace(/-/g, '+').replace(/_/g, '/');
    const text = new TextDecoder().decode(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
    const claims: unknown = JSON.parse(text);
    return claims !== null && typeof claims === 'object' && !Array.isArray(claims) ? (claims as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

function readUser(value: unknown): CloudUser {
  const u = (value ?? {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === 'string' && v ? v : null);
  if (typeof u.uid !== 'string' || !u.uid) throw new CloudError('internal', 'The back-end answered without a user.');
  return {
    uid: u.uid,
    email: text(u.email),
    displayName: text(u.displayName),
    photoURL: text(u.photoURL),
    emailVerified: u.emailVerified === true,
    createdAt: typeof u.createdAt === 'number' ? u.createdAt : 0,
    lastSignInAt: typeof u.lastSignInAt === 'number' ? u.lastSignInAt : null,
  };
}

export function createLocalAdapter(options: LocalAdapterOptions): CloudPort & { close(): void } {
  const origin = trimTrailingSlashes(options.origin);
  const http = new HttpClient(origin, options.fetch ?? ((input, init) => globalThis.fetch(input, init)));
  const sessions = options.sessions ?? indexedDbSessionStore();
  const sessionKey = options.sessionKey ?? origin;
  const echo = new EchoLayer();

  let user: CloudUser | null = null;
  let refreshToken: string | null = null;
  let token: IdTokenResult | null = null;
  let refreshTimer: ReturnType<typeof setTimeout> | null = null;
  let tokenRequest: Promise<IdTokenResult> | null = null;
  const authListeners = new Set<(user: CloudUser | null) => void>();
  const tokenListeners = new Set<(user: CloudUser | null) => void>();

  const notify = (set: Set<(user: CloudUser | null) => void>) => {
    for (const cb of [...set]) cb(user);
  };

  const socket = new ListenSocket({
    url: origin.replace(/^http/, 'ws') + '/db/listen',
    create: options.webSocket ?? ((url) => new WebSocket(url) as unknown as ReturnType<WebSocketFactory>),
    token: (force) => currentToken(force).then((t) => t.token),
  });

  function scheduleRefresh(): void {
    if (refreshTimer) clearTimeout(refreshTimer);
    refreshTimer = null;
    if (!token) return;
    const wait = Math.max(0, token.expiresAt - Date.now() - REFRESH_MARGIN_MS);
    refreshTimer = setTimeout(() => {
      refreshTimer = null;
      currentToken(true).catch(() => undefined);
    }, wait);
  }

  function takeToken(answer: { idToken: string; expiresIn: number }): IdTokenResult {
    token = {
      token: answer.idToken,
      claims: decodeTokenClaims(answer.idToken),
      expiresAt: Date.now() + answer.expiresIn * 1000,
    };
    scheduleRefresh();
    return token;
  }

  async function keepSession(): Promise<void> {
    if (user && refreshToken) await sessions.save({ origin: sessionKey, refreshToken, user } satisfies StoredSession);
  }

  async function signedIn(answer: TokenAnswer): Promise<CloudUser> {
    const next = readUser(answer.user);
    if (user && user.uid !== next.uid) socket.shutdown(new CloudError('unauthenticated', 'Another user signed in.'));
    user = next;
    refreshToken = answer.refreshToken;
    takeToken(answer);
    await keepSession();
    notify(authListeners);
    notify(tokenListeners);
    return next;
  }

  function forget(): void {
    user = null;
    refreshToken = null;
    token = null;
    if (refreshTimer) clearTimeout(refreshTimer);
    refreshTimer = null;
  }

  /** The ID token, fetched anew when asked or when it runs out within five minutes. */
  function currentToken(force: boolean): Promise<IdTokenResult> {
    if (!user || !refreshToken) return Promise.reject(new CloudError('auth/no-current-user', NO_USER_MESSAGE));
    if (!force && token && token.expiresAt - Date.now() > REFRESH_MARGIN_MS) return Promise.resolve(token);
    if (tokenRequest) return tokenRequest;
    const asked = refreshToken;
    tokenRequest = http
      .call<TokenAnswer>({ path: '/identity/refresh', body: { refreshToken: asked }, offlineCode: AUTH_OFFLINE })
      .then(
        async (answer) => {
          if (refreshToken !== asked) throw new CloudError('auth/user-token-expired', 'The user signed out.');
          const t = takeToken(answer);
          const fresh = readUser(answer.user);
          if (user && fresh.uid === user.uid) user = fresh;
          await keepSession();
          socket.reauthenticate(t.token);
          notify(tokenListeners);
          return t;
        },
        async (error: unknown) => {
          // A revoked session or a deleted account signs the page out; a dropped connection does not.
          const code = error instanceof CloudError ? error.code : '';
          if (refreshToken === asked && code !== AUTH_OFFLINE && code.startsWith('auth/')) await signOutHere();
          throw error;
        },
      )
      .finally(() => {
        tokenRequest = null;
      });
    return tokenRequest;
  }

  async function signOutHere(): Promise<void> {
    const had = user !== null;
    const revoked = refreshToken;
    forget();
    await sessions.clear();
    if (had) {
      notify(authListeners);
      notify(tokenListeners);
    }
    socket.shutdown(new CloudError('unauthenticated', 'Signed out.'));
    if (revoked) {
      await http.call({ path: '/identity/sign-out', body: { refreshToken: revoked }, offlineCode: AUTH_OFFLINE }).catch(() => undefined);
    }
  }

  const restored: Promise<void> = sessions.load().then((kept) => {
    if (kept && kept.origin === sessionKey && !user) {
      user = kept.user;
      refreshToken = kept.refreshToken;
    }
  });
  let settled = false;
  void restored.then(() => {
    settled = true;
  });

  const auth: AuthPort = {
    currentUser: () => user,
    ready: () => restored,
    signInWithCustomToken: (customToken) =>
      http
        .call<TokenAnswer>({ path: '/identity/sign-in-custom', body: { token: customToken }, offlineCode: AUTH_OFFLINE })
        .then(signedIn),
    signInWithPassword: (email, password) =>
      http.call<TokenAnswer>({ path: '/identity/sign-in', body: { email, password }, offlineCode: AUTH_OFFLINE }).then(signedIn),
    signUp: (email, password, displayName) =>
      http
        .call<TokenAnswer>({ path: '/identity/sign-up', body: { email, password, displayName: displayName ?? '' }, offlineCode: AUTH_OFFLINE })
        .then(signedIn),
    signOut: signOutHere,
    getIdTokenResult: (force = false) => currentToken(force),
    reload: async () => {
      const t = await currentToken(false);
      const answer = await http.call<{ user: unknown }>({ method: 'GET', path: '/identity/user', token: t.token, offlineCode: AUTH_OFFLINE });
      const fresh = readUser(answer.user);
      if (user && fresh.uid === user.uid) {
        user = fresh;
        await keepSession();
      }
    },
    onAuthStateChanged: (cb) => {
      authListeners.add(cb);
      void restored.then(() => authListeners.has(cb) && cb(user));
      return () => void authListeners.delete(cb);
    },
    onIdTokenChanged: (cb) => {
      tokenListeners.add(cb);
      void restored.then(() => tokenListeners.has(cb) && cb(user));
      return () => void tokenListeners.delete(cb);
    },
  };

  /** The ID token for a data call; without a user the call fails before it is sent. */
  async function dataToken(force: boolean): Promise<string> {
    if (!settled) await restored;
    if (!user) throw new CloudError('unauthenticated', NO_USER_MESSAGE);
    try {
      return (await currentToken(force)).token;
    } catch (error) {
      const code = error instanceof CloudError ? error.code : '';
      throw code === AUTH_OFFLINE ? new CloudError(DB_OFFLINE, (error as Error).message) : error;
    }
  }

  /** A data call with the ID token; one the back-end refuses as unauthenticated is tried again with a new token. */
  async function withToken<T>(call: (token: string) => Promise<T>): Promise<T> {
    try {
      return await call(await dataToken(false));
    } catch (error) {
      if (!(error instanceof CloudError) || error.code !== 'unauthenticated' || !user) throw error;
      return call(await dataToken(true));
    }
  }

  function listen(
    target: { doc: string } | { query: DocQuery },
    deliver: (view: DocSnapshot | DocSnapshot[]) => void,
    onError: (error: Error) => void,
  ): Unsubscribe {
    let remove: (() => void) | null = null;
    const handle = echo.open(target, deliver, onError, () => remove?.());
    void restored.then(() => {
      if (!handle.isOpen()) return;
      if (!user) return handle.end(new CloudError('unauthenticated', NO_USER_MESSAGE));
      remove = socket.add({ target, snapshot: handle.snapshot, end: handle.end });
    });
    return handle.stop;
  }

  const documents: DocumentPort = {
    get: async (path) => {
      const answer = await withToken((token) =>
        http.call<{ doc: unknown }>({ path: '/db/get', token, body: { path }, offlineCode: DB_OFFLINE }),
      );
      const doc = answer.doc as DocSnapshot & { data: unknown };
      return { path, id: doc.id, exists: doc.exists === true, data: doc.exists === true ? (doc.data as Record<string, unknown>) : null };
    },
    query: async (query) => {
      const answer = await withToken((token) =>
        http.call<{ docs: unknown }>({
          path: '/db/query',
          token,
          body: { collection: query.collection, where: query.where },
          offlineCode: DB_OFFLINE,
        }),
      );
      const docs = Array.isArray(answer.docs) ? (answer.docs as (DocSnapshot & { data: unknown })[]) : [];
      return docs.map((d) => ({ path: d.path, id: d.id, exists: true, data: d.data as Record<string, unknown> }));
    },
    listenDoc: (path, onNext, onError) => listen({ doc: path }, (v) => onNext(v as DocSnapshot), onError),
    listenQuery: (query, onNext, onError) => listen({ query }, (v) => onNext(v as DocSnapshot[]), onError),
    commit: async (writes) => {
      const wire = writes.map(toWireWrite);
      const batch = echo.begin(wire, Date.now());
      try {
        const answer = await withToken((token) =>
          http.call<{ version: number }>({ path: '/db/commit', token, body: { writes: wire }, offlineCode: DB_OFFLINE }),
        );
        echo.acknowledge(batch, typeof answer.version === 'number' ? answer.version : Number.MAX_SAFE_INTEGER);
      } catch (error) {
        echo.fail(batch);
        throw error;
      }
    },
  };

  const blobs: BlobPort = {
    upload: async (path, bytes, contentType) => {
      const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(await bytes.arrayBuffer());
      const type = contentType ?? (bytes instanceof Blob && bytes.type ? bytes.type : 'application/octet-stream');
      const answer = await withToken((token) =>
        http.call<{ downloadUrl: unknown }>({
          method: 'PUT',
          path: '/storage/' + path.split('/').map(encodeURIComponent).join('/'),
          token,
          bytes: { data, type },
          offlineCode: DB_OFFLINE,
        }),
      );
      if (typeof answer.downloadUrl !== 'string') throw new CloudError('internal', 'The back-end answered without a URL.');
      return answer.downloadUrl;
    },
    address: (stored) => backendPictureAddress(origin, stored),
  };

  return {
    kind: 'local',
    auth,
    documents,
    blobs,
    close() {
      if (refreshTimer) clearTimeout(refreshTimer);
      refreshTimer = null;
      socket.shutdown(new CloudError('cancelled', 'The page closed its cloud connection.'));
    },
  };
}
