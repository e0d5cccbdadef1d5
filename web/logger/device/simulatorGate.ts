// The simulated logger is a development aid: offered only by a development
// build served from this machine. A release build holds none of its code,
// since the import below sits behind the build's own development flag.
import { isLoopbackHost } from '@/shared';
import type { SimulatorLoader } from './transport';

function servedLocally(): boolean {
  return isLoopbackHost(globalThis.location?.hostname ?? '');
}

/** Loads the simulator where this build and page offer it, else null. */
export function simulatorLoader(): SimulatorLoader | null {
  if (import.meta.env.DEV && servedLocally()) {
    return () => import('../simulator').then((simulator) => simulator.createSimulator);
  }
  return null;
}

/** Whether the simulator window may be mounted on this page. */
export function isSimulatorOffered(): boolean {
  return import.meta.env.DEV && servedLocally();
}
