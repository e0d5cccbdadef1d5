// A bike carried over from a shared-bike preview, read once by the editor and
// adopted into the open bikes.
export { CARRIED_BIKE_KEY, takeCarriedBike, type CarriedBike } from '@/bike/share';

export const CARRIED_REFUSED_MESSAGE = 'Too many bikes loaded to add the shared bike. Please close some and open its link again.';
