// The tile archives read through the held map access: every read takes the
// address from the access it was given, and a read refused with code 400, 401
// or 403 asks the access store for a fresh access and tries once more with it.
import type { RangeResponse, Source } from 'pmtiles';
import type { MapAccess, MapAccessStore } from './access';

export const BASEMAP_SOURCE_KEY = 'tarvo-map-tiles';
export const TERRAIN_SOURCE_KEY = 'tarvo-map-terrain';
export const NO_TERRAIN_LINK = 'Map access has no terrain link';

/** Reads bytes of the archive at `url` (the archive reader's fetch source). */
export type RangeReader = (url: string, offset: number, length: number, signal?: AbortSignal, etag?: string) => Promise<RangeResponse>;

const REFUSED = /code: (400|401|403)\b/;

/** True when a read failure says the tile server refused the address. */
export function isRefusal(err: unknown): boolean {
  return REFUSED.test(err instanceof Error ? err.message : String(err));
}

export class AccessSource implements Source {
  constructor(
    private readonly key: typeof BASEMAP_SOURCE_KEY | typeof TERRAIN_SOURCE_KEY,
    private readonly store: MapAccessStore,
    private readonly read: RangeReader,
  ) {}

  getKey(): string {
    return this.key;
  }

  private url(access: MapAccess): string {
    if (this.key === BASEMAP_SOURCE_KEY) return access.basemap.url;
    if (!access.terrain) throw new Error(NO_TERRAIN_LINK);
    return access.terrain.url;
  }

  async getBytes(offset: number, length: number, signal?: AbortSignal, etag?: string): Promise<RangeResponse> {
    const access = await this.store.get();
    try {
      return await this.read(this.url(access), offset, length, signal, etag);
    } catch (err) {
      if (!isRefusal(err)) throw err;
      const next = await this.store.refreshAfterRejection(access);
      if (next === access) throw err;
      return this.read(this.url(next), offset, length, signal, etag);
    }
  }
}
