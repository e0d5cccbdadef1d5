// AuthService on the memory adapter: the error table, claims, tokens and the
// auth-state listener that keeps "active-user" and tells the REST side's hooks.
import { beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { MemoryCloud } from './adapters/memory';
import { cloudRefusal, cloudSuccess } from './apiResult';
import { AuthErrorTable, createAuthService } from './authService';
import type { ToasterApi, StorageAccess } from '@/shared';

function mapStorage(): StorageAccess & { map: Map<string, string> } {
  const map = new Map<string, string>();
  return { map, read: (k) => map.get(k) ?? null, write: (k, v) => (map.set(k, v), { ok: true }), remove: (k) => void map.delete(k) };
}

let cloud: MemoryCloud;
let emit: Mock<ToasterApi['emit']>;
beforeEach(() => {
  cloud = new MemoryCloud();
  cloud.seedUsers([{ uid: 'me', email: 'me@example.org', displayName: 'Me', claims: { team_id: 't1', team_perm: 1 } }]);
  emit = vi.fn<ToasterApi['emit']>();
});

function service(storage = mapStorage()) {
  const port = cloud.connect();
  return { port, storage, auth: createAuthService({ port, storage, logger: { emit } }) };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('errorFromStatus', () => {
  it.each([
    ['auth/invalid-credential', 'Invalid email or password.', 'none'],
    ['auth/wrong-password', 'Incorrect password.', 'password'],
    ['auth/email-already-in-use', 'Email already in use. Please login or contact support.', 'email'],
    ['auth/weak-password', 'Password must be longer than 7 characters. ', 'password'],
    ['auth/invalid-custom-token', 'Sign-in could not be completed because of a server configuration problem. Please contact support.', 'none'],
    ['auth/custom-token-mismatch', AuthErrorTable['auth/invalid-custom-token']!.message, 'none'],
    ['auth/something-new', 'Unknown error. Please try again or contact support', 'none'],
  ])('%s', (code, message, field) => {
    expect(service().auth.errorFromStatus(cloudRefusal('x', code))).toEqual({ message, field });
  });

  it('warns and answers an empty text for a result without its error flag', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(service().auth.errorFromStatus(cloudSuccess(null))).toEqual({ message: '', field: 'none' });
    expect(warn).toHaveBeenCalledOnce();
    warn.mockRestore();
  });

  it('holds the 23 codes of the table', () => {
    expect(Object.keys(AuthErrorTable)).toHaveLength(23);
  });
});

describe('signing in and out', () => {
  it('signs in with a custom token, keeps "active-user" and tells the hooks', async () => {
    const { auth, storage } = service();
    const reporter: unknown[] = [];
    const events: string[] = [];
    auth.setAuthHooks({ setReporterUser: (u) => reporter.push(u), recordUsageEvent: (e) => events.push(e) });
    await settle();
    const result = await auth.loginCustomToken(cloud.mintCustomToken('me'));
    expect(result).toMatchObject({ error: false, status: 'success', data: { uid: 'me', email: 'me@example.org' } });
    expect(storage.map.get('active-user')).toBe('me');
    expect(events).toEqual(['login-desktop']);
    expect(reporter.at(-1)).toEqual({ email: 'me@example.org', id: 'me' });
    expect(await auth.getAuthToken()).toMatch(/^memory-id\./);

    await auth.logout();
    expect(storage.map.has('active-user')).toBe(false);
    expect(reporter.at(-1)).toBeNull();
    expect(auth.currentUser()).toBeNull();
  });

  it('answers a bad custom token with its code as status', async () => {
    const { auth } = service();
    const result = await auth.loginCustomToken('forged');
    expect(result).toMatchObject({ error: true, status: 'auth/invalid-custom-token' });
    expect(auth.errorFromStatus(result).message).toBe(AuthErrorTable['auth/invalid-custom-token']!.message);
  });

  it('signs up and in with e-mail and password, with the service codes for refusals', async () => {
    const { auth } = service();
    expect((await auth.signupEmail('new@example.org', 'long enough', 'New')).data).toMatchObject({ email: 'new@example.org', displayName: 'New' });
    expect((await auth.signupEmail('new@example.org', 'long enough')).status).toBe('auth/email-already-in-use');
    expect((await auth.signupEmail('other@example.org', 'short')).status).toBe('auth/weak-password');
    await auth.logout();
    expect((await auth.loginEmail('new@example.org', 'wrong password')).status).toBe('auth/invalid-credential');
    expect((await auth.loginEmail('new@example.org', 'long enough')).error).toBe(false);
  });
});

describe('claims and tokens', () => {
  it('answers "No user object available" and an empty token without a user', async () => {
    const { auth } = service();
    expect(await auth.getClaims()).toMatchObject({ error: true, message: 'No user object available' });
    expect(await auth.getAuthToken()).toBe('');
    expect(emit).toHaveBeenCalledWith('No User', 'warn', expect.anything());
  });

  it('reads the claims, forced by default, so a server change shows at once', async () => {
    const { auth } = service();
    await auth.loginCustomToken(cloud.mintCustomToken('me'));
    expect((await auth.getClaims()).data).toMatchObject({ sub: 'me', team_id: 't1', team_perm: 1, app_admin: false });
    cloud.seedUsers([{ uid: 'me', email: 'me@example.org', claims: { app_admin: true } }]);
    expect((await auth.getClaims(false)).data?.app_admin).toBe(false);
    expect((await auth.getClaims()).data).toMatchObject({ app_admin: true, team_perm: 0 });
  });

  it('answers a token failure as an error result carrying the failure', async () => {
    const { auth } = service();
    await auth.loginCustomToken(cloud.mintCustomToken('me'));
    cloud.fail({ op: 'refresh', code: 'auth/network-request-failed', times: 1 });
    const result = await auth.getClaims();
    expect(result).toMatchObject({ error: true, status: 'auth/network-request-failed' });
    expect(result.data).toBeInstanceOf(Error);
  });

  it('calls back with every new ID token while signed in', async () => {
    const { auth } = service();
    const tokens: string[] = [];
    auth.onIdTokenChange((t) => tokens.push(t));
    await settle();
    await auth.loginCustomToken(cloud.mintCustomToken('me'));
    await auth.getClaims(true);
    await settle();
    expect(tokens).toHaveLength(2);
    expect(new Set(tokens).size).toBe(2);
  });
});
