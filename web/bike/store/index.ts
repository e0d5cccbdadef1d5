export * from './display';
export * from './persistWriter';
export * from './edits';
export * from './types';
export * from './bikeData';
