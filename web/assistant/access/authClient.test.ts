// The authorisation client's result table, the approval page's flow (invalid
// requests make no call, answers of older presses are dropped, Approve twice
// sends one approval, only safe redirects are followed) and the switch-off
// that revokes every grant.
import { describe, expect, it, vi } from 'vitest';
import type { ApiResult } from '@/cloud/apiResult';
import {
  CUSTOM_TOKEN_FAILED,
  NO_CUSTOM_TOKEN_MESSAGE,
  SIGNED_OUT_MESSAGE,
  UNEXPECTED_MESSAGE,
  UNREACHABLE_MESSAGE,
  createAgentAuthClient,
} from './authClient';
import { createAuthAgentFlow, isAllowedRedirect } from './authAgentFlow';
import { switchAgentAccess } from './switchAccess';
import { DISCONNECT_FAILED } from './texts';

const json = (status: number, body: unknown) =>
  new Response(typeof body === 'string' ? body : JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });

function authClient(answer: () => Promise<Response>, o: { token?: string | null; custom?: ApiResult<{ customToken: string }> } = {}) {
  const fetch = vi.fn((_url: RequestInfo | URL, _init?: RequestInit) => answer());
  const emit = vi.fn();
  const client = createAgentAuthClient({
    origin: () => 'http://127.0.0.1:9',
    idToken: () => Promise.resolve(o.token === undefined ? 'id-tok' : o.token),
    customToken: () => Promise.resolve(o.custom ?? { error: false, status: 200, message: '', data: { customToken: 'ct-secret' } }),
    fetch: fetch as unknown as typeof globalThis.fetch,
    logger: { emit },
  });
  return { client, fetch, emit };
}

describe('authorisation client', () => {
  const request = { clientName: 'Claude', clientHost: '127.0.0.1:4000', known: false };
  it.each([
    ['success', () => Promise.resolve(json(200, request)), { error: false, status: 200, data: request, message: '' }],
    ['an error body', () => Promise.resolve(json(410, { code: 'expired', message: 'Gone.' })), { error: true, status: 410, data: { code: 'expired', message: 'Gone.' }, message: 'Gone.' }],
    ['an error of another form', () => Promise.resolve(json(502, '<html>')), { error: true, status: 502, data: null, message: UNEXPECTED_MESSAGE }],
    ['a success of another form', () => Promise.resolve(json(200, { clientName: '' })), { error: true, status: 200, data: null, message: UNEXPECTED_MESSAGE }],
    ['no answer', () => Promise.reject(new TypeError('network')), { error: true, status: 0, data: null, message: UNREACHABLE_MESSAGE }],
  ])('%s', async (_what, answer, expected) => {
    const { client, fetch } = authClient(answer);
    expect(await client.getAuthorization('r/1')).toEqual(expected);
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe('http://127.0.0.1:9/app/authorize/r%2F1');
    expect(init?.headers).toEqual({ Authorization: 'Bearer id-tok' });
    expect(init?.credentials).toBe('same-origin');
  });

  it('signed out: 401 without a request', async () => {
    const { client, fetch } = authClient(() => Promise.resolve(json(200, {})), { token: null });
    expect(await client.listGrants()).toEqual({
      error: true,
      status: 401,
      data: { code: 'unauthorized', message: SIGNED_OUT_MESSAGE },
      message: SIGNED_OUT_MESSAGE,
    });
    expect(fetch).not.toHaveBeenCalled();
  });

  it('approve posts the custom token with cookies; a failed mint is logged without the answer', async () => {
    const { client, fetch } = authClient(() => Promise.resolve(json(200, { redirectTo: 'http://127.0.0.1:4000/cb?code=c' })));
    await client.approveAuthorization('r1');
    const [url, init] = fetch.mock.calls[0]!;
    expect(url).toBe('http://127.0.0.1:9/app/authorize/r1/approve');
    expect(init).toMatchObject({ method: 'POST', credentials: 'include', body: JSON.stringify({ customToken: 'ct-secret' }) });

    const failed = authClient(() => Promise.resolve(json(200, {})), {
      custom: { error: true, status: 500, message: 'REST down', data: { customToken: 'leaked?' } },
    });
    expect(await failed.client.approveAuthorization('r1')).toEqual({ error: true, status: 0, data: null, message: NO_CUSTOM_TOKEN_MESSAGE });
    expect(failed.fetch).not.toHaveBeenCalled();
    expect(failed.emit).toHaveBeenCalledWith(CUSTOM_TOKEN_FAILED + 'REST down', 'error', { feature: 'Agent access' });
    expect(JSON.stringify(failed.emit.mock.calls)).not.toContain('leaked?');
  });
});

describe('approval page flow', () => {
  const ready = { error: false, status: 200, message: '', data: { clientName: 'Claude', clientHost: 'h', known: false } };
  function flow(o: { request?: string | null; framed?: boolean; configured?: boolean } = {}) {
    const auth = {
      getAuthorization: vi.fn(() => Promise.resolve(ready as ApiResult<typeof ready.data>)),
      approveAuthorization: vi.fn(() => Promise.resolve({ error: false, status: 200, message: '', data: { redirectTo: 'http://127.0.0.1:4000/cb?code=1' } })),
      denyAuthorization: vi.fn(() => Promise.resolve({ error: false, status: 200, message: '', data: { redirectTo: 'javascript:alert(1)' } })),
    };
    const navigate = vi.fn();
    const f = createAuthAgentFlow({
      request: o.request === undefined ? 'r1' : o.request,
      framed: o.framed ?? false,
      configured: o.configured ?? true,
      auth: auth as never,
      navigate,
    });
    return { f, auth, navigate };
  }

  it.each([
    ['no request', { request: null }],
    ['an empty request', { request: '' }],
    ['inside a frame', { framed: true }],
    ['access not configured', { configured: false }],
  ])('%s is invalid and calls nothing', async (_what, o) => {
    const { f, auth } = flow(o);
    await f.fetch();
    await f.approve();
    expect(f.state.phase).toBe('invalid');
    expect(auth.getAuthorization).not.toHaveBeenCalled();
    expect(auth.approveAuthorization).not.toHaveBeenCalled();
  });

  it('Approve pressed twice sends one approval and follows the redirect', async () => {
    const { f, auth, navigate } = flow();
    await f.fetch();
    expect(f.state.phase).toBe('ready');
    const first = f.approve();
    const second = f.approve();
    await Promise.all([first, second]);
    expect(auth.approveAuthorization).toHaveBeenCalledTimes(1);
    expect(navigate).toHaveBeenCalledWith('http://127.0.0.1:4000/cb?code=1');
  });

  it('an unsafe redirect is not followed', async () => {
    const { f, navigate } = flow();
    await f.fetch();
    await f.cancel();
    expect(navigate).not.toHaveBeenCalled();
    expect(f.state.phase).toBe('error');
    expect(['https://x.example/a', 'http://localhost:5/b', 'http://[::1]:5/'].every(isAllowedRedirect)).toBe(true);
    expect(['http://evil.example/', 'javascript:alert(1)', 'file:///etc', 'nonsense'].some(isAllowedRedirect)).toBe(false);
  });

  it('"expired" and other errors; an older fetch is dropped', async () => {
    const { f, auth } = flow();
    auth.getAuthorization.mockResolvedValueOnce({ error: true, status: 410, message: 'x', data: { code: 'expired', message: 'x' } } as never);
    await f.fetch();
    expect(f.state.phase).toBe('expired');
    auth.getAuthorization.mockResolvedValueOnce({ error: true, status: 429, message: 'Slow down.', data: { code: 'rate-limited', message: 'Slow down.' } } as never);
    await f.fetch();
    expect(f.state).toMatchObject({ phase: 'error', message: 'Slow down.' });
    let late: (v: unknown) => void = () => {};
    auth.getAuthorization.mockReturnValueOnce(new Promise((r) => (late = r)) as never);
    const older = f.fetch();
    await f.fetch();
    late({ error: true, status: 410, message: '', data: { code: 'expired', message: '' } });
    await older;
    expect(f.state.phase).toBe('ready');
  });
});

describe('switching access off', () => {
  const grants = { error: false, status: 200, message: '', data: { grants: ['g1', 'g2', 'g3'].map((id) => ({ id, clientName: id, createdAt: 1 })) } };
  it('revokes every grant; a failed revoke gives its sentence; switching on revokes nothing', async () => {
    const toggle = vi.fn();
    const revokeGrant = vi.fn((id: string) =>
      Promise.resolve(id === 'g2' ? { error: true, status: 0, data: null, message: UNREACHABLE_MESSAGE } : { error: false, status: 200, data: {}, message: '' }),
    );
    const auth = { listGrants: vi.fn(() => Promise.resolve(grants)), revokeGrant };
    expect(await switchAgentAccess({ wasOn: true, toggle, auth: auth as never })).toBe(DISCONNECT_FAILED + UNREACHABLE_MESSAGE);
    expect(revokeGrant.mock.calls.map((c) => c[0])).toEqual(['g1', 'g2', 'g3']);
    expect(toggle).toHaveBeenCalledTimes(1);

    revokeGrant.mockClear();
    expect(await switchAgentAccess({ wasOn: false, toggle, auth: auth as never })).toBeNull();
    expect(revokeGrant).not.toHaveBeenCalled();
  });
});
