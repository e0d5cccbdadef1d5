// Accounts, documents and pictures: the page reaches the cloud only through
// `AuthService` and `CloudDataService`, on the adapter chosen at start.
export * from './apiResult';
export * from './authService';
export * from './cloudData';
export * from './saveRules';
export * from './start';
export * from './rest/apiClient';
export * from './rest/apiService';
export * from './rest/restStart';
export * from './telemetry/errorReporter';
export * from './telemetry/pageErrors';
export * from './telemetry/usageAnalytics';
export * from './documents/account';
export * from './documents/claims';
export * from '@/settings/daqSettings';
export * from './documents/dashboard';
export * from '@/settings/userSettings';
export { CloudError } from './port/errors';
export type { CloudPort, CloudUser, DocSnapshot, Unsubscribe } from './port/types';
export { deleteField, serverTimestamp, type Timestamp } from './port/values';
export { MAX_PICTURE_BYTES } from './adapters/pictures';
export * from './userStore';
export * from '@/settings/plotContext';
