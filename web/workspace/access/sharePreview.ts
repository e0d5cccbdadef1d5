// Loading the shared-bike preview: a share id in the address reads its
// snapshot without sign-in; without one a bike carried in the query is shown.
// Only the latest load counts, and nothing is opened unless the whole bike read.
import type { BikeDefinition } from '@/bike/schema/bike';
import {
  SHARE_FEATURE,
  bikeFromQuery,
  readShareSnapshot,
  selectionFromQuery,
  type QueryValue,
  type SnapshotSource,
} from '@/bike/share';
import { defaultSpringSettings, type SpringModel, type SpringSettings } from '@/bike/spring/springRecords';
import type { ToasterApi } from '@/shared';

export type PreviewState = 'loading' | 'ready' | 'not-found' | 'error';
export const SNAPSHOT_FAILED = 'Share snapshot failed to load';

export interface ShownBike {
  bike: BikeDefinition;
  spring: SpringModel | null;
  springSettings: SpringSettings;
}

export interface PreviewDeps {
  snapshot: SnapshotSource;
  /** Puts the bike into the emptied viewer store and selects the size and chip. */
  show: (shown: ShownBike, selection: { size?: number; chip?: number }) => void;
  logger: Pick<ToasterApi, 'emit'>;
}

export function createPreviewLoader(deps: PreviewDeps) {
  let latest = 0;
  /** The state the load ends in; null when a later load replaced it. */
  async function load(id: string | undefined, query: Record<string, QueryValue>): Promise<PreviewState | null> {
    const mine = ++latest;
    let shown: ShownBike | null = null;
    if (id) {
      try {
        const read = await readShareSnapshot(id, deps.snapshot);
        if (mine !== latest) return null;
        if (read.found) shown = { bike: read.snapshot.bike, spring: read.snapshot.spring, springSettings: read.snapshot.springSettings };
      } catch (err) {
        if (mine !== latest) return null;
        deps.logger.emit(SNAPSHOT_FAILED, 'error', { feature: SHARE_FEATURE, additionalData: { error: String(err) } });
        return 'error';
      }
    } else {
      const bike = bikeFromQuery(query);
      if (bike) shown = { bike, spring: null, springSettings: defaultSpringSettings() };
    }
    if (!shown) return 'not-found';
    deps.show(shown, selectionFromQuery(shown.bike, query));
    return 'ready';
  }
  return { load };
}
