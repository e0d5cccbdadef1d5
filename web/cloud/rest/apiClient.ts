// `ApiClient`: the one HTTP client of the REST service. It adds the bearer
// ID token, raises at most one error toast per failed call (unless the call
// makes the status silent), sends users with an unverified address to the
// verification page, and reports every failed answer as "api-error" without
// the bearer or a one-time code the request carried.
import { Toaster, isRecord, trimTrailingSlashes, type ToasterApi } from '@/shared';
import type { ErrorReporter } from '../telemetry/errorReporter';

export type ResponseKind = 'json' | 'text' | 'arraybuffer' | 'blob';

export interface RequestOptions {
  method?: 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';
  /** A path under the REST origin ("/core/team"), or an absolute address. */
  url: string;
  /** JSON-able data, or FormData (sent as multipart, without the JSON content type). */
  data?: unknown;
  params?: Record<string, string | number | undefined>;
  headers?: Record<string, string>;
  /** Milliseconds; none by default. */
  timeout?: number;
  responseType?: ResponseKind;
  /** No bearer: the call brings its own credential, or none. */
  disableAuth?: boolean;
  /** Statuses that raise no toast; the caller handles them. */
  skipToastCodes?: readonly number[];
  /** Toast texts by status, in place of the client's own. */
  toastMessages?: Readonly<Record<number, string>>;
}

export interface ClientResponse<T = unknown> {
  status: number;
  data: T;
  headers: Headers;
}

export const STATUS_TOASTS: Readonly<Record<number, string>> = {
  401: 'Unauthorized request. Please ensure you are using a valid account.',
  422: 'Invalid request payload. ',
  500: 'Network error. Please check your connection and try again.',
};
export const OTHER_STATUS_TOAST = 'Invalid response. Please check your inputs and try again.';
export const MISSING_TOKEN = 'Missing Auth Token';
export const EMAIL_NOT_VERIFIED = 'email-not-verified';
export const VERIFY_PATH = '/verify-required';
/** Routes from which an unverified user is not sent to the verification page. */
export const NO_VERIFY_REDIRECT_ROUTES: readonly string[] = ['verify-required', 'login', 'share'];
export const MAX_REPORTED_BODY = 10_000;
export const API_FEATURE = 'api-service';

/** A failed call: the status (500 without an answer) and the answer's body, when there was one. */
export class ApiRequestError extends Error {
  override readonly name = 'ApiRequestError';
  constructor(
    message: string,
    readonly status: number,
    readonly body: unknown = null,
    readonly responded = false,
    options?: { cause?: unknown },
  ) {
    super(message, options);
  }
}

/** How the client reaches the router, set by the routes once they exist. */
export interface VerificationRedirect {
  /** The name of the route shown now ("login", "share", …). */
  currentRouteName(): string | null | undefined;
  push(path: string): void;
}

export interface ApiClientOptions {
  /** The REST origin, e.g. "http://127.0.0.1:41234". */
  origin: string | (() => string);
  /** The current ID token, or "" without one. */
  getAuthToken: () => Promise<string>;
  reporter?: () => Pick<ErrorReporter, 'captureEvent'> | null;
  logger?: Pick<ToasterApi, 'emit' | 'toast'>;
  fetch?: typeof globalThis.fetch;
}

const STRIPPED = 'stripped';

function buildUrl(origin: string, url: string, params?: RequestOptions['params']): URL {
  const out = /^https?:\/\//i.test(url) ? new URL(url) : new URL(url.startsWith('/') ? url : `/${url}`, `${trimTrailingSlashes(origin)}/`);
  for (const [key, value] of Object.entries(params ?? {})) {
    if (value !== undefined) out.searchParams.set(key, String(value));
  }
  return out;
}

function isJsonType(type: string | null): boolean {
  return !!type && /^application\/(?:[\w.+-]+\+)?json\b/i.test(type);
}

async function readBody(response: Response, kind: ResponseKind, failed: boolean): Promise<unknown> {
  if (response.status === 204) return null;
  const type = response.headers.get('content-type');
  // A failed binary call's answer is read as JSON when it says it is JSON.
  if ((kind === 'arraybuffer' || kind === 'blob') && !(failed && isJsonType(type))) {
    return kind === 'blob' ? response.blob() : response.arrayBuffer();
  }
  const text = await response.text();
  if (kind === 'text' && !failed) return text;
  if (text === '') return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

/** The request's body as a report shows it: {} when absent, its length when long, one-time codes stripped. */
export function reportedBody(data: unknown): unknown {
  if (data === undefined || data === null) return {};
  if (typeof FormData !== 'undefined' && data instanceof FormData) return { formData: Array.from(new Set(data.keys())) };
  let text: string;
  try {
    text = JSON.stringify(data) ?? '';
  } catch {
    return { unreadable: true };
  }
  if (text.length > MAX_REPORTED_BODY) return { omitted: true, length: text.length };
  const copy = JSON.parse(text) as unknown;
  if (isRecord(copy) && 'code' in copy) copy.code = STRIPPED;
  return copy;
}

/** Headers as a report shows them: JSON text without the bearer. */
export function reportedHeaders(headers: Record<string, string>): string {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(headers)) out[name] = name.toLowerCase() === 'authorization' ? STRIPPED : value;
  return JSON.stringify(out);
}

/** "/core/team-403": the request path (or "root") and the status. */
export function reportType(url: URL, status: number): string {
  const path = url.pathname === '/' || url.pathname === '' ? 'root' : url.pathname;
  return `${path}-${status}`;
}

export function createApiClient(options: ApiClientOptions) {
  const logger = options.logger ?? Toaster;
  const send = options.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => globalThis.fetch(input, init));
  const origin = typeof options.origin === 'function' ? options.origin : () => options.origin as string;
  let redirect: VerificationRedirect | null = null;

  function failure(
    request: RequestOptions,
    url: URL,
    headers: Record<string, string>,
    status: number,
    body: unknown,
    error: ApiRequestError,
  ): never {
    const code = isRecord(body) && typeof body.code === 'string' ? body.code : undefined;
    const bodyMessage = isRecord(body) && typeof body.message === 'string' && body.message ? body.message : undefined;
    if (code === EMAIL_NOT_VERIFIED) {
      const route = redirect?.currentRouteName();
      if (redirect && !NO_VERIFY_REDIRECT_ROUTES.includes(route ?? '')) redirect.push(VERIFY_PATH);
    } else if (!request.skipToastCodes?.includes(status)) {
      logger.toast(request.toastMessages?.[status] ?? STATUS_TOASTS[status] ?? bodyMessage ?? OTHER_STATUS_TOAST, 'error');
    }
    const method = request.method ?? 'GET';
    const shownHeaders = reportedHeaders(headers);
    try {
      options.reporter?.()?.captureEvent(
        'api-error',
        {
          error: { stack: error.stack ?? null, cause: error.cause ?? null, message: error.message, name: error.name },
          response: body,
          request: { status, url: url.href, headers: shownHeaders, method, body: reportedBody(request.data) },
        },
        'error',
        { url: url.href, method, headers: JSON.parse(shownHeaders) as Record<string, string> },
        reportType(url, status),
        { value: error.message },
      );
    } catch {
      // reports never disturb the call
    }
    logger.emit('API response error', 'error', {
      feature: API_FEATURE,
      code,
      skipReporting: true,
      additionalData: { status, url: url.pathname, method, response: body },
    });
    throw error;
  }

  async function request<T = unknown>(req: RequestOptions): Promise<ClientResponse<T>> {
    const headers: Record<string, string> = {};
    if (!(typeof FormData !== 'undefined' && req.data instanceof FormData)) headers['content-type'] = 'application/json';
    if (!req.disableAuth) {
      const token = await options.getAuthToken();
      if (!token) throw new ApiRequestError(MISSING_TOKEN, 500);
      headers.Authorization = `Bearer ${token}`;
    }
    for (const [name, value] of Object.entries(req.headers ?? {})) {
      for (const existing of Object.keys(headers)) if (existing.toLowerCase() === name.toLowerCase()) delete headers[existing];
      headers[name] = value;
    }

    let url: URL;
    let init: RequestInit;
    let timer: ReturnType<typeof setTimeout> | undefined;
    try {
      url = buildUrl(origin(), req.url, req.params);
      const body =
        req.data === undefined
          ? undefined
          : typeof FormData !== 'undefined' && req.data instanceof FormData
            ? req.data
            : JSON.stringify(req.data);
      const controller = new AbortController();
      if (req.timeout && req.timeout > 0) timer = setTimeout(() => controller.abort(new Error(`Timed out after ${req.timeout} ms`)), req.timeout);
      init = { method: req.method ?? 'GET', headers, body, signal: controller.signal };
    } catch (error) {
      logger.toast(OTHER_STATUS_TOAST, 'error');
      logger.emit('API request error', 'error', { feature: API_FEATURE, code: 'request-error', additionalData: { error } });
      throw new ApiRequestError(error instanceof Error ? error.message : 'API request error', 500, null, false, { cause: error });
    }

    let response: Response;
    try {
      response = await send(url, init);
    } catch (error) {
      if (timer) clearTimeout(timer);
      const message = error instanceof Error && error.message ? error.message : 'Network Error';
      return failure(req, url, headers, 500, null, new ApiRequestError(message, 500, null, false, { cause: error }));
    }
    try {
      if (response.ok) {
        let data: T;
        try {
          data = (await readBody(response, req.responseType ?? 'json', false)) as T;
        } catch (error) {
          const message = error instanceof Error && error.message ? error.message : 'The answer was cut off';
          return failure(req, url, headers, 500, null, new ApiRequestError(message, 500, null, false, { cause: error }));
        }
        return { status: response.status, data, headers: response.headers };
      }
      let body: unknown = null;
      try {
        body = await readBody(response, req.responseType ?? 'json', true);
      } catch {
        body = null;
      }
      const error = new ApiRequestError(`Request failed with status code ${response.status}`, response.status, body, true);
      return failure(req, url, headers, response.status, body, error);
    } finally {
      if (timer) clearTimeout(timer);
    }
  }

  return {
    request,
    /** Connects the router for the verification redirect (null disconnects it). */
    setVerificationRedirect(next: VerificationRedirect | null): void {
      redirect = next;
    },
  };
}

export type ApiClient = ReturnType<typeof createApiClient>;
