// The two failures every caller of the engine client tells apart: a request
// that a newer one replaced (never shown), and a worker that stopped.

/** A request replaced by a newer processing, or whose recording was dropped from the kept set. */
export class DaqSupersededError extends Error {
  override name = 'DaqSupersededError';
  constructor(readonly requestType: string) {
    super(`sondrel ${requestType} request was superseded`);
  }
}

/** The worker failed; every recording it held must be read again. */
export class DaqWorkerLostError extends Error {
  override name = 'DaqWorkerLostError';
  constructor(readonly reason: string) {
    super(`The DAQ worker stopped (${reason}). Reload the recording.`);
  }
}

export const WORKER_START_FAILED_REASON = 'it failed to start';
export const UNREADABLE_REPLY_REASON = 'a reply could not be read';

export const isSuperseded = (error: unknown): error is DaqSupersededError => error instanceof DaqSupersededError;
export const isWorkerLost = (error: unknown): error is DaqWorkerLostError => error instanceof DaqWorkerLostError;
