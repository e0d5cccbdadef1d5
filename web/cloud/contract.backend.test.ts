// The cloud contract against a real kinetrix-backend, started by the suite,
// through the local adapter (HTTP and one WebSocket per page).
import { createLocalAdapter } from './adapters/local/localAdapter';
import { memorySessionStore } from './adapters/local/session';
import { nodeWebSocket, startBackend, type BackendProcess } from './testing/backendProcess';
import { describeCloudContract } from './testing/contract';

let backend: BackendProcess;

describeCloudContract('local adapter on kinetrix-backend', {
  start: async () => {
    backend = await startBackend();
  },
  stop: async () => backend?.stop(),
  reset: async () => void (await backend.control('POST', '/__test/reset')),
  page: () => createLocalAdapter({ origin: backend.url, webSocket: nodeWebSocket, sessions: memorySessionStore() }),
  seedUsers: async (users) => void (await backend.control('POST', '/__test/users', { users: users.map((u) => ({ ...u, claims: u.claims ?? {} })) })),
  seedDocuments: async (documents) => void (await backend.control('POST', '/__test/documents', { documents })),
  customToken: async (uid) => (await backend.control<{ token: string }>('POST', '/__test/custom-tokens', { uid })).token,
  listenerCount: async () => (await backend.control<{ listeners: number }>('GET', '/__test/listeners')).listeners,
});
