// A session store that cannot work behaves as an empty one: signing in
// again, never a failed start.
import { describe, expect, it } from 'vitest';
import { indexedDbSessionStore } from './session';

const session = { origin: 'http://127.0.0.1:1', refreshToken: 'r', user: { uid: 'u', email: null, displayName: null, photoURL: null, emailVerified: false, createdAt: 1, lastSignInAt: null } };

describe('IndexedDB session store', () => {
  it.each([
    ['without IndexedDB', undefined],
    ['when IndexedDB refuses to open', { open: () => { throw new Error('blocked'); } } as unknown as IDBFactory],
  ])('keeps nothing %s, and never fails', async (_, factory) => {
    const store = indexedDbSessionStore(factory ?? (null as unknown as IDBFactory));
    await expect(store.save(session)).resolves.toBeUndefined();
    await expect(store.load()).resolves.toBeNull();
    await expect(store.clear()).resolves.toBeUndefined();
  });
});
