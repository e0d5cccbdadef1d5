// Who may read the map tiles and where: the access the REST service hands out
// (signed addresses of the basemap and terrain archives), held in memory and
// in browser storage, fetched again a day before it runs out. One request is
// in flight at a time; a tile server that refuses the held access gets one
// fresh request, never a loop of them.
import { z } from 'zod';
import { persistentStorage, type StorageAccess } from '@/shared';

export const MAP_ACCESS_STORAGE_KEY = 'tarvo.daq.map.access.v1';
/** An access is renewed once it would run out within this many seconds. */
export const ACCESS_RENEW_MARGIN_S = 86_400;

export type TileMode = 'embedded' | 'override' | 'signed';

const link = z.object({ url: z.string().min(1), expires: z.number().int() });
export const mapAccessSchema = z.object({ basemap: link, terrain: link.nullable() });
export type MapAccess = z.output<typeof mapAccessSchema>;

export class MapAccessError extends Error {
  constructor(
    readonly reason: 'signed-out' | 'unavailable',
    message: string,
  ) {
    super(message);
    this.name = 'MapAccessError';
  }
}

/** The earlier of the basemap's and the terrain's expiry, in seconds since the epoch. */
export function accessExpiry(access: MapAccess): number {
  return access.terrain ? Math.min(access.basemap.expires, access.terrain.expires) : access.basemap.expires;
}

/** A call's outcome as the REST client answers it. */
export type AccessAnswer = { ok: true; data: MapAccess } | { ok: false; status: number; message?: string };

export interface MapAccessDeps {
  mode: TileMode;
  /** The map access call (only made in signed mode with a signed-in user). */
  request: () => Promise<AccessAnswer>;
  isSignedIn: () => boolean;
  /** Seconds since the epoch. */
  nowS?: () => number;
  storage?: StorageAccess;
}

export interface MapAccessStore {
  get(): Promise<MapAccess>;
  refreshAfterRejection(rejected: MapAccess): Promise<MapAccess>;
}

export function createMapAccessStore(deps: MapAccessDeps): MapAccessStore {
  const nowS = deps.nowS ?? (() => Math.floor(Date.now() / 1000));
  const storage = deps.storage ?? persistentStorage;
  let held: MapAccess | null = null;
  let heldFromRefresh = false;
  let cacheRead = false;
  let inFlight: Promise<MapAccess> | null = null;

  const fresh = (a: MapAccess) => accessExpiry(a) - nowS() > ACCESS_RENEW_MARGIN_S;

  function readCache(): void {
    if (cacheRead) return;
    cacheRead = true;
    const text = storage.read(MAP_ACCESS_STORAGE_KEY);
    if (text === null) return;
    let parsed: MapAccess | null = null;
    try {
      const checked = mapAccessSchema.safeParse(JSON.parse(text));
      parsed = checked.success ? checked.data : null;
    } catch {
      parsed = null;
    }
    if (parsed && parsed.terrain && fresh(parsed)) held = parsed;
    else storage.remove(MAP_ACCESS_STORAGE_KEY);
  }

  function requestAccess(asRefresh: boolean): Promise<MapAccess> {
    if (inFlight) return inFlight;
    const run = async (): Promise<MapAccess> => {
      if (deps.mode !== 'signed') throw new MapAccessError('unavailable', `Map access is not requested here (${deps.mode})`);
      if (!deps.isSignedIn()) throw new MapAccessError('signed-out', 'Not signed in');
      let answer: AccessAnswer;
      try {
        answer = await deps.request();
      } catch (err) {
        answer = { ok: false, status: 0, message: err instanceof Error ? err.message : undefined };
      }
      if (!answer.ok) {
        if (answer.status === 401) throw new MapAccessError('signed-out', answer.message || 'Not signed in');
        throw new MapAccessError('unavailable', answer.message || `Map access refused (${answer.status})`);
      }
      held = answer.data;
      heldFromRefresh = asRefresh;
      storage.write(MAP_ACCESS_STORAGE_KEY, JSON.stringify(answer.data));
      return answer.data;
    };
    const p = run().finally(() => {
      if (inFlight === p) inFlight = null;
    });
    inFlight = p;
    return p;
  }

  function get(): Promise<MapAccess> {
    readCache();
    if (held && fresh(held)) return Promise.resolve(held);
    return requestAccess(false);
  }

  function refreshAfterRejection(rejected: MapAccess): Promise<MapAccess> {
    readCache();
    if (inFlight) return inFlight;
    if (rejected !== held || heldFromRefresh) return get();
    return requestAccess(true);
  }

  return { get, refreshAfterRejection };
}
