export * from './cassettes';
export * from './derailleurs';
export * from './parts';
