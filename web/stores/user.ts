// The page's user store: the account layer's store over the page's cloud
// services, connected to the open bikes, the shared-bike viewer and the
// optimisation page's study reader by the session start (`startSession`).
import { ref } from 'vue';
import { defineUserStore, type OpenBikesTarget, type UserStoreOptions, type UserStoreServices } from '@/cloud';
import type { DashboardDbName, ViewDataStore } from './viewData';

interface UserStoreLinks {
  services: Promise<UserStoreServices | null> | null;
  openBikes: (() => OpenBikesTarget) | null;
  /** The reader of optimisation studies, handed in by the optimisation page's owner. */
  studySchema: UserStoreOptions['optimizeStudySchema'] | null;
}

const links: UserStoreLinks = { services: null, openBikes: null, studySchema: null };
const viewerOpen = ref(false);

/** Set by the session start before the store is first used. */
export function linkUserStore(next: Partial<UserStoreLinks>): void {
  Object.assign(links, next);
}

/** Whether the shared-bike viewer is open, as the open-bike store reports it. */
export function setViewerOpen(open: boolean): void {
  viewerOpen.value = open;
}

export const useUserStore = defineUserStore({
  services: () => links.services,
  openBikes: () => links.openBikes?.() ?? null,
  isViewerOpen: () => viewerOpen.value,
  // Read when the store is first used, after the session start linked it.
  get optimizeStudySchema() {
    return links.studySchema ?? undefined;
  },
});

export type PageUserStore = ReturnType<typeof useUserStore>;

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
