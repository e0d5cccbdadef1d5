// The cloud port: the small surface of accounts, documents and pictures that
// every adapter (memory, local back-end, production cloud) offers. The
// services above it (`AuthService`, `CloudDataService`) never see which
// adapter runs.
//
// Documents are JSON objects. A time stored by the server (a server
// timestamp, or a `Date` written by the page) reads back as a `Timestamp`
// {seconds, nanoseconds}. Failures reject with a `CloudError` whose `code` is
// "auth/…" for accounts and "permission-denied", "unavailable", "not-found",
// "invalid-argument", … for documents and pictures.

export type Unsubscribe = () => void;

/** A signed-in account as the adapters report it. */
export interface CloudUser {
  uid: string;
  email: string | null;
  displayName: string | null;
  photoURL: string | null;
  emailVerified: boolean;
  /** When the account was made, in milliseconds since 1970. */
  createdAt: number;
  /** The last sign-in, in milliseconds since 1970, or null. */
  lastSignInAt: number | null;
}

/** An ID token with the claims it carries. */
export interface IdTokenResult {
  token: string;
  claims: Record<string, unknown>;
  /** When the token runs out, in milliseconds since 1970. */
  expiresAt: number;
}

export interface AuthPort {
  /** The signed-in user, or null (also before the stored session was read: see `ready`). */
  currentUser(): CloudUser | null;
  /** Settles once the first auth state is known (a kept session restored or not). */
  ready(): Promise<void>;
  signInWithCustomToken(token: string): Promise<CloudUser>;
  signInWithPassword(email: string, password: string): Promise<CloudUser>;
  signUp(email: string, password: string, displayName?: string): Promise<CloudUser>;
  signOut(): Promise<void>;
  /** The current user's ID token; `force` asks the service for a new one (with the claims as they are now). */
  getIdTokenResult(force?: boolean): Promise<IdTokenResult>;
  /** Reads the current user's account again (e-mail verification, name). */
  reload(): Promise<void>;
  /** Called with the user or null now (once known) and on every sign-in and sign-out. */
  onAuthStateChanged(callback: (user: CloudUser | null) => void): Unsubscribe;
  /** Called on every sign-in, sign-out and new ID token. */
  onIdTokenChanged(callback: (user: CloudUser | null) => void): Unsubscribe;
}

/** A document as read: `data` is null when it does not exist. */
export interface DocSnapshot {
  path: string;
  id: string;
  exists: boolean;
  data: Record<string, unknown> | null;
}

/** An equality query of one collection: every filter's field equals its value (1 is not "1"). */
export interface DocQuery {
  collection: string;
  where: { field: string; value: unknown }[];
}

export interface ReadOptions {
  /** Ask the server only, never a local cache. */
  serverOnly?: boolean;
}

export interface Precondition {
  /** true: the document must exist; false: it must not. */
  exists?: boolean;
  /** Field paths whose values the existing document must hold. */
  fields?: Record<string, unknown>;
}

/**
 * One write of a batch. Values may hold `deleteField()` (update and merge
 * only) and `serverTimestamp()` at any depth, and `Date`s, stored as times.
 */
export type DocWrite =
  | { op: 'set'; path: string; data: Record<string, unknown>; merge?: boolean; precondition?: Precondition }
  | { op: 'update'; path: string; fields: Record<string, unknown>; precondition?: Precondition }
  | { op: 'delete'; path: string; precondition?: Precondition };

export interface DocumentPort {
  get(path: string, options?: ReadOptions): Promise<DocSnapshot>;
  query(query: DocQuery, options?: ReadOptions): Promise<DocSnapshot[]>;
  /** Live document: a first snapshot, then one after every change (a local write at once). */
  listenDoc(path: string, onNext: (doc: DocSnapshot) => void, onError: (error: Error) => void): Unsubscribe;
  /** Live query: the whole matching list each time, in document-id order. */
  listenQuery(query: DocQuery, onNext: (docs: DocSnapshot[]) => void, onError: (error: Error) => void): Unsubscribe;
  /** Commits the writes all together or none of them. */
  commit(writes: DocWrite[]): Promise<void>;
}

export interface BlobPort {
  /** Stores the picture under "userImages/{uid}" or "teamImages/{teamId}" and answers its download URL. */
  upload(path: string, bytes: Blob | Uint8Array, contentType?: string): Promise<string>;
  /**
   * Where a picture address kept in a document loads from now (adapters whose
   * addresses are complete leave this out and use them as they are).
   */
  address?(stored: string): string;
}

export interface CloudPort {
  /** Which adapter this is: "memory", "local", "production" or "unavailable". */
  readonly kind: string;
  readonly auth: AuthPort;
  readonly documents: DocumentPort;
  readonly blobs: BlobPort;
  /** Ends the adapter's listeners, connection and timers (the page is going away). */
  close(): void;
}
