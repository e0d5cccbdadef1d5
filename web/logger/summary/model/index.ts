export * from './grid';
export * from './format';
export * from './sparkline';
