export * from './cassettes';
export * from './derailleurs';
export * from './droppers';
export * from './parts';
export * from './shockModels';
