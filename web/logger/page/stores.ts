// The page's binding of the data-logger stores to the signed-in user's store.
// Components of the workspace take the stores from here.
import { useUserStore } from '@/stores/user';
import { defineDaqStores } from '../session';
import { createTracedClient, exposeDaqForTests } from './testHooks';

// Test builds time the worker's messages for the benchmark.
const defined = defineDaqStores({
  user: () => useUserStore(),
  createClient: import.meta.env.KINETRIX_TEST_BUILD ? createTracedClient : undefined,
});

export const {
  useDaqSettingsStore,
  useTravelMapSource,
  useRecordingRuns,
  useDaqSession,
  useCompareSession,
  useDaqAxis,
  useRunComparison,
} = defined;

/** Every store of the page; the first call creates them (and, in test builds, their test hook). */
export function useDaqStores(): ReturnType<typeof defined.useDaqStores> {
  const stores = defined.useDaqStores();
  exposeDaqForTests(stores);
  return stores;
}
