// The entry script. In this order: stop on an engine below the floor (the
// page's inline check marked it), the stale-chunk handler, the file-drop
// guard, the breakpoints, console.proxy, the solver module, the application,
// the solver's start failure as a toast, and the mount.
import '@/ui/styles/theme.css';
import '@/ui/styles/app.css';
import { initEngine } from '@/bike/solver';
import {
  UNSUPPORTED_BROWSER_MESSAGE,
  installConsoleProxy,
  installFileDropGuard,
  reportSolverStartFailure,
  setBreakpoints,
} from './pageStart';
import { stalePolicy } from './staleChunk';

async function start(): Promise<void> {
  window.addEventListener('vite:preloadError', (event) => {
    stalePolicy.handlePreloadError((event as Event & { payload?: unknown }).payload);
  });
  installFileDropGuard(window);
  setBreakpoints(window);
  installConsoleProxy(console);

  // A solver that cannot start does not stop the page: the pages that do not solve keep working.
  let solverFailure: { error: unknown } | null = null;
  try {
    await initEngine();
  } catch (error) {
    solverFailure = { error };
  }

  const { createTarvoApp, markMounted } = await import('./app');
  const app = createTarvoApp();
  if (solverFailure) reportSolverStartFailure(solverFailure.error);
  app.mount('#app');
  markMounted();
}

if (document.documentElement.hasAttribute('data-unsupported')) throw new Error(UNSUPPORTED_BROWSER_MESSAGE);
void start();
