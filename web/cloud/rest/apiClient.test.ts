// The REST client and the calls' results, on a scripted fetch.
import { describe, expect, it, vi } from 'vitest';
import {
  MISSING_TOKEN,
  OTHER_STATUS_TOAST,
  STATUS_TOASTS,
  createApiClient,
  type RequestOptions,
  type VerificationRedirect,
} from './apiClient';
import { MESSAGE_NOT_ACCEPTED, UNKNOWN_REST_ERROR, createApiService } from './apiService';

interface Answer {
  status: number;
  body?: unknown;
  type?: string;
}

function setUp(options: { token?: string; answers?: (Answer | Error)[]; route?: string } = {}) {
  const answers = [...(options.answers ?? [])];
  const requests: { url: string; init: RequestInit }[] = [];
  const fetch = vi.fn(async (url: RequestInfo | URL, init?: RequestInit) => {
    requests.push({ url: String(url), init: init ?? {} });
    const next = answers.shift() ?? { status: 200, body: {} };
    if (next instanceof Error) throw next;
    const text = next.body === undefined ? null : typeof next.body === 'string' ? next.body : JSON.stringify(next.body);
    return new Response(text, { status: next.status, headers: { 'content-type': next.type ?? 'application/json' } });
  });
  const toast = vi.fn();
  const emit = vi.fn();
  const captureEvent = vi.fn();
  const redirect: VerificationRedirect = { currentRouteName: () => options.route ?? 'main', push: vi.fn() };
  const client = createApiClient({
    origin: 'http://api.test',
    getAuthToken: async () => options.token ?? 'id-token',
    reporter: () => ({ captureEvent }),
    logger: { toast, emit },
    fetch,
  });
  client.setVerificationRedirect(redirect);
  const api = createApiService({ client: () => client, logger: { toast } });
  return { client, api, fetch, requests, toast, emit, captureEvent, redirect };
}

const headersOf = (init: RequestInit) => init.headers as Record<string, string>;

describe('failed answers: toast, result and silence', () => {
  it.each([
    ['404 with a message toasts the message', { status: 404, body: { code: 'no-team', message: 'You are not in a team.' } }, undefined, 404, 'You are not in a team.', 'You are not in a team.'],
    ['401 toasts the 401 text before the body message', { status: 401, body: { message: 'bad token' } }, undefined, 401, 'bad token', STATUS_TOASTS[401]],
    ['422 toasts its own text', { status: 422, body: {} }, undefined, 422, 'Request failed with status code 422', STATUS_TOASTS[422]],
    ['500 without a message', { status: 500 }, undefined, 500, UNKNOWN_REST_ERROR, STATUS_TOASTS[500]],
    ['another status without a message', { status: 409, body: {} }, undefined, 409, 'Request failed with status code 409', OTHER_STATUS_TOAST],
    ['no answer at all', new TypeError('fetch failed'), undefined, 500, UNKNOWN_REST_ERROR, STATUS_TOASTS[500]],
    ['the call\'s own text for the status', { status: 401, body: {} }, { toastMessages: { 401: 'Sign in again.' } }, 401, 'Request failed with status code 401', 'Sign in again.'],
    ['a silent status raises no toast, even with a text', { status: 401, body: {} }, { toastMessages: { 401: 'Sign in again.' }, skipToastCodes: [401] }, 401, 'Request failed with status code 401', null],
  ])('%s', async (_, answer, extra: Partial<RequestOptions> | undefined, status, message, toast) => {
    const { client, api, toast: shown } = setUp({ answers: [answer as Answer | Error] });
    const result = extra
      ? await client.request({ method: 'POST', url: '/core/team', ...extra }).then(
          () => null,
          (e: { status: number; message: string }) => ({ status: e.status, message: e.message }),
        )
      : await api.team.createTeam();
    expect(result).toMatchObject({ status, message });
    if (toast === null) expect(shown).not.toHaveBeenCalled();
    else expect(shown).toHaveBeenCalledExactlyOnceWith(toast, 'error');
  });

  it('a silent status of the call leaves the toast to the caller', async () => {
    const { api, toast } = setUp({ answers: [{ status: 429, body: { code: 'email-recently-sent', message: 'Wait.' } }] });
    const result = await api.user.sendVerificationEmail();
    expect(result).toMatchObject({ error: true, status: 429, message: 'Wait.', data: { code: 'email-recently-sent' } });
    expect(toast).not.toHaveBeenCalled();
  });

  it('a binary call reads a JSON failure as JSON', async () => {
    const { api, toast } = setUp({ answers: [{ status: 403, body: { code: 'email-not-verified-elsewhere', message: 'No.' } }] });
    expect(await api.account.bulkExport()).toMatchObject({ error: true, status: 403, message: 'No.' });
    expect(toast).toHaveBeenCalledWith('No.', 'error');
  });

  it('writes the console block with the body\'s code, unreported', async () => {
    const { api, emit } = setUp({ answers: [{ status: 404, body: { code: 'no-team', message: 'x' } }] });
    await api.team.deleteTeam();
    expect(emit).toHaveBeenCalledWith('API response error', 'error', expect.objectContaining({ code: 'no-team', feature: 'api-service', skipReporting: true }));
  });
});

describe('answers and credentials', () => {
  it('an answer that does not fit the call\'s schema is a 500 error', async () => {
    const { api } = setUp({ answers: [{ status: 200, body: { code: 5 } }] });
    const result = await api.auth.desktopToken();
    expect(result).toMatchObject({ error: true, status: 500 });
    expect(result.message).toMatch(/^code: /);
  });

  it('answers a fitting body with the HTTP status', async () => {
    const { api, requests } = setUp({ answers: [{ status: 200, body: { shares: [], nextCursor: null } }] });
    expect(await api.share.list()).toEqual({ error: false, status: 200, message: '', data: { shares: [], nextCursor: null } });
    expect(headersOf(requests[0]!.init)).toMatchObject({ 'content-type': 'application/json', Authorization: 'Bearer id-token' });
  });

  it('signed out, a call never reaches the network', async () => {
    const { api, fetch, toast } = setUp({ token: '' });
    const result = await api.team.createTeam();
    expect(fetch).not.toHaveBeenCalled();
    expect(toast).not.toHaveBeenCalled();
    expect(result).toMatchObject({ error: true, status: 500 });
    expect((result.originalError as Error).message).toBe(MISSING_TOKEN);
  });

  it('desktopExchange sends the code as its only credential, even while signed in', async () => {
    const { api, requests } = setUp({ token: 'id-token', answers: [{ status: 200, body: { token: 'custom' } }] });
    expect(await api.auth.desktopExchange('one-time')).toMatchObject({ error: false, data: { token: 'custom' } });
    const headers = headersOf(requests[0]!.init);
    expect(Object.entries(headers).filter(([k]) => k.toLowerCase() === 'authorization')).toEqual([['Authorization', 'Bearer one-time']]);
  });

  it('ids and paths of the wrong form are refused without a request', async () => {
    const { api, fetch } = setUp();
    expect(await api.share.revoke('abc')).toMatchObject({ error: true });
    expect(await api.share.list('12_x')).toMatchObject({ error: true });
    expect(await api.utility.messageResponse('../identity/sign-out')).toMatchObject({ error: true });
    expect(await api.share.snapshot('a-b-c')).toEqual({ found: false });
    expect(fetch).not.toHaveBeenCalled();
  });

  it.each([
    ['the accept route', 'team/member/accept', '/core/team/member/accept'],
    ['the decline route', 'team/member/decline', '/core/team/member/decline'],
    ['a parent step', '../identity/sign-out', null],
    ['a step inside a reply route', 'team/member/../../users', null],
    ['a leading slash', '/team/member/accept', null],
    ['a doubled slash', 'team//member/accept', null],
    ['a protocol-relative address', '//evil.example/team/member/accept', null],
    ['an address with a scheme', 'https://evil.example/core/team/member/accept', null],
    ['another call of the service', 'users', null],
    ['a reply route with a query', 'team/member/accept?x=1', null],
  ])('a message reply through %s: only the two reply routes are posted', async (_, path, posted) => {
    const { api, requests, toast } = setUp();
    const result = await api.utility.messageResponse(path, { teamId: 't1' });
    if (posted) {
      expect(result).toMatchObject({ error: false });
      expect(requests.map((r) => [r.url, r.init.method])).toEqual([[`http://api.test${posted}`, 'POST']]);
    } else {
      expect(result).toMatchObject({ error: true, message: MESSAGE_NOT_ACCEPTED });
      expect(requests).toEqual([]);
      expect(toast).not.toHaveBeenCalled();
    }
  });

  it('a bulk import goes as multipart, not JSON', async () => {
    const { api, requests } = setUp({ answers: [{ status: 200, body: { imported: 3, skipped: 0, failed: 1 } }] });
    expect(await api.account.bulkImport(new Blob(['zip']))).toMatchObject({ data: { imported: 3, skipped: 0, failed: 1 } });
    expect(requests[0]!.init.body).toBeInstanceOf(FormData);
    expect(Object.keys(headersOf(requests[0]!.init)).map((k) => k.toLowerCase())).not.toContain('content-type');
  });
});

describe('the verification redirect', () => {
  it.each([
    ['main', true],
    ['verify-required', false],
    ['login', false],
    ['share', false],
  ])('from %s: sent to /verify-required: %s, never a toast', async (route, sent) => {
    const { api, toast, redirect } = setUp({ route, answers: [{ status: 403, body: { code: 'email-not-verified', message: 'Verify first.' } }] });
    expect(await api.team.createTeam()).toMatchObject({ error: true, status: 403 });
    expect(toast).not.toHaveBeenCalled();
    if (sent) expect(redirect.push).toHaveBeenCalledExactlyOnceWith('/verify-required');
    else expect(redirect.push).not.toHaveBeenCalled();
  });
});

describe('"api-error" reports', () => {
  it('carry no bearer and no one-time code, and are typed by path and status', async () => {
    const { api, captureEvent } = setUp({ answers: [{ status: 400, body: { code: 'verification-code-invalid' } }] });
    await api.user.verifyEmail('123456');
    const [transaction, extra, level, request, type, options] = captureEvent.mock.calls[0]!;
    expect([transaction, level, type]).toEqual(['api-error', 'error', '/core/users/verify-email-400']);
    expect(extra.request.body).toEqual({ code: 'stripped' });
    expect(JSON.parse(extra.request.headers)).toMatchObject({ Authorization: 'stripped' });
    expect(request.headers).toMatchObject({ Authorization: 'stripped' });
    expect(extra.response).toEqual({ code: 'verification-code-invalid' });
    expect(options).toEqual({ value: 'Request failed with status code 400' });
    expect(JSON.stringify(captureEvent.mock.calls)).not.toMatch(/123456|id-token/);
  });

  it('the exchange\'s code in its header is stripped too', async () => {
    const { api, captureEvent } = setUp({ answers: [{ status: 401, body: { code: 'invalid-auth-token' } }] });
    await api.auth.desktopExchange('secret-code');
    expect(JSON.stringify(captureEvent.mock.calls)).not.toContain('secret-code');
  });

  it.each([
    ['an absent body as {}', undefined, {}, '/core/share-403'],
    ['a body over 10,000 characters by its length', 'x'.repeat(11_000), { omitted: true, length: 11_011 }, '/core/team-403'],
  ])('show %s', async (_, name, shown, reportType) => {
    const { api, captureEvent } = setUp({ answers: [{ status: 403, body: { code: 'nope' } }] });
    if (name === undefined) await api.share.deleteAll();
    else await api.team.updateTeamInfo({ name });
    const [, extra, , , type] = captureEvent.mock.calls[0]!;
    expect(type).toBe(reportType);
    expect(extra.request.body).toEqual(shown);
  });
});
