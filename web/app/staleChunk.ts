// What to do when a module of the page fails to load later on. A web page that
// stays open across a new deployment asks for chunks that are gone; reloading
// gets the new build. The desktop page travels inside the application, where
// a chunk can never be superseded, so there such an error is only written to
// the console.
//
// A reload happens only for the loader's own messages, and only once the page
// is at least 30,000 ms old, so that a page whose chunks are broken from the
// start cannot reload itself in a loop.
import { IS_WEB_BUILD } from '@/ui/build';

export const STALE_PAGE_MIN_AGE_MS = 30_000;

const STALE_CHUNK_MESSAGES = [
  /dynamically imported module/i,
  /Importing a module script failed/i,
  /Unable to preload CSS/i,
  // The web view's answer to a chunk served as an HTML page.
  /is not a valid JavaScript MIME type/i,
];

export interface StaleChunkPolicyOptions {
  /** Whether a newer build can replace this page's chunks (the web build). */
  canBeSuperseded: boolean;
  /** Milliseconds since the page started. */
  pageAge: () => number;
  /** A full page load of the address. */
  navigate: (url: string) => void;
}

export interface StaleChunkPolicy {
  /** The module loader's preload-error event; true when a reload was taken on. */
  handlePreloadError(error: unknown): boolean;
  /** The router's error hook; true when the error was taken over. */
  handleRouterError(error: unknown, target: { fullPath: string } | null | undefined): boolean;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

export function isStaleChunkError(error: unknown): boolean {
  const message = messageOf(error);
  return STALE_CHUNK_MESSAGES.some((pattern) => pattern.test(message));
}

export function createStaleChunkPolicy(options: StaleChunkPolicyOptions): StaleChunkPolicy {
  let target: string | null = null;

  function reloadTo(error: unknown, url: string): boolean {
    if (!options.canBeSuperseded || !isStaleChunkError(error) || options.pageAge() < STALE_PAGE_MIN_AGE_MS) return false;
    if (target === null) {
      setTimeout(() => {
        const url = target;
        target = null;
        if (url !== null) options.navigate(url);
      }, 0);
    }
    target = url;
    return true;
  }

  return {
    handlePreloadError(error) {
      const taken = reloadTo(error, globalThis.location?.href ?? '/');
      if (!taken) console.error(error);
      return taken;
    },
    handleRouterError(error, to) {
      return reloadTo(error, to?.fullPath ?? globalThis.location?.href ?? '/');
    },
  };
}

/** The page's policy: a reload only in the web build. */
export const stalePolicy: StaleChunkPolicy = createStaleChunkPolicy({
  canBeSuperseded: IS_WEB_BUILD,
  pageAge: () => globalThis.performance?.now() ?? 0,
  navigate: (url) => globalThis.location?.assign(url),
});
