// The authorisation client: the five calls of the assistant authorisation
// origin (a pending request, approve, deny, the grants, revoke), each with the
// user's ID token and answered as an `ApiResult`, never thrown.
import { z } from 'zod';
import { Toaster, isRecord, type ToasterApi } from '@/shared';
import type { ApiResult } from '@/cloud/apiResult';
import { AGENT_FEATURE } from '../dispatcher';

export const SIGNED_OUT_MESSAGE = 'You are signed out. Sign in to Kinetrix and try again.';
export const UNREACHABLE_MESSAGE = 'Could not reach agent access. Check your connection and try again.';
export const NO_CUSTOM_TOKEN_MESSAGE = 'Could not confirm your Kinetrix sign-in for this connection. Please try again.';
export const UNEXPECTED_MESSAGE = 'Agent access sent an unexpected response. Please try again.';
export const CUSTOM_TOKEN_FAILED = 'Agent custom token request failed: ';

export const agentErrorSchema = z.object({
  code: z.enum(['unauthorized', 'expired', 'rate-limited', 'unavailable']),
  message: z.string().max(2000),
});
export type AgentErrorBody = z.output<typeof agentErrorSchema>;

export const authorizationSchema = z.object({
  clientName: z.string().min(1).max(200),
  clientHost: z.string().min(1).max(2048),
  known: z.boolean(),
});
export type PendingAuthorization = z.output<typeof authorizationSchema>;
const redirectSchema = z.object({ redirectTo: z.string().min(1).max(8192) });
export const grantSchema = z.object({
  id: z.string().min(1).max(200),
  clientName: z.string().min(1).max(200),
  createdAt: z.number(),
});
export type AgentGrant = z.output<typeof grantSchema>;
const grantsSchema = z.object({ grants: z.array(grantSchema) });

export interface AgentAuthOptions {
  /** The authorisation origin; calling without one is a programming fault. */
  origin: () => string | null;
  idToken: () => Promise<string | null>;
  /** The REST call that mints the signed-in user's one-use custom token. */
  customToken: () => Promise<ApiResult<{ customToken: string }>>;
  fetch?: typeof globalThis.fetch;
  logger?: Pick<ToasterApi, 'emit'>;
}

type Result<T> = ApiResult<T>;

export function createAgentAuthClient(o: AgentAuthOptions) {
  const logger = o.logger ?? Toaster;
  const send = o.fetch ?? ((input: RequestInfo | URL, init?: RequestInit) => globalThis.fetch(input, init));

  async function call<T>(
    method: 'GET' | 'POST' | 'DELETE',
    segments: string[],
    schema: z.ZodType<T>,
    extra: { body?: unknown; cookies?: boolean } = {},
  ): Promise<Result<T>> {
    const origin = o.origin();
    if (!origin) throw new Error('Assistant access is not configured: no authorisation origin');
    const token = await o.idToken();
    if (!token) {
      return { error: true, status: 401, data: { code: 'unauthorized', message: SIGNED_OUT_MESSAGE } as T, message: SIGNED_OUT_MESSAGE };
    }
    const headers: Record<string, string> = { Authorization: `Bearer ${token}` };
    if (extra.body !== undefined) headers['Content-Type'] = 'application/json';
    let response: Response;
    try {
      response = await send(`${origin}/${segments.map(encodeURIComponent).join('/')}`, {
        method,
        headers,
        body: extra.body === undefined ? undefined : JSON.stringify(extra.body),
        credentials: extra.cookies ? 'include' : 'same-origin',
      });
    } catch {
      return { error: true, status: 0, data: null, message: UNREACHABLE_MESSAGE };
    }
    let body: unknown = null;
    try {
      body = await response.json();
    } catch {
      body = null;
    }
    if (!response.ok) {
      const read = agentErrorSchema.safeParse(body);
      return {
        error: true,
        status: response.status,
        data: read.success ? (read.data as T) : null,
        message: read.success && read.data.message ? read.data.message : UNEXPECTED_MESSAGE,
      };
    }
    const read = schema.safeParse(body);
    if (!read.success) return { error: true, status: response.status, data: null, message: UNEXPECTED_MESSAGE };
    return { error: false, status: response.status, data: read.data, message: '' };
  }

  return {
    getAuthorization: (request: string) => call('GET', ['app', 'authorize', request], authorizationSchema),
    async approveAuthorization(request: string): Promise<Result<{ redirectTo: string }>> {
      const minted = await o.customToken();
      const customToken = !minted.error && isRecord(minted.data) ? minted.data.customToken : undefined;
      if (typeof customToken !== 'string' || !customToken) {
        // The failure's message only: the answer's body stays out of the report.
        logger.emit(CUSTOM_TOKEN_FAILED + (minted.message || 'no custom token'), 'error', { feature: AGENT_FEATURE });
        return { error: true, status: 0, data: null, message: NO_CUSTOM_TOKEN_MESSAGE };
      }
      return call('POST', ['app', 'authorize', request, 'approve'], redirectSchema, { body: { customToken }, cookies: true });
    },
    denyAuthorization: (request: string) =>
      call('POST', ['app', 'authorize', request, 'deny'], redirectSchema, { cookies: true }),
    listGrants: () => call('GET', ['app', 'grants'], grantsSchema),
    revokeGrant: (id: string) => call('DELETE', ['app', 'grants', id], z.unknown()),
  };
}

export type AgentAuthClient = ReturnType<typeof createAgentAuthClient>;

/** The error answer's code, when the body had the error form. */
export function agentErrorCode(result: ApiResult<unknown>): AgentErrorBody['code'] | null {
  const read = agentErrorSchema.safeParse(result.data);
  return result.error && read.success ? read.data.code : null;
}
