// The local adapter's own duties against a real kinetrix-backend: the kept
// session, dropped connections, reconnecting listeners, expired tokens and
// picture addresses that outlive the back-end's port.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { CloudPort, DocSnapshot } from '../../port/types';
import { nodeWebSocket, startBackend, type BackendProcess } from '../../testing/backendProcess';
import { codeOf, eventually, pictureBytes } from '../../testing/contract';
import { backendPictureAddress } from '../pictures';
import { createLocalAdapter, decodeTokenClaims } from './localAdapter';
import { memorySessionStore, type SessionStore } from './session';

let backend: BackendProcess;
const pages: CloudPort[] = [];

function page(sessions: SessionStore = memorySessionStore(), at: { origin?: string; sessionKey?: string } = {}): CloudPort {
  const p = createLocalAdapter({ origin: at.origin ?? backend.url, sessionKey: at.sessionKey, webSocket: nodeWebSocket, sessions });
  pages.push(p);
  return p;
}

async function signIn(p: CloudPort): Promise<void> {
  const { token } = await backend.control<{ token: string }>('POST', '/__test/custom-tokens', { uid: 'me' });
  await p.auth.signInWithCustomToken(token);
}

beforeAll(async () => {
  backend = await startBackend();
}, 30_000);
afterAll(async () => {
  for (const p of pages) p.close();
  await backend?.stop();
});
beforeEach(async () => {
  for (const p of pages.splice(0)) p.close();
  await backend.control('POST', '/__test/reset');
  await backend.control('POST', '/__test/users', { users: [{ uid: 'me', email: 'me@example.org' }] });
});

describe('local adapter', () => {
  it('keeps the session, so a restarted page is still signed in', async () => {
    const sessions = memorySessionStore();
    await signIn(page(sessions));
    expect(sessions.value?.user.uid).toBe('me');
    const restarted = page(sessions);
    const seen: (string | null)[] = [];
    restarted.auth.onAuthStateChanged((u) => seen.push(u?.uid ?? null));
    await restarted.auth.ready();
    expect(restarted.auth.currentUser()?.uid).toBe('me');
    expect((await restarted.documents.get('user-data/me')).data).toMatchObject({ email: 'me@example.org' });
    await eventually(() => seen[0] === 'me', 'the restored auth state');
    await restarted.auth.signOut();
    expect(sessions.value).toBeNull();
  });

  it('a session kept under a name follows the back-end to another origin; one kept by origin does not', async () => {
    const elsewhere = backend.url.replace('127.0.0.1', 'localhost');
    const named = memorySessionStore();
    await signIn(page(named, { sessionKey: 'own-backend' }));
    const moved = page(named, { origin: elsewhere, sessionKey: 'own-backend' });
    await moved.auth.ready();
    expect(moved.auth.currentUser()?.uid).toBe('me');
    expect((await moved.documents.get('user-data/me')).exists).toBe(true);

    const byOrigin = memorySessionStore();
    await signIn(page(byOrigin));
    const other = page(byOrigin, { origin: elsewhere });
    await other.auth.ready();
    expect(other.auth.currentUser()).toBeNull();
  });

  it('answers "unavailable" for a dropped connection and works again afterwards', async () => {
    const p = page();
    await signIn(p);
    await backend.control('POST', '/__test/faults', { faults: [{ path: '/db/get', unavailable: true, times: 1 }] });
    expect(await codeOf(p.documents.get('user-data/me'))).toBe('unavailable');
    expect((await p.documents.get('user-data/me')).exists).toBe(true);
  });

  it('reconnects its socket and subscribes its listeners again after the back-end restarts', async () => {
    const p = page();
    await signIn(p);
    const seen: DocSnapshot[] = [];
    p.documents.listenDoc('user-data/me/bike-info/a', (d) => seen.push(d), () => undefined);
    await eventually(() => seen.length === 1, 'the first snapshot');
    await backend.restart();
    await backend.control('POST', '/__test/documents', { documents: [{ path: 'user-data/me/bike-info/a', data: { brand: 'after' } }] });
    await eventually(() => seen.at(-1)?.data?.brand === 'after', 'a snapshot after the restart');
  }, 20_000);

  it('carries on with a new ID token when the back-end finds the old one expired', async () => {
    const p = page();
    await signIn(p);
    const first = (await p.auth.getIdTokenResult()).token;
    const seen: DocSnapshot[] = [];
    p.documents.listenDoc('user-data/me/bike-info/a', (d) => seen.push(d), () => undefined);
    await eventually(() => seen.length === 1, 'the first snapshot');
    await backend.control('POST', '/__test/clock', { advanceMs: 2 * 60 * 60 * 1000 });
    await p.documents.commit([{ op: 'set', path: 'user-data/me/bike-info/a', data: { brand: 'late' } }]);
    await eventually(() => seen.at(-1)?.data?.brand === 'late', 'the listener after the refresh');
    const fresh = (await p.auth.getIdTokenResult()).token;
    expect(fresh).not.toBe(first);
    expect(decodeTokenClaims(fresh)).toMatchObject({ sub: 'me' });
  });

  it('a picture kept in a document loads after the back-end restarts on another port', async () => {
    const p = page();
    await signIn(p);
    const stored = await p.blobs.upload('userImages/me', pictureBytes(64), 'image/png');
    expect(stored).toMatch(/^\/storage\/o\/[A-Za-z0-9_-]+$/);
    const before = backend.url;
    const olderRun = before + stored; // what documents written by earlier builds hold
    await backend.restart({ anotherPort: true });
    expect(backend.url).not.toBe(before);
    const now = page();
    for (const kept of [stored, olderRun]) {
      const address = now.blobs.address!(kept);
      expect(address).toBe(backend.url + stored);
      const response = await fetch(address);
      expect(response.status).toBe(200);
      expect(response.headers.get('content-type')).toBe('image/png');
    }
  });
});

describe('picture addresses', () => {
  const name = '/storage/o/Ab_9-z';
  it.each([
    ['a picture path', name, 'http://127.0.0.1:5001', 'http://127.0.0.1:5001' + name],
    ['an address of an earlier run', 'http://127.0.0.1:41234' + name, 'http://127.0.0.1:5001', 'http://127.0.0.1:5001' + name],
    ['localhost of an earlier run', 'http://localhost:9' + name, 'http://[::1]:7', 'http://[::1]:7' + name],
    ['a loopback address under a team server', 'http://127.0.0.1:41234' + name, 'https://team.example.org', 'http://127.0.0.1:41234' + name],
    ['an outside picture', 'https://pictures.example.org' + name, 'http://127.0.0.1:5001', 'https://pictures.example.org' + name],
    ['a plain-http outside picture', 'http://pictures.example.org' + name, 'http://127.0.0.1:5001', 'http://pictures.example.org' + name],
    ['a host named like loopback', 'http://localhost.example.org:9' + name, 'http://127.0.0.1:5001', 'http://localhost.example.org:9' + name],
    ['another loopback machine name', 'http://127.0.0.2:9' + name, 'http://127.0.0.1:5001', 'http://127.0.0.2:9' + name],
    ['another loopback path', 'http://127.0.0.1:41234/other.png', 'http://127.0.0.1:5001', 'http://127.0.0.1:41234/other.png'],
    ['a path that is no picture', '/storage/o/../secret', 'http://127.0.0.1:5001', '/storage/o/../secret'],
    ['an earlier run on port 80, written out', 'http://127.0.0.1:80' + name, 'http://127.0.0.1:5001', 'http://127.0.0.1:5001' + name],
    ['a back-end on port 80, written out', 'http://localhost:9' + name, 'http://127.0.0.1:80', 'http://127.0.0.1:80' + name],
    ['a loopback address with user info', 'http://me@127.0.0.1:9' + name, 'http://127.0.0.1:5001', 'http://me@127.0.0.1:9' + name],
  ])('%s', (_, stored, origin, shown) => {
    expect(backendPictureAddress(origin, stored)).toBe(shown);
  });
});
