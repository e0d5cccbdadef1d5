// `apiService`: every REST call of the page by name. Each answers an
// `ApiResult`: the body checked against the call's schema (a body that does
// not fit makes the call fail with status 500), or the failure with its
// status and a message. Statuses a call lists as silent raise no toast from
// the client; the caller shows what it wants.
import { z } from 'zod';
import { Toaster, isRecord, trimTrailingSlashes, type ToasterApi } from '@/shared';
import type { BikeDefinition } from '@/bike/schema/bike';
import { shareCreatedSchema, shareCursorSchema, shareIdSchema, shareListSchema, shareRowSchema } from '@/bike/share/share';
import type { ApiResult } from '../apiResult';
import { issueLines } from '../documents/claims';
import { ApiRequestError, type ApiClient, type RequestOptions } from './apiClient';

export const UNKNOWN_REST_ERROR = 'Unknown error. Please try again or contact support. ';
export const NOT_STARTED_MESSAGE = 'The REST service is not available.';
export const BIKE_SENT_TOAST = 'Bike successfully sent.';
export const STUDY_SUBMITTED_TOAST = 'Study successfully submitted.';
export const ONSHAPE_AUTHORIZE_TOAST = 'Please authorize the Onshape plugin through the settings page {here}.';
export const ONSHAPE_SYNC_FAILED = 'An error occurred while syncing to Onshape.';
export const ONSHAPE_SKETCH_FAILED = 'An error occurred while drawing in Onshape.';
export const ONSHAPE_WRONG_ACCOUNT = 'Please verify you are using the correct account or reauthorize the Onshape plugin ';
export const GEOMETRY_IMPORT_TIMEOUT_MS = 105_000;
/** The online CAD service's page of connected applications (a build setting). */
export const ONSHAPE_SETTINGS_URL: string =
  (import.meta.env?.VITE_ONSHAPE_SETTINGS_URL as string | undefined) ?? 'https://cad.onshape.com/user/applications';

/** Statuses the page handles itself for its data and map calls. */
const PAGE_HANDLED = [400, 401, 403, 404, 413, 422, 429, 500, 502, 503, 504] as const;

export type ShareRow = z.output<typeof shareRowSchema>;
export type ShareListPage = z.output<typeof shareListSchema>;

const count = z.number().int().nonnegative();
export const bulkImportSchema = z.object({ imported: count, skipped: count, failed: count });
export const sketchAnswerSchema = z.object({ updated: z.boolean(), points: count, lines: count, circles: count });
/** Mail the back-end keeps for the caller (a back-end without a mail transport). */
export const outboxMailSchema = z.object({ id: z.number(), subject: z.string(), text: z.string(), createdAt: z.number() });
export const outboxSchema = z.object({ mail: z.array(outboxMailSchema) });
export type OutboxMail = z.output<typeof outboxMailSchema>;
export const failedFileAnswerSchema = z.object({ url: z.string(), headers: z.record(z.string(), z.string()) });
const anyAnswer = z.unknown();

/**
 * The only paths an inbox message may answer through: the back-end's own
 * reply routes under "/core". The call carries the user's token, so a path
 * read from a message document never names anything else.
 */
export const MESSAGE_REPLY_PATHS: readonly string[] = ['team/member/accept', 'team/member/decline'];
export const MESSAGE_NOT_ACCEPTED = 'This message cannot be accepted.';

export interface ApiServiceOptions {
  /** The client once the REST side has started; calls before that fail without a request. */
  client: () => Pick<ApiClient, 'request'> | null;
  /** The REST origin, for the one plain request (share snapshots). */
  origin?: () => string;
  logger?: Pick<ToasterApi, 'toast'>;
  fetch?: typeof globalThis.fetch;
}

/** A share snapshot as the service answers it, before the share page reads it. */
export type ShareSnapshotAnswer = { found: true; body: unknown } | { found: false };

interface CallOptions<T> extends RequestOptions {
  schema: z.ZodType<T>;
  /** The result's message on failure, in place of the body's. */
  errorMessage?: string;
  /** The result's data on failure, from the failed answer's body. */
  errorData?: (body: unknown) => unknown;
  /** A "success" toast once the call succeeded. */
  successToast?: string;
}

function bodyMessage(body: unknown): string | undefined {
  return isRecord(body) && typeof body.message === 'string' && body.message ? body.message : undefined;
}

/** A failure decided here, before any request. */
function refused<T>(message: string, status = 400): ApiResult<T> {
  return { error: true, status, message, data: null };
}

export function createApiService(options: ApiServiceOptions) {
  const logger = options.logger ?? Toaster;

  async function call<T>(c: CallOptions<T>): Promise<ApiResult<T>> {
    const client = options.client();
    if (!client) return { error: true, status: 500, message: NOT_STARTED_MESSAGE, data: null };
    const { schema, errorMessage, errorData, successToast, ...request } = c;
    try {
      const answer = await client.request(request);
      const read = schema.safeParse(answer.data);
      if (!read.success) {
        return { error: true, status: 500, message: issueLines(read.error), data: (answer.data ?? null) as T | null, originalError: read.error };
      }
      if (successToast) logger.toast(successToast, 'success');
      return { error: false, status: answer.status, message: '', data: read.data };
    } catch (error) {
      const status = error instanceof ApiRequestError ? error.status : 500;
      const body = error instanceof ApiRequestError ? error.body : null;
      const underlying = error instanceof Error && error.message ? error.message : UNKNOWN_REST_ERROR;
      return {
        error: true,
        status,
        message: errorMessage ?? bodyMessage(body) ?? (status === 500 ? UNKNOWN_REST_ERROR : underlying),
        data: (errorData ? errorData(body) : (body ?? null)) as T | null,
        originalError: error,
      };
    }
  }

  // The CAD calls' own toasts: re-authorisation for 401 or a failed refresh, else the failure's text.
  function cadFailure<T>(result: ApiResult<T>, fallback: string): ApiResult<T> {
    if (!result.error) return result;
    const original = result.originalError;
    const body = original instanceof ApiRequestError ? original.body : null;
    if (result.status === 401 || (isRecord(body) && body.code === 'onshape-refresh-failed')) {
      logger.toast(ONSHAPE_AUTHORIZE_TOAST, 'warn', { persists: true, links: { here: { label: 'here', href: ONSHAPE_SETTINGS_URL } } });
    } else if (result.status === 500) {
      logger.toast(bodyMessage(body) ?? fallback, 'error');
    }
    return result;
  }

  const auth = {
    /** A one-time desktop sign-in code for the signed-in browser (approval page). */
    desktopToken: () => call({ method: 'POST', url: '/core/auth/desktop-token', schema: z.object({ code: z.string() }) }),
    /** The one-time code for a custom token; the code is the only credential sent. */
    desktopExchange: (code: string) =>
      call({
        method: 'POST',
        url: '/core/auth/desktop-exchange',
        disableAuth: true,
        headers: { Authorization: `Bearer ${code}` },
        schema: z.object({ token: z.string() }),
      }),
    /** The signed-in user's custom token, for an assistant the user approves. */
    agentToken: () => call({ method: 'POST', url: '/core/auth/agent-token', schema: z.object({ customToken: z.string() }) }),
  };

  const user = {
    sendVerificationEmail: () =>
      call({ method: 'POST', url: '/core/users/verification-email', skipToastCodes: [409, 429], schema: anyAnswer }),
    verifyEmail: (code: string) =>
      call({ method: 'POST', url: '/core/users/verify-email', data: { code }, skipToastCodes: [400, 409, 429], schema: anyAnswer }),
    /** After an e-mail sign-up (web build): mails the first code. */
    welcome: () => call({ method: 'POST', url: '/core/users/welcome', schema: anyAnswer }),
    /** The profile (web build's account page). */
    updateProfile: (profile: { email?: string; displayName?: string; phone?: string; imageUrl?: string }) =>
      call({ method: 'PUT', url: '/core/users', data: profile, schema: anyAnswer }),
    /** Deletes the account and everything of it (web build's account page). */
    deleteAccount: () => call({ method: 'DELETE', url: '/core/users', schema: anyAnswer }),
    /** The caller's mail kept by a back-end that sends none; 404 where the back-end sends its mail. */
    outbox: () => call({ method: 'GET', url: '/core/users/outbox', skipToastCodes: [404], schema: outboxSchema }),
  };

  const team = {
    createTeam: () => call({ method: 'POST', url: '/core/team', data: {}, schema: anyAnswer }),
    updateTeamInfo: (info: { imageUrl?: string; name?: string }) => call({ method: 'PUT', url: '/core/team', data: info, schema: anyAnswer }),
    deleteTeam: () => call({ method: 'DELETE', url: '/core/team', data: {}, schema: anyAnswer }),
    inviteTeamMember: (email: string, permissions: number) =>
      call({ method: 'POST', url: '/core/team/member', data: { email, permissions }, schema: anyAnswer }),
    removeTeamMember: (email: string) => call({ method: 'DELETE', url: '/core/team/member', data: { email }, schema: anyAnswer }),
    updateTeamMember: (email: string, permissions: number) =>
      call({ method: 'PATCH', url: '/core/team/member', data: { email, permissions }, schema: anyAnswer }),
  };

  const utility = {
    sendBike: (bike: unknown, email: string) =>
      call({ method: 'POST', url: '/core/utility/bike/send', data: { bike, email }, schema: anyAnswer, successToast: BIKE_SENT_TOAST }),
    /**
     * Answers an inbox message: its accept path with its accept data, or its
     * decline path without a body. A path that is not one of the reply routes
     * is refused without a request.
     */
    messageResponse: async (path: string, data?: Record<string, unknown>): Promise<ApiResult<unknown>> => {
      if (!MESSAGE_REPLY_PATHS.includes(path)) return refused(MESSAGE_NOT_ACCEPTED);
      return call({ method: 'POST', url: `/core/${path}`, data, schema: anyAnswer });
    },
  };

  const account = {
    /** A ZIP archive of every bike of the user's private and team libraries. */
    bulkExport: () =>
      call({ method: 'POST', url: '/core/account/bulk-export', responseType: 'arraybuffer', schema: z.instanceof(ArrayBuffer) }),
    bulkImport: (file: Blob, fileName = 'bikes.zip') => {
      const form = new FormData();
      form.append('file', file, fileName);
      return call({ method: 'POST', url: '/core/account/bulk-import', data: form, schema: bulkImportSchema });
    },
  };

  const cadsync = {
    /** A short-lived one-time code a CAD program's add-in uses to link the bike. */
    getSyncOtp: (bikeId: string, database: number) =>
      call({ method: 'POST', url: '/core/cadsync/otp', data: { bikeId, database }, schema: z.string() }),
    initiateOnshapeOauth: () =>
      call({ method: 'POST', url: '/core/onshape/oauth/init', skipToastCodes: [400], schema: z.object({ url: z.string() }) }),
    completeOnshapeOauth: (linkToken: string) =>
      call({ method: 'POST', url: '/core/onshape/oauth/complete', data: { linkToken }, skipToastCodes: [400, 401, 403, 500], schema: anyAnswer }),
    getOnshapeStatus: () => call({ method: 'GET', url: '/core/onshape/status', schema: z.object({ linked: z.boolean() }) }),
    syncToOnshape: async (body: Record<string, unknown>) =>
      cadFailure(
        await call({
          method: 'POST',
          url: '/core/onshape/sync',
          data: body,
          skipToastCodes: [401, 500],
          toastMessages: { 401: ONSHAPE_WRONG_ACCOUNT },
          schema: z.object({ success: z.boolean(), variableCount: z.number() }),
        }),
        ONSHAPE_SYNC_FAILED,
      ),
    drawOnshapeSketch: async (body: Record<string, unknown>) =>
      cadFailure(
        await call({ method: 'POST', url: '/core/onshape/sketch', data: body, skipToastCodes: [401, 500], schema: sketchAnswerSchema }),
        ONSHAPE_SKETCH_FAILED,
      ),
  };

  const maps = {
    /** Access to the map tiles; the route map reads the answer with its own schema. */
    getAccess: <T = unknown>(schema: z.ZodType<T> = anyAnswer as z.ZodType<T>) =>
      call({ method: 'GET', url: '/core/maps/access', skipToastCodes: [400, 401, 403, 404, 429, 500, 502, 503, 504], schema }),
  };

  const optimize = {
    submit: (study: Record<string, unknown>) =>
      call({ method: 'POST', url: '/core/optimize', data: study, schema: anyAnswer, successToast: STUDY_SUBMITTED_TOAST }),
  };

  const share = {
    create: (payload: { bike: unknown; spring: unknown; springSettings: unknown }) =>
      call({ method: 'POST', url: '/core/share', data: payload, schema: shareCreatedSchema }),
    list: async (cursor?: string): Promise<ApiResult<ShareListPage>> => {
      if (cursor !== undefined && !shareCursorSchema.safeParse(cursor).success) return refused('That share list cursor is not valid.');
      return call({ method: 'GET', url: '/core/share', params: { cursor }, schema: shareListSchema });
    },
    revoke: async (id: string): Promise<ApiResult<unknown>> => {
      if (!shareIdSchema.safeParse(id).success) return refused('That share id is not valid.');
      return call({ method: 'DELETE', url: `/core/share/${encodeURIComponent(id)}`, schema: anyAnswer });
    },
    deleteAll: () => call({ method: 'DELETE', url: '/core/share', schema: anyAnswer }),
    /**
     * A share's snapshot, read without signing in: an id of another form is
     * not found without a request, 403 and 404 are not found, another failed
     * status throws "Share snapshot request failed with <status>".
     */
    snapshot: async (id: string): Promise<ShareSnapshotAnswer> => {
      if (!shareIdSchema.safeParse(id).success) return { found: false };
      const origin = trimTrailingSlashes(options.origin?.() ?? '');
      const send = options.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => globalThis.fetch(input, init));
      const response = await send(`${origin}/share-model/${encodeURIComponent(id)}`, { method: 'GET' });
      if (response.status === 403 || response.status === 404) return { found: false };
      if (!response.ok) throw new Error(`Share snapshot request failed with ${response.status}`);
      return { found: true, body: (await response.json()) as unknown };
    },
  };

  /** A geometry table read from an address or a picture; a failure carries the body's code as data. */
  const geometryImport = <T = unknown>(
    body: { source: 'url'; url: string } | { source: 'image'; mediaType: string; data: string },
    schema: z.ZodType<T> = anyAnswer as z.ZodType<T>,
  ) =>
    call({
      method: 'POST',
      url: '/import/geometry',
      data: body,
      timeout: GEOMETRY_IMPORT_TIMEOUT_MS,
      skipToastCodes: [...PAGE_HANDLED],
      errorData: (answer) => (isRecord(answer) && typeof answer.code === 'string' ? answer.code : null),
      schema,
    });

  const daq = {
    /** Where to upload a recording the engine could not read: {url, headers}. */
    failedFile: (report: { fileName: string; reason: string }) =>
      call({
        method: 'POST',
        url: '/core/daq/failed-files',
        data: { fileName: report.fileName.slice(0, 255), reason: report.reason.slice(0, 1000) },
        skipToastCodes: [400, 401, 403, 404, 422, 429, 500, 502, 503, 504],
        schema: failedFileAnswerSchema,
      }),
  };

  return { auth, user, team, utility, account, cadsync, maps, optimize, share, geometryImport, daq };
}
