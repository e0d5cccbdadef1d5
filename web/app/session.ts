// The signed-in session of the page: the cloud services (started as this
// module loads), the open-bike store and the user store following the auth
// state in that order, the view state linked to the user, and the outside
// pieces that hang off the auth state. The optimisation page's preview and
// study reader are handed to the stores here.
import { markRaw, watch } from 'vue';
import type { Pinia } from 'pinia';
import { Toaster } from '@/shared';
import type { CloudServices } from '@/cloud';
import { startPageCloud } from './cloudStart';
import { linkOptimizePreview, useBikeDataStore } from '@/stores/bikeData';
import { linkUserStore, linkViewData, setViewerOpen, useUserStore, type PageUserStore } from '@/stores/user';
import { useViewDataStore } from '@/stores/viewData';
import { optimizePreview } from '@/workspace/optimize/preview';
import { studySchema } from '@/workspace/optimize/studies';

/** The page's cloud services; null when they could not start (then the page works signed out). */
export const pageCloud: Promise<CloudServices | null> = startPageCloud().catch((error: unknown) => {
  Toaster.emit(error, 'error', { feature: 'Cloud', code: 'cloud-start' });
  return null;
});

export interface Session {
  user: PageUserStore;
  services: Promise<CloudServices | null>;
}

/** Performance marks of the page's start (read by the start-up benchmark). */
export const START_MARKS = { authChecked: 'kinetrix:auth-checked', mounted: 'kinetrix:mounted' } as const;

function markOnce(name: string): void {
  if (globalThis.performance?.getEntriesByName?.(name).length === 0) performance.mark(name);
}

/**
 * Starts the session on the page's pinia: the open-bike store hears every
 * auth change before the user store, since it reads "user-id" before the user
 * store rewrites it.
 */
export function startSession(pinia: Pinia, cloud: Promise<CloudServices | null> = pageCloud): Session {
  linkOptimizePreview(optimizePreview);
  const bikes = useBikeDataStore(pinia);
  const services = cloud.then((s) => {
    s?.auth.onUserChange((user) => bikes.handleAuthState(user));
    return s;
  });
  bikes.$onAction(({ name, after }) => {
    if (name === 'enterViewer' || name === 'exitViewer') after(() => setViewerOpen(bikes.isViewerOpen()));
  });
  linkUserStore({
    services: services.then((s) => (s ? markRaw({ auth: s.auth, data: s.data }) : null)),
    openBikes: () => bikes,
    studySchema,
  });
  const user = useUserStore(pinia);
  linkViewData(useViewDataStore(pinia), user);
  const stopMark = watch(
    () => user.state.authChecked,
    (checked) => {
      if (!checked) return;
      markOnce(START_MARKS.authChecked);
      queueMicrotask(() => stopMark());
    },
    { immediate: true },
  );
  return { user, services };
}
