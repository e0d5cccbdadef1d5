export * from './bridge';
export * from './api';
