// Start-up of the solver engine and the raw calls into it.
//
// The engine answers synchronously on the page's main thread. A trap of the
// WebAssembly instance (an abort or an out-of-bounds access) leaves that
// instance unusable, so a spare instance is kept ready: after a trap the
// spare takes over at once and a new spare is started in the background.
import { EngineNotReadyError, SolverUnavailableError } from './errors';
import { loadPivraxModule, type PivraxModule } from './module';

let startPromise: Promise<void> | null = null;
let ready = false;
let active: PivraxModule | null = null;
let spare: PivraxModule | null = null;
let spareLoading: Promise<void> | null = null;
let moduleBytes: Uint8Array | undefined;
const broken = new WeakSet<PivraxModule>();

function toBytes(bytes: ArrayBuffer | Uint8Array | undefined): Uint8Array | undefined {
  if (bytes === undefined) return undefined;
  return bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
}

async function loadInstance(): Promise<PivraxModule> {
  let instance: PivraxModule | undefined;
  const loaded = await loadPivraxModule({
    wasmBinary: moduleBytes,
    onAbort: () => {
      if (instance) broken.add(instance);
    },
  });
  instance = loaded;
  return loaded;
}

function prepareSpare(): Promise<void> {
  if (spare || spareLoading) return spareLoading ?? Promise.resolve();
  const loading = loadInstance()
    .then((m) => {
      if (active === null) active = m;
      else spare = m;
    })
    .catch((err: unknown) => {
      console.warn('[pivrax] a spare solver instance failed to start', err);
    })
    .finally(() => {
      if (spareLoading === loading) spareLoading = null;
      // A trap while the spare was loading may have taken the active one.
      if (ready && active !== null && spare === null && !spareLoading) void prepareSpare();
    });
  spareLoading = loading;
  return loading;
}

/**
 * Starts the engine once, from the module bytes carried inside the page's
 * script unless others are given. Every caller gets the same promise until it
 * settles; a failed start clears it so that a later call tries again.
 */
export function initEngine(bytes?: ArrayBuffer | Uint8Array): Promise<void> {
  if (startPromise) return startPromise;
  moduleBytes = toBytes(bytes);
  const start = (async () => {
    active = await loadInstance();
    ready = true;
    await prepareSpare();
  })();
  startPromise = start;
  start.catch(() => {
    if (startPromise === start) startPromise = null;
  });
  return start;
}

/** Settles once no spare instance is being started (for callers that must not race a restart). */
export function whenSpareSettled(): Promise<void> {
  return spareLoading ?? Promise.resolve();
}

export function isSolverReady(): boolean {
  return ready;
}

/** Whether an error thrown by an engine call is a trap of the WebAssembly instance. */
export function isEngineTrap(err: unknown): boolean {
  if (typeof WebAssembly !== 'undefined' && err instanceof WebAssembly.RuntimeError) return true;
  // A stack overflow inside the instance surfaces as a RangeError.
  if (err instanceof RangeError) return true;
  return err instanceof Error && err.message.startsWith('Aborted(');
}

function retire(instance: PivraxModule): void {
  broken.add(instance);
  if (active !== instance) return;
  active = spare;
  spare = null;
  void prepareSpare();
}

/**
 * Runs one call on the engine. Throws `EngineNotReadyError` before the start
 * has completed; after a trap the instance is replaced before the error is
 * passed on, so the next call runs on a fresh instance.
 */
export function callEngine<T>(call: (engine: PivraxModule) => T): T {
  if (!ready) throw new EngineNotReadyError();
  const instance = active;
  if (instance === null || broken.has(instance)) {
    if (instance !== null) retire(instance);
    throw new SolverUnavailableError('The solver engine is restarting after a failure.');
  }
  try {
    return call(instance);
  } catch (err) {
    if (isEngineTrap(err)) retire(instance);
    throw err;
  }
}

/** The engine's raw operations, as the facade calls them. */
export interface SolverBindings {
  solveBike(bikeJson: string): string;
  solveChip(bikeJson: string): string;
  computeGeometry(bikeJson: string): string;
  solveSweep(bikeJson: string, resolution: number): Float32Array;
  drivetrainPose(
    bikeJson: string,
    sagPointsJson: string,
    currentPointsJson: string,
    gear: number,
    chainLinks: number,
    bAngleDeg: number,
  ): string;
  drivetrainShockSag(): number;
}

export const engineBindings: SolverBindings & { pitchRadius(teeth: number): number } = {
  solveBike: (json) => callEngine((m) => m.solve_bike(json)),
  solveChip: (json) => callEngine((m) => m.solve_chip(json)),
  computeGeometry: (json) => callEngine((m) => m.compute_geometry(json)),
  solveSweep: (json, resolution) => callEngine((m) => m.solve_sweep(json, resolution)),
  drivetrainPose: (json, sag, current, gear, chainLinks, bAngleDeg) =>
    callEngine((m) => m.drivetrain_pose(json, sag, current, gear, chainLinks, bAngleDeg)),
  drivetrainShockSag: () => callEngine((m) => m.drivetrain_shock_sag()),
  pitchRadius: (teeth) => callEngine((m) => m.pitch_radius(teeth)),
};
