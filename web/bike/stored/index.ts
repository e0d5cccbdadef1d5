export * from './storedBike';
