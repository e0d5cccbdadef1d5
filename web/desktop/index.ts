export * from './bridge';
export * from './api';
export * from '@/bike/files/desktopFiles';
export * from './externalLink';
