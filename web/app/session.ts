// The signed-in session of the page: the cloud services (started as this
// module loads), the open-bike store and the user store following the auth
// state in that order, the view state linked to the user, and the outside
// pieces that hang off the auth state.
import { markRaw, watch } from 'vue';
import type { Pinia } from 'pinia';
import { Logger } from '@/shared';
import type { CloudServices } from '@/cloud';
import { startPageCloud } from './cloudStart';
import { useBikeDataStore } from '@/stores/bikeData';
import { linkUserStore, setViewerOpen, useUserStore, type PageUserStore } from '@/stores/user';
import { useViewDataStore, type DashboardDbName, type ViewDataStore } from '@/stores/viewData';

/** The page's cloud services; null when they could not start (then the page works signed out). */
export const pageCloud: Promise<CloudServices | null> = startPageCloud().catch((error: unknown) => {
  Logger.emit(error, 'error', { feature: 'Cloud', code: 'cloud-start' });
  return null;
});

const DASHBOARD_LIBRARIES: DashboardDbName[] = ['public', 'private', 'team'];

/** Connects the view state to the user's settings, claims, libraries and dashboards. */
export function linkViewData(view: ViewDataStore, user: PageUserStore): void {
  view.link({
    isSignedIn: () => user.isLoggedIn,
    userSettings: () => user.state.settings,
    setUseDarkMode: (value) => user.setSetting(value, 'useDarkMode'),
    claims: () => (user.state.claims ? { team: user.state.claims.team_id ?? null } : null),
    privateBikeCount: () => user.state.privateBikes.length,
    privateDashboardCount: () => user.state.privateDashboards.length,
    userDocument: () => user.state.userInfo,
    dashboards: (library) => user.getDashboardList(DASHBOARD_LIBRARIES.indexOf(library)),
  });
}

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
