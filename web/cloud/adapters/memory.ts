// The memory adapter: an in-process stand-in of the local back-end for unit
// tests. `MemoryCloud` is the service (accounts, documents with the
// back-end's access rules, pictures, a settable clock, injectable latency and
// faults); each `connect()` is one page's `CloudPort` on it, with its own
// sign-in and listeners. Everything is deterministic: time moves only when a
// test moves it, and latency runs on the (fake or real) timers.
import { randomId } from '@/shared';
import { EchoLayer } from '../port/echo';
import { CloudError, NO_USER_MESSAGE, permissionDenied } from '../port/errors';
import { mayQuery, mayRead, mayUpload, mayWrite, type Caller } from '../port/rules';
import type {
  AuthPort,
  CloudPort,
  CloudUser,
  DocQuery,
  DocSnapshot,
  DocWrite,
  IdTokenResult,
  Unsubscribe,
} from '../port/types';
import {
  applyWire,
  checkPrecondition,
  checkWireWrite,
  lastSegment,
  parentPath,
  pathSegments,
  queryMatches,
  toWireWrite,
  type WireWrite,
} from '../port/values';
import { sniffPicture, MAX_PICTURE_BYTES } from './pictures';

type Json = Record<string, unknown>;

export const ID_TOKEN_LIFETIME_MS = 60 * 60 * 1000;
const CUSTOM_TOKEN_LIFETIME_MS = 10 * 60 * 1000;
const REFRESH_MARGIN_MS = 5 * 60 * 1000;
const MIN_PASSWORD_LENGTH = 8;

export interface MemoryClaims {
  team_id?: string;
  team_perm?: number;
  app_admin?: boolean;
}

export interface MemoryUserSeed {
  uid?: string;
  email: string;
  displayName?: string;
  password?: string;
  emailVerified?: boolean;
  createdAt?: number;
  claims?: MemoryClaims;
  /** The user document: true (default) makes the plain one, an object adds fields, false none. */
  userDocument?: boolean | Json;
}

interface Account {
  uid: string;
  email: string;
  displayName: string;
  photoURL: string;
  emailVerified: boolean;
  disabled: boolean;
  createdAt: number;
  lastSignInAt: number | null;
  password: string | null;
  claims: Required<MemoryClaims>;
}

export type MemoryOperation = 'get' | 'query' | 'commit' | 'listen' | 'upload' | 'signIn' | 'refresh';

/** A made-up failure: the next matching operations fail with the code, or never answer. */
export interface MemoryFault {
  op: MemoryOperation;
  /** Only operations on this document or collection path. */
  path?: string;
  code?: string;
  message?: string;
  /** The operation never answers. */
  hang?: boolean;
  /** How many operations it hits; all when absent. */
  times?: number;
}

interface StoredDoc {
  data: Json;
  version: number;
}

interface ServerListener {
  page: MemoryPage;
  target: { doc: string } | { query: DocQuery };
  send(version: number, docs: DocSnapshot[]): void;
  end(error: CloudError): void;
}

export class MemoryCloud {
  latencyMs: number;
  /** Every operation that reached the service, in order. */
  readonly requests: { op: MemoryOperation; path: string }[] = [];
  private nowMs: number;
  private accounts = new Map<string, Account>();
  private customTokens = new Map<string, { uid: string; expiresAt: number }>();
  private idTokens = new Map<string, { uid: string; expiresAt: number }>();
  private docs = new Map<string, StoredDoc>();
  private version = 0;
  private faults: MemoryFault[] = [];
  private blobs = new Map<string, Uint8Array>();
  private listeners = new Set<ServerListener>();

  constructor(options: { latencyMs?: number; nowMs?: number } = {}) {
    this.latencyMs = options.latencyMs ?? 0;
    this.nowMs = options.nowMs ?? Date.UTC(2025, 0, 1);
  }

  // ------------------------------------------------------------ control

  now(): number {
    return this.nowMs;
  }

  advanceClock(ms: number): void {
    this.nowMs += ms;
  }

  reset(): void {
    for (const l of [...this.listeners]) l.end(new CloudError('unavailable', 'The service was reset.'));
    this.listeners.clear();
    this.accounts.clear();
    this.customTokens.clear();
    this.idTokens.clear();
    this.docs.clear();
    this.blobs.clear();
    this.faults = [];
    this.requests.length = 0;
    this.version = 0;
  }

  /** Adds or changes accounts (claims replace the old ones); answers their uids. */
  seedUsers(users: MemoryUserSeed[]): string[] {
    const writes: WireWrite[] = [];
    const uids = users.map((u) => {
      const email = u.email.toLowerCase();
      const known = [...this.accounts.values()].find((a) => a.email === email);
      const uid = u.uid ?? known?.uid ?? randomId(28);
      const old = this.accounts.get(uid);
      const account: Account = {
        uid,
        email,
        displayName: u.displayName ?? old?.displayName ?? '',
        photoURL: old?.photoURL ?? '',
        emailVerified: u.emailVerified ?? old?.emailVerified ?? false,
        disabled: false,
        createdAt: u.createdAt ?? old?.createdAt ?? this.nowMs,
        lastSignInAt: old?.lastSignInAt ?? null,
        password: u.password ?? old?.password ?? null,
        claims: u.claims
          ? { team_id: u.claims.team_id ?? '', team_perm: u.claims.team_perm ?? 0, app_admin: u.claims.app_admin ?? false }
          : (old?.claims ?? { team_id: '', team_perm: 0, app_admin: false }),
      };
      this.accounts.set(uid, account);
      const doc = u.userDocument ?? true;
      if (doc !== false) {
        const base = { email, team_id: account.claims.team_id, team_perm: account.claims.team_perm };
        writes.push({ op: 'set', path: `user-data/${uid}`, merge: true, data: doc === true ? base : { ...base, team_owner: '', ...doc } });
      }
      return uid;
    });
    if (writes.length) this.apply(writes);
    for (const uid of uids) this.accountChanged(uid);
    return uids;
  }

  seedDocuments(documents: { path: string; data: Json }[]): void {
    this.apply(documents.map((d) => ({ op: 'set', path: d.path, data: structuredClone(d.data) })));
  }

  /** A custom token that signs the account in once within 10 minutes. */
  mintCustomToken(uid: string): string {
    if (!this.accounts.has(uid)) throw new CloudError('not-found', 'There is no account with that uid.');
    const token = `memory-custom.${randomId(32)}`;
    this.customTokens.set(token, { uid, expiresAt: this.nowMs + CUSTOM_TOKEN_LIFETIME_MS });
    return token;
  }

  fail(fault: MemoryFault): void {
    this.faults.push({ ...fault });
  }

  clearFaults(): void {
    this.faults = [];
  }

  listenerCount(): number {
    return this.listeners.size;
  }

  /** A document as stored, or null. */
  stored(path: string): Json | null {
    const d = this.docs.get(path);
    return d ? structuredClone(d.data) : null;
  }

  /** One page on the service. */
  connect(): CloudPort {
    return new MemoryPage(this);
  }

  // ------------------------------------------------------------ service side

  /** Runs the operation after the latency, or fails it by a fault. */
  run<T>(op: MemoryOperation, path: string, work: () => T): Promise<T> {
    this.requests.push({ op, path });
    const fault = this.takeFault(op, path);
    return new Promise<T>((resolve, reject) => {
      if (fault?.hang) return;
      const go = () => {
        if (fault) return reject(new CloudError(fault.code ?? 'unavailable', fault.message ?? 'The service is unavailable (a test fault).'));
        try {
          resolve(work());
        } catch (error) {
          reject(error);
        }
      };
      if (this.latencyMs > 0) setTimeout(go, this.latencyMs);
      else queueMicrotask(go);
    });
  }

  private takeFault(op: MemoryOperation, path: string): MemoryFault | null {
    for (const f of this.faults) {
      if (f.op !== op || (f.path !== undefined && f.path !== path) || f.times === 0) continue;
      if (f.times !== undefined) f.times -= 1;
      return f;
    }
    return null;
  }

  private later(work: () => void): void {
    if (this.latencyMs > 0) setTimeout(work, this.latencyMs);
    else queueMicrotask(work);
  }

  account(uid: string): Account | null {
    return this.accounts.get(uid) ?? null;
  }

  accountByEmail(email: string): Account | null {
    return [...this.accounts.values()].find((a) => a.email === email.toLowerCase()) ?? null;
  }

  userOf(a: Account): CloudUser {
    return {
      uid: a.uid,
      email: a.email,
      displayName: a.displayName || null,
      photoURL: a.photoURL || null,
      emailVerified: a.emailVerified,
      createdAt: a.createdAt,
      lastSignInAt: a.lastSignInAt,
    };
  }

  redeemCustomToken(token: string): Account {
    const entry = this.customTokens.get(token);
    this.customTokens.delete(token);
    const account = entry && entry.expiresAt > this.nowMs ? this.accounts.get(entry.uid) : undefined;
    if (!account) {
      throw new CloudError('auth/invalid-custom-token', 'The custom token is not valid, was used already or has expired.');
    }
    account.lastSignInAt = this.nowMs;
    return account;
  }

  signUp(email: string, password: string, displayName: string): Account {
    const address = email.toLowerCase();
    if (!/^[^@\s]+@[^@\s.]+(\.[^@\s.]+)+$/.test(address)) {
      throw new CloudError('auth/invalid-email', 'The e-mail address is not valid.');
    }
    if (password.length < MIN_PASSWORD_LENGTH) {
      throw new CloudError('auth/weak-password', 'The password must have at least 8 characters.');
    }
    if (this.accountByEmail(address)) throw new CloudError('auth/email-already-in-use', 'An account with this e-mail address exists.');
    const [uid] = this.seedUsers([{ email: address, password, displayName }]);
    const account = this.accounts.get(uid!)!;
    account.lastSignInAt = this.nowMs;
    return account;
  }

  checkPassword(email: string, password: string): Account {
    const account = this.accountByEmail(email);
    if (!account || account.password === null || account.password !== password) {
      throw new CloudError('auth/invalid-credential', 'The e-mail address or the password is wrong.');
    }
    account.lastSignInAt = this.nowMs;
    return account;
  }

  mintIdToken(uid: string): IdTokenResult {
    const account = this.accounts.get(uid);
    if (!account || account.disabled) throw new CloudError('auth/user-token-expired', 'The account no longer exists.');
    const token = `memory-id.${randomId(32)}`;
    const expiresAt = this.nowMs + ID_TOKEN_LIFETIME_MS;
    this.idTokens.set(token, { uid, expiresAt });
    const claims: Json = {
      sub: uid,
      user_id: uid,
      email: account.email,
      email_verified: account.emailVerified,
      team_perm: account.claims.team_perm,
      app_admin: account.claims.app_admin,
      auth_time: Math.floor(this.nowMs / 1000),
      iat: Math.floor(this.nowMs / 1000),
      exp: Math.floor(expiresAt / 1000),
    };
    if (account.displayName) claims.name = account.displayName;
    if (account.claims.team_id) claims.team_id = account.claims.team_id;
    return { token, claims, expiresAt };
  }

  /** The caller of an ID token, with the account's claims as they are now. */
  caller(token: string | null): Caller {
    const entry = token ? this.idTokens.get(token) : undefined;
    if (!entry) throw new CloudError('unauthenticated', 'An ID token is required.');
    if (entry.expiresAt <= this.nowMs) throw new CloudError('unauthenticated', 'The ID token has expired.');
    const a = this.accounts.get(entry.uid);
    if (!a || a.disabled) throw new CloudError('unauthenticated', "The ID token's account no longer exists.");
    return { uid: a.uid, email: a.email, ...a.claims };
  }

  // Stored documents are frozen and replaced whole by every write, so reads hand them out without copying.
  read(caller: Caller, path: string): DocSnapshot {
    const segments = pathSegments(path, 'document');
    const data = this.docs.get(path)?.data ?? null;
    if (!mayRead(caller, segments, data)) throw permissionDenied(path);
    return { path, id: lastSegment(path), exists: data !== null, data };
  }

  runQuery(caller: Caller, query: DocQuery): DocSnapshot[] {
    pathSegments(query.collection, 'collection');
    if (!mayQuery(caller, query)) throw permissionDenied(query.collection);
    const found: DocSnapshot[] = [];
    for (const [path, d] of this.docs) {
      if (parentPath(path) === query.collection && queryMatches(query, d.data)) {
        found.push({ path, id: lastSegment(path), exists: true, data: d.data });
      }
    }
    return found.sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  }

  /** Applies the batch all or nothing under the caller's rules (none: the service itself); answers its version. */
  apply(writes: WireWrite[], caller?: Caller): number {
    const states = new Map<string, Json | null>();
    for (const w of writes) {
      const segments = pathSegments(w.path, 'document');
      checkWireWrite(w);
      const current = states.has(w.path) ? states.get(w.path)! : (this.docs.get(w.path)?.data ?? null);
      checkPrecondition(w.precondition, current, w.path);
      const next = applyWire(w, current, this.nowMs);
      if (caller && !mayWrite(caller, segments, current, next)) throw permissionDenied(w.path);
      states.set(w.path, next);
    }
    const version = ++this.version;
    const changes: { path: string; before: Json | null; after: Json | null }[] = [];
    for (const [path, after] of states) {
      changes.push({ path, before: this.docs.get(path)?.data ?? null, after });
      if (after) this.docs.set(path, { data: deepFreeze(after), version });
      else this.docs.delete(path);
    }
    this.afterCommit(version, changes);
    return version;
  }

  private snapshotFor(l: ServerListener, caller: Caller): DocSnapshot[] {
    if ('doc' in l.target) return [this.read(caller, l.target.doc)];
    return this.runQuery(caller, l.target.query);
  }

  private afterCommit(version: number, changes: { path: string; before: Json | null; after: Json | null }[]): void {
    for (const l of [...this.listeners]) {
      const t = l.target;
      const touched = changes.some((c) =>
        'doc' in t
          ? c.path === t.doc
          : parentPath(c.path) === t.query.collection && (queryMatches(t.query, c.before) || queryMatches(t.query, c.after)),
      );
      if (touched) this.sendTo(l, version);
    }
  }

  private sendTo(l: ServerListener, version: number): void {
    let docs: DocSnapshot[];
    try {
      docs = this.snapshotFor(l, this.caller(l.page.tokenText()));
    } catch (error) {
      this.listeners.delete(l);
      const e = error instanceof CloudError ? error : new CloudError('internal', String(error));
      this.later(() => l.end(e));
      return;
    }
    this.later(() => {
      if (this.listeners.has(l)) l.send(version, docs);
    });
  }

  subscribe(l: ServerListener): void {
    const fault = this.takeFault('listen', 'doc' in l.target ? l.target.doc : l.target.query.collection);
    this.requests.push({ op: 'listen', path: 'doc' in l.target ? l.target.doc : l.target.query.collection });
    if (fault) {
      this.later(() => l.end(new CloudError(fault.code ?? 'unavailable', fault.message ?? 'The service is unavailable (a test fault).')));
      return;
    }
    this.listeners.add(l);
    this.sendTo(l, this.version);
  }

  unsubscribe(l: ServerListener): void {
    this.listeners.delete(l);
  }

  /** Ends the page's listeners that its account may no longer read. */
  private accountChanged(uid: string): void {
    for (const l of [...this.listeners]) {
      let caller: Caller;
      try {
        caller = this.caller(l.page.tokenText());
      } catch {
        continue;
      }
      if (caller.uid !== uid) continue;
      try {
        this.snapshotFor(l, caller);
      } catch (error) {
        this.listeners.delete(l);
        this.later(() => l.end(error as CloudError));
      }
    }
  }

  upload(caller: Caller, path: string, bytes: Uint8Array): string {
    const [bucket = '', id = '', ...rest] = path.split('/');
    if (rest.length || !/^[A-Za-z0-9_-]{1,128}$/.test(id) || (bucket !== 'userImages' && bucket !== 'teamImages')) {
      throw new CloudError('invalid-argument', `"${path}" is not a picture path.`);
    }
    if (!mayUpload(caller, bucket, id)) throw permissionDenied(path);
    if (bytes.length > MAX_PICTURE_BYTES) throw new CloudError('body-too-large', 'A picture may have at most 5 MiB.');
    if (!sniffPicture(bytes)) throw new CloudError('invalid-argument', 'body: is not a PNG, JPEG or WebP picture');
    const name = randomId(43);
    this.blobs.set(name, bytes.slice());
    return `memory://storage/o/${name}`;
  }
}

function deepFreeze<T>(value: T): T {
  if (value !== null && typeof value === 'object' && !Object.isFrozen(value)) {
    for (const v of Object.values(value)) deepFreeze(v);
    Object.freeze(value);
  }
  return value;
}

// ---------------------------------------------------------------- one page

class MemoryPage implements CloudPort {
  readonly kind = 'memory';
  readonly auth: AuthPort;
  readonly documents: CloudPort['documents'];
  readonly blobs: CloudPort['blobs'];
  private user: CloudUser | null = null;
  private token: IdTokenResult | null = null;
  private authListeners = new Set<(user: CloudUser | null) => void>();
  private tokenListeners = new Set<(user: CloudUser | null) => void>();
  private echo = new EchoLayer();
  private ends = new Set<(error: Error) => void>();

  constructor(private readonly cloud: MemoryCloud) {
    this.auth = this.makeAuth();
    this.documents = {
      get: (path) => this.cloud.run('get', path, () => this.cloud.read(this.caller(), path)),
      query: (query) => this.cloud.run('query', query.collection, () => this.cloud.runQuery(this.caller(), query)),
      listenDoc: (path, onNext, onError) =>
        this.listen({ doc: path }, (v) => onNext(v as DocSnapshot), onError),
      listenQuery: (query, onNext, onError) =>
        this.listen({ query }, (v) => onNext(v as DocSnapshot[]), onError),
      commit: (writes) => this.commit(writes),
    };
    this.blobs = {
      upload: async (path, bytes) => {
        const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(await bytes.arrayBuffer());
        return this.cloud.run('upload', path, () => this.cloud.upload(this.caller(), path, data));
      },
    };
  }

  close(): void {
    this.endListeners(new CloudError('cancelled', 'The page closed its cloud connection.'));
  }

  tokenText(): string | null {
    return this.token?.token ?? null;
  }

  /** The caller for a request, refreshing an ID token that runs out within five minutes. */
  private caller(): Caller {
    if (this.user && (!this.token || this.token.expiresAt - this.cloud.now() < REFRESH_MARGIN_MS)) {
      this.token = this.cloud.mintIdToken(this.user.uid);
    }
    return this.cloud.caller(this.tokenText());
  }

  private setUser(user: CloudUser | null): void {
    this.user = user;
    this.token = user ? this.cloud.mintIdToken(user.uid) : null;
    for (const cb of [...this.authListeners]) cb(user);
    for (const cb of [...this.tokenListeners]) cb(user);
  }

  private makeAuth(): AuthPort {
    const signIn = (op: MemoryOperation, work: () => Account) =>
      this.cloud.run(op, '', work).then((account) => {
        const user = this.cloud.userOf(account);
        this.setUser(user);
        return user;
      });
    return {
      currentUser: () => this.user,
      ready: () => Promise.resolve(),
      signInWithCustomToken: (token) => signIn('signIn', () => this.cloud.redeemCustomToken(token)),
      signInWithPassword: (email, password) => signIn('signIn', () => this.cloud.checkPassword(email, password)),
      signUp: (email, password, displayName) => signIn('signIn', () => this.cloud.signUp(email, password, displayName ?? '')),
      signOut: async () => {
        this.setUser(null);
        this.endListeners(new CloudError('unauthenticated', 'Signed out.'));
      },
      getIdTokenResult: (force = false) => {
        const user = this.user;
        if (!user) return Promise.reject(new CloudError('auth/no-current-user', NO_USER_MESSAGE));
        if (!force && this.token && this.token.expiresAt - this.cloud.now() >= REFRESH_MARGIN_MS) {
          return Promise.resolve(this.token);
        }
        return this.cloud.run('refresh', '', () => this.cloud.mintIdToken(user.uid)).then((t) => {
          this.token = t;
          for (const cb of [...this.tokenListeners]) cb(this.user);
          return t;
        });
      },
      reload: async () => {
        const account = this.user && this.cloud.account(this.user.uid);
        if (account) this.user = this.cloud.userOf(account);
      },
      onAuthStateChanged: (cb) => {
        this.authListeners.add(cb);
        queueMicrotask(() => this.authListeners.has(cb) && cb(this.user));
        return () => void this.authListeners.delete(cb);
      },
      onIdTokenChanged: (cb) => {
        this.tokenListeners.add(cb);
        queueMicrotask(() => this.tokenListeners.has(cb) && cb(this.user));
        return () => void this.tokenListeners.delete(cb);
      },
    };
  }

  private listen(
    target: { doc: string } | { query: DocQuery },
    deliver: (view: DocSnapshot | DocSnapshot[]) => void,
    onError: (error: Error) => void,
  ): Unsubscribe {
    const handle = this.echo.open(target, deliver, onError, () => {
      this.ends.delete(handle.end);
      this.cloud.unsubscribe(server);
    });
    const server: ServerListener = { page: this, target, send: handle.snapshot, end: handle.end };
    this.ends.add(handle.end);
    try {
      if (!this.user) throw new CloudError('unauthenticated', 'Sign in before listening.');
      this.caller();
      this.cloud.subscribe(server);
    } catch (error) {
      queueMicrotask(() => handle.end(error as CloudError));
    }
    return handle.stop;
  }

  private endListeners(error: CloudError): void {
    for (const end of [...this.ends]) end(error);
  }

  private async commit(writes: DocWrite[]): Promise<void> {
    const wire = writes.map(toWireWrite);
    const batch = this.echo.begin(wire, this.cloud.now());
    try {
      const version = await this.cloud.run('commit', wire[0]?.path ?? '', () => {
        if (wire.length === 0) throw new CloudError('invalid-argument', 'writes: is empty');
        return this.cloud.apply(wire, this.caller());
      });
      this.echo.acknowledge(batch, version);
    } catch (error) {
      this.echo.fail(batch);
      throw error;
    }
  }
}
