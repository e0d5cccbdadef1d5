// The page's REST calls, usage events and error reports against a real
// kinetrix-backend, started by the suite: the forms the page sends are the
// forms the back-end takes, and its answers pass the calls' schemas.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createLocalAdapter } from '../adapters/local/localAdapter';
import { memorySessionStore } from '../adapters/local/session';
import { createAuthService, type AuthService } from '../authService';
import { startBackend, nodeWebSocket, type BackendProcess } from '../testing/backendProcess';
import { createErrorReporter } from '../telemetry/errorReporter';
import { createUsageAnalytics } from '../telemetry/usageAnalytics';
import { STATUS_TOASTS, createApiClient } from './apiClient';
import { createApiService } from './apiService';
import { forwardLogReport } from './restStart';

let backend: BackendProcess;

beforeAll(async () => {
  backend = await startBackend();
});
afterAll(async () => backend?.stop());

interface Page {
  auth: AuthService;
  api: ReturnType<typeof createApiService>;
  toast: ReturnType<typeof vi.fn>;
  push: ReturnType<typeof vi.fn>;
  statuses: Record<string, number[]>;
  reporter: ReturnType<typeof createErrorReporter>;
  analytics: ReturnType<typeof createUsageAnalytics>;
}

// A page signed in as the seeded account, its sends' statuses kept by path.
async function page(uid: string): Promise<Page> {
  const statuses: Record<string, number[]> = {};
  const fetch = async (input: RequestInfo | URL, init?: RequestInit) => {
    const response = await globalThis.fetch(input, init);
    const path = new URL(String(input)).pathname;
    (statuses[path] ??= []).push(response.status);
    return response;
  };
  const port = createLocalAdapter({ origin: backend.url, webSocket: nodeWebSocket, sessions: memorySessionStore() });
  const auth = createAuthService({ port, logger: { emit: vi.fn() } });
  const { token } = await backend.control<{ token: string }>('POST', '/__test/custom-tokens', { uid });
  expect((await auth.loginCustomToken(token)).error).toBe(false);
  const toast = vi.fn();
  const push = vi.fn();
  const reporter = createErrorReporter({ tunnelUrl: `${backend.url}/core/unblock`, fetch });
  const analytics = createUsageAnalytics({ url: `${backend.url}/core/info`, token: () => auth.getAuthToken(), fetch });
  const client = createApiClient({ origin: backend.url, getAuthToken: () => auth.getAuthToken(), reporter: () => reporter, logger: { toast, emit: vi.fn() }, fetch });
  client.setVerificationRedirect({ currentRouteName: () => 'main', push });
  return { auth, api: createApiService({ client: () => client, origin: () => backend.url, logger: { toast }, fetch }), toast, push, statuses, reporter, analytics };
}

describe('the page against kinetrix-backend', () => {
  beforeEach(async () => {
    await backend.control('POST', '/__test/reset');
    await backend.control('POST', '/__test/users', {
      users: [
        { uid: 'ann', email: 'ann@example.org', emailVerified: true },
        { uid: 'una', email: 'una@example.org', emailVerified: false },
      ],
    });
  });

  it('signs a desktop in with a one-time code, once', async () => {
    const browser = await page('ann');
    const code = await browser.api.auth.desktopToken();
    expect(code.error).toBe(false);
    const desktop = await page('una');
    const exchanged = await desktop.api.auth.desktopExchange(code.data!.code);
    expect(exchanged).toMatchObject({ error: false, status: 200 });
    expect((await desktop.auth.loginCustomToken(exchanged.data!.token)).data).toMatchObject({ uid: 'ann' });
    const again = await desktop.api.auth.desktopExchange(code.data!.code);
    expect(again).toMatchObject({ error: true, status: 401 });
    expect(desktop.toast).toHaveBeenCalledWith(STATUS_TOASTS[401], 'error');
  });

  it('shares, pages, reads without signing in and revokes', async () => {
    const { api } = await page('ann');
    const created = await api.share.create({ bike: { brand: 'Yeti', modelYear: '2023', modelName: 'SB140' }, spring: null, springSettings: {} });
    expect(created.error).toBe(false);
    const id = created.data!.id;
    expect(await api.share.list()).toMatchObject({ error: false, data: { shares: [{ id, title: '2023 Yeti SB140' }], nextCursor: null } });
    expect(await api.share.snapshot(id)).toMatchObject({ found: true, body: { bike: { modelName: 'SB140' } } });
    expect((await api.share.revoke(id)).error).toBe(false);
    expect(await api.share.snapshot(id)).toEqual({ found: false });
  });

  it('exports a ZIP archive and imports it as multipart', async () => {
    const points = Object.fromEntries(Array.from({ length: 20 }, (_, i) => [String(i), [i, i]]));
    await backend.control('POST', '/__test/documents', {
      documents: [
        { path: 'user-data/ann/bike-info/b1', data: { id: 'b1', brand: 'Orbea', modelYear: '2022', modelName: 'Rallon', version: 'v1', database: 1 } },
        { path: 'user-data/ann/bike-data/b1', data: { solverInfo: { chipConfigs: '[]' }, geometry: {}, drivetrainInfo: {}, points, outline: {} } },
      ],
    });
    const { api } = await page('ann');
    const exported = await api.account.bulkExport();
    expect(exported.error).toBe(false);
    expect(new Uint8Array(exported.data!).subarray(0, 2)).toEqual(new Uint8Array([0x50, 0x4b]));
    expect(await api.account.bulkImport(new Blob([exported.data!]))).toMatchObject({ error: false, data: { imported: 0, skipped: 1, failed: 0 } });
    const refused = await api.account.bulkImport(new Blob(['not a zip']));
    expect(refused).toMatchObject({ error: true, status: 400, message: 'file: is not a ZIP archive' });
  });

  it('sends an unverified user to the verification page without a toast', async () => {
    const { api, toast, push } = await page('una');
    expect(await api.team.createTeam()).toMatchObject({ error: true, status: 403, data: { code: 'email-not-verified' } });
    expect(push).toHaveBeenCalledWith('/verify-required');
    expect(toast).not.toHaveBeenCalled();
  });

  it('has its usage events and error reports taken', async () => {
    const p = await page('ann');
    await p.analytics.pageview('/editor');
    await p.analytics.record({ name: 'run-optimize', props: { outcome: 'error' } });
    forwardLogReport(p.reporter, {
      transaction: 'log-error',
      extra: { user: 'ann', domain: 'web', level: 'error', message: 'boom', timestamp: 1, payload: { code: 'N/A', feature: 'General' } },
      level: 'error',
      errorType: 'General',
      value: 'boom',
      fingerprint: ['log-error', 'General', 'boom'],
      attachments: [{ filename: 'note.txt', data: 'hello' }],
    });
    await p.api.share.revoke('A'.repeat(21)); // a 404, reported as "api-error"
    expect(p.statuses['/core/info']).toEqual([204, 204]);
    // the reports are sent without being awaited: wait for both answers
    await vi.waitFor(() => expect(p.statuses['/core/unblock']).toEqual([200, 200]), { timeout: 10_000 });
  });
});
