// Opening a saved bike chosen in the picker: a signed-in user only; a full
// store refuses before anything loads; the read is counted as a "load-bike"
// usage event, a failure reported and shown, a success opened as saved.
import type { BikeDefinition } from '@/bike/schema';
import type { ApiResult } from '@/cloud';
import { TOO_MANY_BIKES_MESSAGE } from '@/bike/store';

export const LOAD_FAILED_MESSAGE = 'Error retrieving the record. Please check your connection.';

export interface OpenSavedDeps<Listing, Claims> {
  claims: () => Claims | null;
  canPutBike: () => boolean;
  putBike: (bike: BikeDefinition) => string | undefined;
  loadBike: (listing: Listing, claims: Claims, library: number) => Promise<ApiResult<BikeDefinition>>;
  recordUsage: () => void;
  warn: (message: string) => void;
  fail: (message: string, error: unknown) => void;
}

export async function openSavedBike<Listing, Claims>(
  deps: OpenSavedDeps<Listing, Claims>,
  listing: Listing,
  library: number,
): Promise<string | undefined> {
  const claims = deps.claims();
  if (!claims) return undefined;
  if (!deps.canPutBike()) {
    deps.warn(TOO_MANY_BIKES_MESSAGE);
    return undefined;
  }
  deps.recordUsage();
  const answer = await deps.loadBike(listing, claims, library);
  if (answer.error || !answer.data) {
    deps.fail(LOAD_FAILED_MESSAGE, answer.originalError ?? answer.message);
    return undefined;
  }
  // The store may have filled while the bike was read.
  if (!deps.canPutBike()) {
    deps.warn(TOO_MANY_BIKES_MESSAGE);
    return undefined;
  }
  return deps.putBike(answer.data);
}
