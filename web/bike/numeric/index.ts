export * from './geometry';
export * from './numbers';
export * from './curves';
