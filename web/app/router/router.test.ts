// The router on a memory history with a session of plain refs: the guard's
// steps as a table, the wait for the first auth state, the return from
// sign-in, page views, the settings query and `waitFor`.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { createMemoryHistory, type Router } from 'vue-router';
import { ACCOUNT_OPEN_FAILED_TOAST, createAppRouter, inAppPath, waitFor, type AppRouterOptions } from './';

// The guards are under test, not the pages: each page is a stub, so a first
// navigation does not wait for a whole page's modules to load.
vi.mock('@/account/Login.vue', () => ({ default: { render: () => null } }));
vi.mock('@/account/FilePage.vue', () => ({ default: { render: () => null } }));
vi.mock('@/logger/page/DaqPage.vue', () => ({ default: { render: () => null } }));
vi.mock('@/account/AccountPage.vue', () => ({ default: { render: () => null } }));
vi.mock('@/account/TeamPage.vue', () => ({ default: { render: () => null } }));
vi.mock('@/workspace/spring/CreateSpring.vue', () => ({ default: { render: () => null } }));
vi.mock('@/workspace/editor/EditorPage.vue', () => ({ default: { render: () => null } }));
vi.mock('@/account/AuthDesktop.vue', () => ({ default: { render: () => null } }));
vi.mock('@/account/VerifyRequired.vue', () => ({ default: { render: () => null } }));
vi.mock('@/assistant/access/AuthAgent.vue', () => ({ default: { render: () => null } }));
vi.mock('@/workspace/access/SharePreviewPage.vue', () => ({ default: { render: () => null } }));

type Claims = { email_verified?: boolean } | null;

function setup(start: { claims?: Claims; authChecked?: boolean; loggedIn?: boolean; web?: boolean; accountOpens?: boolean } = {}) {
  const session = reactive({
    authChecked: start.authChecked ?? true,
    claims: (start.claims ?? null) as Claims,
    loggedIn: start.loggedIn ?? false,
  });
  const calls = { pageViews: [] as string[], events: [] as string[], toasts: [] as string[], accountOpened: 0 };
  const options: AppRouterOptions = {
    history: createMemoryHistory(),
    session: { authChecked: () => session.authChecked, claims: () => session.claims, isLoggedIn: () => session.loggedIn },
    isWebBuild: start.web ?? false,
    openAccountPage: async () => {
      calls.accountOpened++;
      return start.accountOpens ?? true;
    },
    logger: { toast: (message: string) => (calls.toasts.push(message), 'id') },
    pageView: (pattern) => calls.pageViews.push(pattern),
    emit: (event) => calls.events.push(event),
    stale: { handleRouterError: () => false },
  };
  const router = createAppRouter(options);
  return { router, session, calls };
}

const verified = { email_verified: true };
const unverified = { email_verified: false };

async function go(router: Router, address: string): Promise<string> {
  await router.push(address).catch(() => undefined);
  await vi.runAllTimersAsync();
  return router.currentRoute.value.fullPath;
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the guard', () => {
  it.each<[string, Claims, string, string]>([
    ['signed out, a page that needs sign-in', null, '/team?x=1', '/login?next=/team&x=1'],
    ['signed out, the share preview', null, '/share/abc?size=M', '/share/abc?size=M'],
    ['signed out, the root', null, '/', '/login'],
    ['signed out, an unknown path', null, '/foo?a=1', '/login'],
    ['signed in, the root', verified, '/', '/main'],
    ['signed in, an unknown path', verified, '/foo/bar', '/main'],
    ['signed in, "/login"', verified, '/login', '/login'],
    ['unverified, the editor', unverified, '/main?a=1', '/verify-required?a=1&next=/main'],
    ['unverified, a share address', unverified, '/share/abc', '/share/abc'],
    ['unverified, "/login"', unverified, '/login', '/login'],
    ['unverified, a `next` it may not follow yet', unverified, '/verify-required?next=/main', '/verify-required?next=/main'],
    ['signed in, `next` to a page with the other keys', verified, '/login?next=/team&x=1', '/team?x=1'],
    ['signed in, `next` with its own query', verified, '/verify-required?next=%2Fspring%3Fa%3D2&b=3', '/spring?a=2&b=3'],
    ['signed in, `next` to another host', verified, '/main?next=//evil.example/x&y=1', '/main?y=1'],
    ['signed in, `next` with a backslash host', verified, '/main?next=/%5Cevil.example', '/main'],
    ['signed in, `next` with a scheme', verified, '/team?next=https://evil.example', '/team'],
    ['signed in, an empty `next`', verified, '/team?next=&k=v', '/team?k=v'],
    ['signed in, two `next` keys', verified, '/team?next=/a&next=/b', '/team'],
    ['the settings address', verified, '/settings', '/main'],
    ['the preview address keeps its query', null, '/preview?bike=%7B%7D&size=M', '/share?bike={}&size=M'],
  ])('%s: %s → %s', async (_case, claims, address, expected) => {
    const { router } = setup({ claims, loggedIn: !!claims });
    expect(await go(router, address)).toBe(expected);
  });

  it('waits up to 10,000 ms for the first auth state, then decides with the claims there are', async () => {
    const { router } = setup({ authChecked: false });
    let landed = false;
    void router.push('/main').then(() => (landed = true));
    await vi.advanceTimersByTimeAsync(9_990);
    expect(landed).toBe(false);
    await vi.advanceTimersByTimeAsync(20);
    expect(landed).toBe(true);
    expect(router.currentRoute.value.fullPath).toBe('/login?next=/main');
    // Later navigations do not wait again for a first auth state that never came.
    void router.push('/share/x');
    await vi.advanceTimersByTimeAsync(1);
    expect(router.currentRoute.value.fullPath).toBe('/share/x');
  });

  it('goes on as soon as the first auth state is settled', async () => {
    const { router, session } = setup({ authChecked: false });
    void router.push('/');
    await vi.advanceTimersByTimeAsync(300);
    session.claims = verified;
    session.authChecked = true;
    await vi.advanceTimersByTimeAsync(10);
    expect(router.currentRoute.value.fullPath).toBe('/main');
  });

  it('opens the account page in the browser instead of showing it', async () => {
    const { router, calls } = setup({ claims: verified, loggedIn: true });
    // As the first address it lands on the editor.
    expect(await go(router, '/account')).toBe('/main');
    expect(await go(router, '/team')).toBe('/team');
    // From a page, the navigation is cancelled.
    expect(await go(router, '/account')).toBe('/team');
    expect(calls.accountOpened).toBe(2);
    expect(calls.toasts).toEqual([]);
  });

  it('says so when the shell refuses to open the account page', async () => {
    const { router, calls } = setup({ claims: verified, accountOpens: false });
    await go(router, '/team');
    expect(await go(router, '/account')).toBe('/team');
    expect(calls.toasts).toEqual([ACCOUNT_OPEN_FAILED_TOAST]);
  });

  it('shows the account page in the web build', async () => {
    const { router, calls } = setup({ claims: verified, web: true });
    expect(await go(router, '/account')).toBe('/account');
    expect(calls.accountOpened).toBe(0);
  });
});

describe('after navigation', () => {
  it('returns from "/login" to `next` once signed in, keeping the other keys', async () => {
    const { router, session } = setup();
    expect(await go(router, '/team?x=1')).toBe('/login?next=/team&x=1');
    session.claims = verified;
    session.loggedIn = true;
    await vi.runAllTimersAsync();
    expect(router.currentRoute.value.fullPath).toBe('/team?x=1');
  });

  it('returns from "/login" when the sign-in completes while the first navigation is still under way', async () => {
    const { router, session } = setup({ authChecked: false });
    void router.push('/login?k=v');
    await vi.advanceTimersByTimeAsync(50);
    session.claims = verified;
    session.loggedIn = true;
    await vi.advanceTimersByTimeAsync(50);
    session.authChecked = true;
    await vi.runAllTimersAsync();
    expect(router.currentRoute.value.fullPath).toBe('/main?k=v');
  });

  it('returns from a plain "/login" to the editor', async () => {
    const { router, session } = setup();
    await go(router, '/login?k=v');
    session.claims = verified;
    session.loggedIn = true;
    await vi.runAllTimersAsync();
    expect(router.currentRoute.value.fullPath).toBe('/main?k=v');
  });

  it('records a page view per new path, by pattern', async () => {
    const { router, calls } = setup({ claims: verified, loggedIn: true });
    await go(router, '/main?a=1');
    await go(router, '/main?b=2');
    await go(router, '/share/abc');
    await go(router, '/share/def');
    await go(router, '/share');
    await go(router, '/login');
    expect(calls.pageViews).toEqual(['/main', '/share/:id', '/share/:id', '/share/:id', '/login']);
  });

  it('turns the settings query into the settings event and drops it from the address', async () => {
    const { router, calls } = setup({ claims: verified, loggedIn: true });
    expect(await go(router, '/settings')).toBe('/main');
    expect(calls.events).toEqual(['toggle:settings']);
    expect(await go(router, '/spring?show-settings=true&k=1')).toBe('/spring?k=1');
    expect(calls.events).toHaveLength(2);
    expect(calls.pageViews).toEqual(['/main', '/spring']);
  });
});

describe('waitFor', () => {
  it('answers at once when the condition holds, and false after the time-out', async () => {
    expect(await waitFor(() => true)).toEqual({ success: true });
    let ready = false;
    const waiting = waitFor(() => ready, { timeout: 500, interval: 100 });
    await vi.advanceTimersByTimeAsync(200);
    ready = true;
    await vi.advanceTimersByTimeAsync(100);
    expect(await waiting).toEqual({ success: true });
    const never = waitFor(() => false, { timeout: 500 });
    await vi.advanceTimersByTimeAsync(500);
    expect(await never).toEqual({ success: false });
  });

  it('a condition that raises answers false at once and is written to the console', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const condition = vi.fn(() => {
      throw new Error('broken');
    });
    expect(await waitFor(condition, { timeout: 60_000 })).toEqual({ success: false });
    expect(condition).toHaveBeenCalledOnce();
    expect(error).toHaveBeenCalledWith('waitFor callback threw an error:', expect.any(Error));
    error.mockRestore();
  });
});

describe('inAppPath', () => {
  it.each([
    ['/team', '/team'],
    ['/a?b=c', '/a?b=c'],
    ['//host/x', null],
    ['/\\host', null],
    ['https://host/x', null],
    ['javascript:alert(1)', null],
    ['team', null],
    ['', null],
    [['/a'], null],
    [undefined, null],
  ])('%j → %j', (value, expected) => {
    expect(inAppPath(value)).toBe(expected);
  });
});
