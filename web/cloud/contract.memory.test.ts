// The cloud contract against the memory adapter.
import { MemoryCloud } from './adapters/memory';
import { describeCloudContract } from './testing/contract';

const cloud = new MemoryCloud();

describeCloudContract('memory adapter', {
  start: async () => undefined,
  stop: async () => undefined,
  reset: async () => cloud.reset(),
  page: () => cloud.connect(),
  seedUsers: async (users) => void cloud.seedUsers(users),
  seedDocuments: async (documents) => cloud.seedDocuments(documents),
  customToken: async (uid) => cloud.mintCustomToken(uid),
  listenerCount: async () => cloud.listenerCount(),
});
