export * from './grid';
export * from './format';
export * from './sparkline';
export * from './analysis';
