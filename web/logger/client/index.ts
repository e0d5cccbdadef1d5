// The page's client of the data-logger engine's worker.
export { DaqWorkerClient, REQUEST_CACHE_LIMIT, type DaqWorkerClientOptions, type EngineWorker, type KeepOptions, type RunHandle } from './daqWorkerClient';
export * from './errors';
export * from './types';
