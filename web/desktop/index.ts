export * from './bridge';
export * from './api';
export * from './externalLink';
export * from './download';
