// Saved-bike search.
export * from './bikeSearch';
