// The port when no cloud could be chosen at start (the shell refused to say
// where the back-end is, or the production settings are incomplete): nobody
// is signed in, every call fails with "unavailable" and that sentence, and
// everything that works without the cloud (local files) goes on working.
import { CloudError } from '../port/errors';
import type { CloudPort } from '../port/types';

export function createUnavailableAdapter(sentence: string): CloudPort {
  const fail = (code = 'unavailable') => Promise.reject(new CloudError(code, sentence));
  const listen = (_target: unknown, _next: unknown, onError: (error: Error) => void) => {
    queueMicrotask(() => onError(new CloudError('unavailable', sentence)));
    return () => undefined;
  };
  return {
    kind: 'unavailable',
    auth: {
      currentUser: () => null,
      ready: () => Promise.resolve(),
      signInWithCustomToken: () => fail('auth/network-request-failed'),
      signInWithPassword: () => fail('auth/network-request-failed'),
      signUp: () => fail('auth/network-request-failed'),
      signOut: () => Promise.resolve(),
      getIdTokenResult: () => fail('auth/no-current-user'),
      reload: () => fail('auth/no-current-user'),
      onAuthStateChanged: (cb) => {
        queueMicrotask(() => cb(null));
        return () => undefined;
      },
      onIdTokenChanged: () => () => undefined,
    },
    documents: {
      get: () => fail(),
      query: () => fail(),
      listenDoc: (path, next, onError) => listen(path, next, onError),
      listenQuery: (query, next, onError) => listen(query, next, onError),
      commit: () => fail(),
    },
    blobs: { upload: () => fail() },
    close: () => undefined,
  };
}
