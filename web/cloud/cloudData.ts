// `CloudDataService`: the page's only way to cloud documents and pictures. It
// names every path, opens validated live subscriptions, and reads and writes
// bikes, springs, dashboards, the user document, settings, pictures, inbox
// messages, optimisation studies and CAD sync records. Every read and write
// answers an `ApiResult` and never throws for a database failure; reads,
// queries and commits race a 20,000 ms timer.
import { z } from 'zod';
import { ALPHANUMERIC_ALPHABET, Toaster, randomId, withTimeout, type ToasterApi } from '@/shared';
import type { BikeDefinition } from '@/bike/schema';
import { bikeInfoSchema, readCloudBike, writeStoredBike, type BikeInfo } from '@/bike/stored';
import {
  springDataSchema,
  springListingSchema,
  springModelSchema,
  type SpringListing,
  type SpringModel,
} from '@/bike/spring';
import { cloudFailure, cloudRefusal, cloudSuccess, type ApiResult } from './apiResult';
import { syncRecordSchema, SYNC_CLIENTS, type SyncRecord } from './documents/account';
import { issueLines, LibraryScope, type UserClaims } from './documents/claims';
import {
  BASIC_DASHBOARD_SCHEMAS,
  dashboardUpdateFields,
  type DashboardSchemas,
  type DashboardUpdate,
} from './documents/dashboard';
import { userSettingsSchema, type UserSettings } from '@/settings/userSettings';
import { MAX_PICTURE_BYTES } from './adapters/pictures';
import { CloudError } from './port/errors';
import type { CloudPort, DocSnapshot, DocWrite, Unsubscribe } from './port/types';
import { fieldPath } from './port/values';
import {
  authorName,
  BIKE_CHECK_TIMEOUT_MESSAGE,
  SPRING_CHECK_TIMEOUT_MESSAGE,
  stampBike,
  type SpringSaveDecision,
  type WritableCheck,
} from './saveRules';

export const CLOUD_TIMEOUT_MS = 20_000;
export const INVALID_DATABASE_MESSAGE = 'Invalid database selected';
export const LOCAL_BIKE_QUERY_MESSAGE = 'Invalid database query for local bike';
export const NO_CLAIMS_MESSAGE = 'No User claim object';
export const IMAGE_TOO_LARGE_MESSAGE = 'File must be less than 5mb';
export const REQUEST_TIMEOUT_MESSAGE = 'Request Timeout';
export const BIKE_LOAD_TIMEOUT_MESSAGE = 'Timed out loading this bike.';
export const SPRING_LOAD_TIMEOUT_MESSAGE = 'Timed out loading this spring.';
export const NO_BIKE_MESSAGE = 'No Bike Found';
export const NO_SPRING_MESSAGE = 'No Spring Found';
export const NETWORK_ERROR_MESSAGE = 'Network error';
export const VALIDATION_FAILED_MESSAGE = 'Data validation failed';
/** The status of a failed removal: it names the document database. */
export const DOCUMENT_DATABASE_STATUS = 'document-database';

export type LibrarySubCollection = 'bike-info' | 'bike-data' | 'spring-info' | 'spring-data' | 'dashboard-data';

export interface CollectionRef {
  readonly kind: 'collection';
  readonly path: string;
}
export interface DocRef {
  readonly kind: 'doc';
  readonly path: string;
}

/** What the service reads of the claims. */
export type Claims = Pick<UserClaims, 'sub' | 'email' | 'app_admin'> & Partial<Pick<UserClaims, 'name' | 'team_id'>>;

export interface CloudDataOptions {
  port: CloudPort;
  logger?: Pick<ToasterApi, 'emit'>;
  now?: () => Date;
  dashboards?: DashboardSchemas;
}

/** The owner id of a library: the team for the team library (when the claims name one), else the user. */
export function ownerId(scope: number, claims: Pick<Claims, 'sub' | 'team_id'>): string {
  return scope === LibraryScope.TEAM && claims.team_id ? claims.team_id : claims.sub;
}

/** The path of a library collection, or null for the local library and unknown numbers. */
export function libraryPath(scope: number, owner: string, sub: string): string | null {
  if (scope === LibraryScope.PUBLIC) return `app-data/public-data/${sub}`;
  if (scope === LibraryScope.PRIVATE) return `user-data/${owner}/${sub}`;
  if (scope === LibraryScope.TEAM) return `team-data/${owner}/${sub}`;
  return null;
}

const flag = (v: unknown): 0 | 1 => (v === true || v === 1 ? 1 : 0);

function requireClaims(claims: Claims | null | undefined): Claims {
  if (!claims) throw new Error(NO_CLAIMS_MESSAGE);
  return claims;
}

export function createCloudDataService(options: CloudDataOptions) {
  const { port } = options;
  const logger = options.logger ?? Toaster;
  const now = options.now ?? (() => new Date());
  const dashboards = options.dashboards ?? BASIC_DASHBOARD_SCHEMAS;

  const race = <T>(promise: Promise<T>, message: string, code = 'timeout') =>
    withTimeout(CLOUD_TIMEOUT_MS, promise, new CloudError(code, message));

  const commit = (writes: DocWrite[]) => race(port.documents.commit(writes), REQUEST_TIMEOUT_MESSAGE);

  /** A failure: reported (under the feature when given) and turned into an error result. */
  const failed = <T = never>(error: unknown, feature?: string): ApiResult<T> => cloudFailure<T>(error, feature, logger);

  const reportInvalid = (path: string, id: string | null, error: z.ZodError, level: 'error' | 'warn' = 'error') =>
    logger.emit(VALIDATION_FAILED_MESSAGE, level, {
      code: 'invalid-document',
      feature: 'Cloud documents',
      additionalData: id === null ? { path, issues: issueLines(error) } : { collection: path, id, issues: issueLines(error) },
    });

  function getCollectionRef(scope: number, owner: string, sub: LibrarySubCollection): CollectionRef | null {
    const path = libraryPath(scope, owner, sub);
    return path ? { kind: 'collection', path } : null;
  }

  function getDocRef(kind: number | 'user-doc' | 'team-doc', owner: string, path = ''): DocRef | null {
    if (kind === 'user-doc') return { kind: 'doc', path: path ? `user-data/${owner}/${path}` : `user-data/${owner}` };
    if (kind === 'team-doc') return { kind: 'doc', path: `team-data/${owner}` };
    const base = libraryPath(kind, owner, path);
    return base ? { kind: 'doc', path: base } : null;
  }

  const libraryDoc = (scope: number, claims: Claims, sub: LibrarySubCollection, id: string) =>
    getDocRef(scope, ownerId(scope, claims), `${sub}/${id}`)?.path ?? null;

  function subscribeCollection<S extends z.ZodType>(
    ref: CollectionRef | null,
    callback: (list: z.output<S>[]) => void,
    schema: S,
  ): Unsubscribe {
    if (!ref) return () => callback([]);
    const stop = port.documents.listenQuery(
      { collection: ref.path, where: [] },
      (docs) => {
        const list: z.output<S>[] = [];
        for (const d of docs) {
          const read = schema.safeParse({ ...d.data, id: d.id });
          if (read.success) list.push(read.data);
          else reportInvalid(ref.path, d.id, read.error);
        }
        callback(list);
      },
      (error) => failed(error, 'Cloud documents'),
    );
    return () => {
      stop();
      callback([]);
    };
  }

  function subscribeDocument<S extends z.ZodType>(
    ref: DocRef | null,
    callback: (doc: z.output<S> | null) => void,
    schema: S,
  ): Unsubscribe {
    if (!ref) return () => callback(null);
    const stop = port.documents.listenDoc(
      ref.path,
      (doc) => {
        if (!doc.exists) return;
        const read = schema.safeParse(doc.data);
        if (read.success) callback(read.data);
        else reportInvalid(ref.path, null, read.error);
      },
      (error) => failed(error, 'Cloud documents'),
    );
    return () => {
      stop();
      callback(null);
    };
  }

  /** Reads a document under the 20 s race: its data, or null when it does not exist. */
  async function readData(path: string, timeoutMessage: string): Promise<Record<string, unknown> | null> {
    const doc: DocSnapshot = await race(port.documents.get(path), timeoutMessage);
    return doc.exists ? doc.data : null;
  }

  // ---------------------------------------------------------------- bikes

  async function loadBike(listing: BikeInfo, claims: Claims, library: number): Promise<ApiResult<BikeDefinition>> {
    const path = libraryDoc(library, claims, 'bike-data', listing.id);
    if (!path) return cloudRefusal(INVALID_DATABASE_MESSAGE);
    try {
      const body = await readData(path, BIKE_LOAD_TIMEOUT_MESSAGE);
      if (!body) return cloudRefusal(NO_BIKE_MESSAGE, 'not-found');
      return cloudSuccess(readCloudBike(body, listing));
    } catch (error) {
      return failed(error instanceof z.ZodError ? new CloudError('invalid-data', issueLines(error)) : error, 'Load bike');
    }
  }

  async function bikeIsWritable(
    bike: Pick<BikeDefinition, 'database' | 'brand' | 'modelYear' | 'modelName' | 'version'>,
    claims: Claims,
  ): Promise<ApiResult<WritableCheck>> {
    const collection = libraryPath(bike.database, ownerId(bike.database, claims), 'bike-info');
    if (!collection) return cloudRefusal(LOCAL_BIKE_QUERY_MESSAGE);
    try {
      const where = (['brand', 'modelYear', 'modelName', 'version'] as const).map((field) => ({ field, value: bike[field] }));
      const docs = await race(port.documents.query({ collection, where }, { serverOnly: true }), BIKE_CHECK_TIMEOUT_MESSAGE);
      const first = docs[0];
      if (!first?.data) return cloudSuccess({ id: '', isReadOnly: 0, isCheckedOut: 0, checkedOutBy: '' });
      const d = first.data;
      return cloudSuccess({
        id: first.id,
        isReadOnly: flag(d.isReadOnly),
        isCheckedOut: flag(d.isCheckedOut),
        checkedOutBy: typeof d.checkedOutBy === 'string' ? d.checkedOutBy : '',
      });
    } catch (error) {
      return failed(error);
    }
  }

  const publicRefused = (scope: number, claims: Claims) => scope === LibraryScope.PUBLIC && !claims.app_admin;

  /** `at`: the save's time, when the caller has already given it to its open copy of the bike. */
  async function saveBike(bike: BikeDefinition, claims: Claims, exists: boolean, at?: Date): Promise<ApiResult<BikeDefinition>> {
    const stamped = stampBike({ bike, exists, author: authorName(claims), now: at ?? now() });
    if (!stamped.id) stamped.id = randomId(21, ALPHANUMERIC_ALPHABET);
    if (publicRefused(stamped.database, claims)) return cloudRefusal(INVALID_DATABASE_MESSAGE);
    const info = libraryDoc(stamped.database, claims, 'bike-info', stamped.id);
    const data = libraryDoc(stamped.database, claims, 'bike-data', stamped.id);
    if (!info || !data) return cloudRefusal(INVALID_DATABASE_MESSAGE);
    try {
      const listing = bikeInfoSchema.parse(stamped);
      const body = writeStoredBike(stamped);
      await commit([
        { op: 'set', path: info, data: listing },
        { op: 'set', path: data, data: body as unknown as Record<string, unknown> },
      ]);
      return cloudSuccess(stamped);
    } catch (error) {
      return failed(error instanceof z.ZodError ? new CloudError('invalid-data', issueLines(error)) : error, 'Save bike');
    }
  }

  async function updateBikeInfo(
    bike: Pick<BikeDefinition, 'id' | 'database'>,
    claims: Claims,
    fields: Partial<Pick<BikeInfo, 'checkedOutBy' | 'isCheckedOut' | 'isReadOnly'>>,
    /** Values the stored listing must still hold for the write to happen (a check-out race has one winner). */
    expected?: Partial<Pick<BikeInfo, 'checkedOutBy' | 'isCheckedOut'>>,
  ): Promise<ApiResult<null>> {
    const path = libraryDoc(bike.database, claims, 'bike-info', bike.id);
    if (!path || !bike.id) return cloudRefusal(INVALID_DATABASE_MESSAGE);
    const changes: Record<string, unknown> = {};
    if (typeof fields.checkedOutBy === 'string') changes.checkedOutBy = fields.checkedOutBy;
    if (fields.isCheckedOut !== undefined) changes.isCheckedOut = flag(fields.isCheckedOut);
    if (fields.isReadOnly !== undefined) changes.isReadOnly = flag(fields.isReadOnly);
    if (Object.keys(changes).length === 0) return cloudSuccess(null);
    try {
      const held: Record<string, unknown> = {};
      if (typeof expected?.checkedOutBy === 'string') held.checkedOutBy = expected.checkedOutBy;
      if (expected?.isCheckedOut !== undefined) held.isCheckedOut = flag(expected.isCheckedOut);
      const precondition = Object.keys(held).length > 0 ? { fields: held } : undefined;
      await commit([{ op: 'update', path, fields: changes, ...(precondition ? { precondition } : {}) }]);
      return cloudSuccess(null);
    } catch (error) {
      return failed(error);
    }
  }

  async function deletePair(
    library: number,
    id: string,
    claims: Claims,
    subs: [LibrarySubCollection, LibrarySubCollection],
    feature: string,
  ): Promise<ApiResult<null>> {
    if (publicRefused(library, claims)) return cloudRefusal(INVALID_DATABASE_MESSAGE);
    const paths = subs.map((sub) => libraryDoc(library, claims, sub, id));
    if (!id || paths.some((p) => !p)) return cloudRefusal(INVALID_DATABASE_MESSAGE);
    try {
      await commit(paths.map((path) => ({ op: 'delete', path: path! })));
      return cloudSuccess(null);
    } catch (error) {
      return failed(error, feature);
    }
  }

  const deleteBike = (library: number, id: string, claims: Claims) =>
    deletePair(library, id, claims, ['bike-info', 'bike-data'], 'Delete bike');

  // ---------------------------------------------------------------- springs

  async function loadSpring(listing: SpringListing, claims: Claims, library: number): Promise<ApiResult<SpringModel>> {
    const path = libraryDoc(library, claims, 'spring-data', listing.id);
    if (!path) return cloudRefusal(INVALID_DATABASE_MESSAGE);
    try {
      const body = await readData(path, SPRING_LOAD_TIMEOUT_MESSAGE);
      if (!body) return cloudRefusal(NO_SPRING_MESSAGE, 'not-found');
      return cloudSuccess(springModelSchema.parse({ ...body, ...listing, database: library }));
    } catch (error) {
      return failed(error instanceof z.ZodError ? new CloudError('invalid-data', issueLines(error)) : error, 'Load spring');
    }
  }

  async function findSpring(
    spring: Pick<SpringModel, 'brand' | 'modelYear' | 'modelName' | 'shockStroke' | 'shockLength'>,
    library: number,
    claims: Claims,
  ): Promise<ApiResult<{ match: SpringListing | null; duplicates: number }>> {
    const collection = libraryPath(library, ownerId(library, claims), 'spring-info');
    if (!collection) return cloudRefusal(INVALID_DATABASE_MESSAGE);
    try {
      const where = (['brand', 'modelYear', 'modelName', 'shockStroke', 'shockLength'] as const).map((field) => ({
        field,
        value: spring[field],
      }));
      const docs = await race(port.documents.query({ collection, where }, { serverOnly: true }), SPRING_CHECK_TIMEOUT_MESSAGE);
      const found: SpringListing[] = [];
      for (const d of docs) {
        const read = springListingSchema.safeParse({ ...d.data, id: d.id });
        if (read.success) found.push(read.data);
        else reportInvalid(collection, d.id, read.error, 'warn');
      }
      found.sort((a, b) => b.dateUpdated.getTime() - a.dateUpdated.getTime());
      return cloudSuccess({ match: found[0] ?? null, duplicates: Math.max(0, found.length - 1) });
    } catch (error) {
      return failed(error);
    }
  }

  async function saveSpring(spring: SpringModel, claims: Claims, decision: SpringSaveDecision): Promise<ApiResult<SpringModel>> {
    const library = spring.database as number;
    if (publicRefused(library, claims) || library === LibraryScope.LOCAL) return cloudRefusal(INVALID_DATABASE_MESSAGE);
    const at = now();
    const saved: SpringModel = {
      ...spring,
      ...(decision.kind === 'overwrite'
        ? { id: decision.id, author: decision.author, dateCreated: decision.dateCreated }
        : { author: authorName(claims), dateCreated: at }),
      dateUpdated: at,
    };
    const info = libraryDoc(library, claims, 'spring-info', saved.id);
    const data = libraryDoc(library, claims, 'spring-data', saved.id);
    if (!info || !data) return cloudRefusal(INVALID_DATABASE_MESSAGE);
    try {
      const listing = springListingSchema.parse(saved);
      const body = springDataSchema.parse(saved);
      await commit([
        { op: 'set', path: info, data: listing },
        { op: 'set', path: data, data: body },
      ]);
      return cloudSuccess(saved);
    } catch (error) {
      return failed(error instanceof z.ZodError ? new CloudError('invalid-data', issueLines(error)) : error, 'Save spring');
    }
  }

  const deleteSpring = (library: number, id: string, claims: Claims) =>
    deletePair(library, id, claims, ['spring-info', 'spring-data'], 'Delete spring');

  // ---------------------------------------------------------------- dashboards

  async function upsertDashboard(dashboard: unknown, claims: Claims): Promise<ApiResult<null>> {
    const read = dashboards.dashboard.safeParse(dashboard);
    if (!read.success) return failed(new CloudError('invalid-data', issueLines(read.error)), 'Dashboards');
    const path = libraryDoc(read.data.database, claims, 'dashboard-data', read.data.id);
    if (!path) return cloudRefusal(INVALID_DATABASE_MESSAGE);
    try {
      await commit([{ op: 'set', path, data: read.data }]);
      return cloudSuccess(null);
    } catch (error) {
      return failed(error, 'Dashboards');
    }
  }

  async function updateDashboard(update: DashboardUpdate, claims: Claims): Promise<ApiResult<null>> {
    const path = libraryDoc(update.database, claims, 'dashboard-data', update.id);
    if (!path || !update.id) return cloudRefusal(INVALID_DATABASE_MESSAGE);
    const fields = dashboardUpdateFields(update, dashboards);
    if (!fields.ok) return cloudRefusal(fields.message, 'invalid-argument');
    if (Object.keys(fields.fields).length === 0) return cloudSuccess(null);
    try {
      await commit([{ op: 'update', path, fields: fields.fields }]);
      return cloudSuccess(null);
    } catch (error) {
      return failed(error, 'Dashboards');
    }
  }

  async function deleteDashboard(dashboard: { id: string; database: number }, claims: Claims): Promise<ApiResult<null>> {
    if (publicRefused(dashboard.database, claims)) return cloudRefusal(INVALID_DATABASE_MESSAGE);
    const path = libraryDoc(dashboard.database, claims, 'dashboard-data', dashboard.id);
    if (!path || !dashboard.id) return cloudRefusal(INVALID_DATABASE_MESSAGE);
    try {
      await commit([{ op: 'delete', path }]);
      return cloudSuccess(null);
    } catch (error) {
      return failed(error, 'Dashboards');
    }
  }

  // ---------------------------------------------------------------- the user

  async function updateUserData(fields: Record<string, unknown>, claims: Claims | null): Promise<ApiResult<null>> {
    if (!claims) return cloudRefusal(NO_CLAIMS_MESSAGE);
    const changes = Object.fromEntries(Object.entries(fields).map(([k, v]) => [fieldPath([k]), v]));
    try {
      await commit([{ op: 'update', path: `user-data/${claims.sub}`, fields: changes }]);
      return cloudSuccess(null);
    } catch (error) {
      return failed(error, 'User data');
    }
  }

  function updateUserSettings(settings: unknown, claims: Claims | null): Promise<ApiResult<UserSettings>> {
    return writeSettings(settings, requireClaims(claims));
  }

  async function writeSettings(settings: unknown, c: Claims): Promise<ApiResult<UserSettings>> {
    const read = userSettingsSchema.safeParse(settings);
    if (!read.success) return failed(new CloudError('invalid-data', issueLines(read.error)), 'User settings');
    try {
      await commit([{ op: 'update', path: `user-data/${c.sub}`, fields: { x_settings: read.data } }]);
      return cloudSuccess(read.data);
    } catch (error) {
      return failed(error, 'User settings');
    }
  }

  async function uploadImage(file: Blob, claims: Claims & { team_id?: string }, scope: 'team' | 'user'): Promise<ApiResult<string>> {
    if (file.size > MAX_PICTURE_BYTES) return cloudRefusal(IMAGE_TOO_LARGE_MESSAGE);
    const path = scope === 'team' ? `teamImages/${claims.team_id ?? ''}` : `userImages/${claims.sub}`;
    try {
      return cloudSuccess(await port.blobs.upload(path, file, file.type || undefined));
    } catch (error) {
      return failed(error, 'Upload image');
    }
  }

  /** Where a picture address kept in a document (a user's, a member's or a team's picture) loads from. */
  function pictureUrl(stored: string): string {
    return port.blobs.address?.(stored) ?? stored;
  }

  /** Deletes one document; a failure is reported and answered as "Network error". */
  async function removeDoc(path: string, feature: string): Promise<ApiResult<null>> {
    try {
      await commit([{ op: 'delete', path }]);
      return cloudSuccess(null);
    } catch (error) {
      failed(error, feature);
      return cloudRefusal(NETWORK_ERROR_MESSAGE, DOCUMENT_DATABASE_STATUS);
    }
  }

  const removeMessage = (id: string, claims: Claims | null) =>
    removeDoc(`user-data/${requireClaims(claims).sub}/messages/${id}`, 'Inbox');

  const removeOptimizeStudy = (id: string, claims: Claims | null) =>
    removeDoc(`user-data/${requireClaims(claims).sub}/optimize-studies/${id}`, 'Optimize studies');

  // ---------------------------------------------------------------- CAD sync records

  async function getSyncRecords(email: string): Promise<ApiResult<SyncRecord[]>> {
    const records: SyncRecord[] = [];
    let failure: unknown = null;
    await Promise.all(
      SYNC_CLIENTS.map(async (client) => {
        const collection = `sync-data/${client}/records`;
        try {
          const docs = await race(port.documents.query({ collection, where: [{ field: 'user', value: email }] }), REQUEST_TIMEOUT_MESSAGE);
          for (const d of docs) {
            const read = syncRecordSchema.safeParse({ ...d.data, id: d.id, client });
            if (read.success) records.push(read.data);
            else reportInvalid(collection, d.id, read.error);
          }
        } catch (error) {
          failure ??= error;
          failed(error, 'CAD sync');
        }
      }),
    );
    const message = failure instanceof Error ? failure.message : '';
    return { error: failure !== null, status: failure !== null ? 500 : 200, message, data: records };
  }

  const deleteSyncRecord = (record: Pick<SyncRecord, 'client' | 'id'>) =>
    removeDoc(`sync-data/${record.client}/records/${record.id}`, 'CAD sync');

  return {
    getCollectionRef,
    getDocRef,
    subscribeCollection,
    subscribeDocument,
    loadBike,
    bikeIsWritable,
    saveBike,
    updateBikeInfo,
    deleteBike,
    loadSpring,
    findSpring,
    saveSpring,
    deleteSpring,
    upsertDashboard,
    updateDashboard,
    deleteDashboard,
    updateUserData,
    updateUserSettings,
    uploadImage,
    pictureUrl,
    removeMessage,
    removeOptimizeStudy,
    getSyncRecords,
    deleteSyncRecord,
  };
}

export type CloudDataService = ReturnType<typeof createCloudDataService>;
