export * from './bridge';
export * from './api';
export * from './files';
export * from './externalLink';
