// The page's one map access store: the tile mode from where the page runs
// and the build's settings, the REST call and the signed-in user.
import { apiService } from '@/cloud';
import { useUserStore } from '@/stores/user';
import { createMapAccessStore, mapAccessSchema, type MapAccess, type MapAccessStore, type TileMode } from './access';

/** Fixed tile addresses a build may name in place of signed ones. */
const OVERRIDE_BASEMAP = (import.meta.env?.VITE_MAP_TILES_URL as string | undefined) ?? '';
const OVERRIDE_TERRAIN = (import.meta.env?.VITE_MAP_TERRAIN_URL as string | undefined) ?? '';
const NEVER_S = 32_503_680_000; // year 3000

function inFrame(): boolean {
  try {
    return window.self !== window.top;
  } catch {
    return true;
  }
}

export function tileMode(): TileMode {
  if (inFrame()) return 'embedded';
  return OVERRIDE_BASEMAP ? 'override' : 'signed';
}

let store: MapAccessStore | null = null;

export function pageAccessStore(): MapAccessStore {
  if (store) return store;
  const mode = tileMode();
  if (mode === 'override') {
    const fixed: MapAccess = {
      basemap: { url: OVERRIDE_BASEMAP, expires: NEVER_S },
      terrain: OVERRIDE_TERRAIN ? { url: OVERRIDE_TERRAIN, expires: NEVER_S } : null,
    };
    store = { get: async () => fixed, refreshAfterRejection: async () => fixed };
    return store;
  }
  const user = useUserStore();
  store = createMapAccessStore({
    mode,
    isSignedIn: () => !!user.authUser,
    request: async () => {
      const r = await apiService.maps.getAccess(mapAccessSchema);
      return r.error || !r.data
        ? { ok: false, status: typeof r.status === 'number' ? r.status : 500, message: r.message }
        : { ok: true, data: r.data };
    },
  });
  return store;
}
