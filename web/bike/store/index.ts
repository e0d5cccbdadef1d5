export * from './display';
export * from './persistWriter';
export * from './edits';
export * from './agentRefusal';
export * from './agent';
export * from './types';
export * from './bikeData';
