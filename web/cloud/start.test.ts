// The adapter chosen at start, and the test builds' sign-in hook.
import { describe, expect, it, vi } from 'vitest';
import { MemoryCloud } from './adapters/memory';
import { CloudStartError } from './adapters/production';
import { EMBEDDED_SESSION_KEY, chooseCloudPort, installTestSignIn, startCloudOn } from './start';
import type { CloudPort } from './port/types';

function choice(askLocation: (() => Promise<unknown>) | null, createProduction?: () => Promise<CloudPort>) {
  const toast = vi.fn();
  const local = vi.fn((origin: string, _sessionKey?: string) => ({ kind: `local ${origin}` }) as unknown as CloudPort);
  const production = vi.fn(createProduction ?? (async () => ({ kind: 'production' }) as unknown as CloudPort));
  const port = chooseCloudPort({
    askLocation,
    pageOrigin: 'https://app.kinetrix.example.org',
    env: {},
    logger: { toast },
    createLocal: local,
    createProduction: production,
  });
  return { port, toast, local, production };
}

describe('choosing the adapter', () => {
  it.each([
    ['the web build: the page origin', null, 'local https://app.kinetrix.example.org'],
    ['the embedded back-end', async () => ({ kind: 'embedded', apiOrigin: 'http://127.0.0.1:4100', webOrigin: 'http://127.0.0.1:4100' }), 'local http://127.0.0.1:4100'],
    ['a team server', async () => ({ kind: 'team', apiOrigin: 'https://kx.team.example.org', webOrigin: 'https://kx.team.example.org' }), 'local https://kx.team.example.org'],
    ['the production cloud', async () => ({ kind: 'production', apiOrigin: '', webOrigin: 'https://app.example.org' }), 'production'],
  ])('%s', async (_, ask, kind) => {
    const { port, toast } = choice(ask);
    expect((await port).kind).toBe(kind);
    expect(toast).not.toHaveBeenCalled();
  });

  it("keeps the application's own back-end's session under one name, whatever its port; a team server's by its origin", async () => {
    const own = choice(async () => ({ kind: 'local', apiOrigin: 'http://127.0.0.1:4100', webOrigin: 'http://127.0.0.1:4100' }));
    await own.port;
    expect(own.local).toHaveBeenCalledExactlyOnceWith('http://127.0.0.1:4100', EMBEDDED_SESSION_KEY);
    const team = choice(async () => ({ kind: 'team', apiOrigin: 'https://kx.team.example.org', webOrigin: 'https://kx.team.example.org' }));
    await team.port;
    expect(team.local).toHaveBeenCalledExactlyOnceWith('https://kx.team.example.org');
  });

  it.each([
    ['a refusal of the shell', async () => Promise.reject(new Error('The back-end could not start: the data folder is locked.')), 'The back-end could not start: the data folder is locked.'],
    ['an unreadable answer', async () => ({ kind: 'embedded', apiOrigin: 'file:///x' }), 'The application could not tell where its back-end is. Please restart Kinetrix.'],
  ])('turns %s into a persistent error toast and no cloud', async (_, ask, sentence) => {
    const { port, toast } = choice(ask);
    const chosen = await port;
    expect(chosen.kind).toBe('unavailable');
    expect(toast).toHaveBeenCalledWith(sentence, 'error', { persists: true });
    await expect(chosen.documents.get('user-data/me')).rejects.toMatchObject({ code: 'unavailable', message: sentence });
    expect(chosen.auth.currentUser()).toBeNull();
  });

  it('shows the production start error naming the missing settings', async () => {
    const { port, toast } = choice(
      async () => ({ kind: 'production', apiOrigin: '', webOrigin: '' }),
      async () => Promise.reject(new CloudStartError('missing: VITE_CLOUD_API_KEY, VITE_CLOUD_APP_ID.')),
    );
    expect((await port).kind).toBe('unavailable');
    expect(toast).toHaveBeenCalledWith('missing: VITE_CLOUD_API_KEY, VITE_CLOUD_APP_ID.', 'error', { persists: true });
  });
});

describe('test builds', () => {
  it('sign a journey in through window.__kinetrix.signIn', async () => {
    const cloud = new MemoryCloud();
    cloud.seedUsers([{ uid: 'me', email: 'me@example.org' }]);
    const services = startCloudOn(cloud.connect());
    const target: Record<string, unknown> = { __kinetrix: { other: 1 } };
    installTestSignIn(services.auth, target);
    const hooks = target.__kinetrix as { other: number; signIn: (t: string) => Promise<{ error: boolean }> };
    expect(hooks.other).toBe(1);
    expect((await hooks.signIn(cloud.mintCustomToken('me'))).error).toBe(false);
    expect(services.auth.currentUser()?.uid).toBe('me');
    services.auth.stop();
  });
});
