// Starts the data-logger engine's worker as a module worker.
export function startEngineWorker(): Worker {
  return new Worker(new URL('./sondrel.worker.ts', import.meta.url), { type: 'module', name: 'sondrel' });
}
