// The page's user store: the account layer's store over the page's cloud
// services, connected to the open bikes and the shared-bike viewer by the
// session start (`startSession`).
import { ref } from 'vue';
import { defineUserStore, type OpenBikesTarget, type UserStoreServices } from '@/cloud';
import { studySchema } from '@/workspace/optimize/studies';

interface UserStoreLinks {
  services: Promise<UserStoreServices | null> | null;
  openBikes: (() => OpenBikesTarget) | null;
}

const links: UserStoreLinks = { services: null, openBikes: null };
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
  optimizeStudySchema: studySchema,
});

export type PageUserStore = ReturnType<typeof useUserStore>;
