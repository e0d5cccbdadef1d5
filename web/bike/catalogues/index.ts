export * from './cassettes';
export * from './derailleurs';
export * from './derailleurGeometry';
export * from './droppers';
export * from './parts';
export * from './shockModels';
export * from './outlines';
export * from './shocks';
