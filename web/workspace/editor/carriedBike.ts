// A bike carried over from a shared-bike preview: kept under the per-page
// key "carried-bike" as {bike, spring?, springSettings?}, read once by the
// editor and adopted into the open bikes.
import { readBikeQuietly, type BikeDefinition } from '@/bike/schema';
import { isRecord, pageStorage, readStoredJson } from '@/shared';

export const CARRIED_BIKE_KEY = 'carried-bike';
export const CARRIED_REFUSED_MESSAGE = 'Too many bikes loaded to add the shared bike. Please close some and open its link again.';

export interface CarriedBike {
  bike: BikeDefinition;
  spring?: unknown;
  springSettings?: unknown;
}

/** Takes the carried bike out of page storage; null when there is none or it does not read as a bike. */
export function takeCarriedBike(storage = pageStorage): CarriedBike | null {
  if (storage.read(CARRIED_BIKE_KEY) === null) return null;
  const value = readStoredJson<unknown>(CARRIED_BIKE_KEY, null, storage);
  // Read once, whatever it held.
  storage.remove(CARRIED_BIKE_KEY);
  if (!isRecord(value)) return null;
  const bike = readBikeQuietly(value.bike);
  return bike ? { bike, spring: value.spring, springSettings: value.springSettings } : null;
}
