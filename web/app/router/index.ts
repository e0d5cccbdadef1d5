// The page's router: plain paths in browser-history mode, the guard that runs
// before every navigation, the hooks after it, and the return from "/login"
// once the user is signed in.
//
// Guard, in order (the first step that answers decides):
// 1. desktop account redirect: "/account" opens the web application's account
//    page in the system browser instead (the web build shows its own page);
// 2. wait up to 10 s for the first auth state;
// 3. signed out, on a route that needs sign-in: "/login" with `next`;
// 4. e-mail not verified: "/verify-required" with `next`, except the routes
//    such a user may open;
// 5. a `next` query: go there (an in-app path only) with the other keys;
// 6. "/" goes to "/main" signed in, else to "/login".
import { watch } from 'vue';
import {
  START_LOCATION,
  createRouter,
  type LocationQuery,
  type LocationQueryRaw,
  type RouteLocationNormalized,
  type RouteLocationRaw,
  type Router,
  type RouterHistory,
} from 'vue-router';
import type { ToasterApi } from '@/shared';
import type { StaleChunkPolicy } from '../staleChunk';
import { ROUTES, SESSION_ROUTE_PREFIXES, UNVERIFIED_ROUTES, createRouteTable, type RouteName } from './routes';
import { waitFor } from './waitFor';

export * from './routes';
export { waitFor, type WaitForOptions } from './waitFor';

export const AUTH_WAIT_TIMEOUT_MS = 10_000;
export const AUTH_WAIT_INTERVAL_MS = 10;
export const ACCOUNT_OPEN_FAILED_TOAST = 'Could not open your account in the browser.';
export const SHOW_SETTINGS_QUERY = 'show-settings';

/** What the router reads of the signed-in session. */
export interface RouterSession {
  authChecked(): boolean;
  claims(): { email_verified?: boolean } | null;
  isLoggedIn(): boolean;
}

export interface AppRouterOptions {
  history: RouterHistory;
  session: RouterSession;
  /** The web build shows its own account page; the desktop opens it in the browser. */
  isWebBuild: boolean;
  /** Opens the web application's account page in the system browser; false when the shell refuses. */
  openAccountPage(): Promise<boolean>;
  logger: Pick<ToasterApi, 'toast'>;
  /** Records a page view with the route's pattern. */
  pageView(pattern: string): void;
  /** Emits an app event (the settings query). */
  emit(event: string): void;
  stale: Pick<StaleChunkPolicy, 'handleRouterError'>;
}

/**
 * `next` as an in-app path: it starts with one "/" (never "//" or "/\", which
 * browsers read as another host). Anything else is refused.
 */
export function inAppPath(value: unknown): string | null {
  if (typeof value !== 'string' || !value.startsWith('/')) return null;
  if (value.startsWith('//') || value.startsWith('/\\')) return null;
  return value;
}

function withoutKey(query: LocationQuery, key: string): LocationQuery {
  const rest = { ...query };
  delete rest[key];
  return rest;
}

/** A location for an in-app path (which may carry its own query and hash) plus further query keys. */
function locationOf(path: string, query: LocationQuery): RouteLocationRaw {
  const url = new URL(path, 'http://in-app.invalid');
  const own: LocationQueryRaw = {};
  url.searchParams.forEach((value, key) => (own[key] = value));
  return { path: url.pathname, query: { ...own, ...query }, hash: url.hash };
}

/** The path pattern recorded for a page: parameters by name, never their values. */
export function routePattern(to: RouteLocationNormalized): string | null {
  const deepest = to.matched[to.matched.length - 1];
  if (!deepest?.path) return null;
  return deepest.path.replace(/\?(?=\/|$)/g, '');
}

export function createRouteGuard(options: AppRouterOptions) {
  const { session } = options;
  // The wait is for the first auth state: 10 s from the first navigation in
  // all, so a redirect after a time-out does not wait once more.
  let authDeadline: number | null = null;
  const waitForAuth = () => {
    authDeadline ??= Date.now() + AUTH_WAIT_TIMEOUT_MS;
    const timeout = Math.max(0, authDeadline - Date.now());
    return waitFor(() => session.authChecked(), { interval: AUTH_WAIT_INTERVAL_MS, timeout });
  };
  return async (to: RouteLocationNormalized, from: RouteLocationNormalized): Promise<RouteLocationRaw | boolean> => {
    if (!options.isWebBuild && to.name === 'account') {
      void options.openAccountPage().then(
        (opened) => opened || options.logger.toast(ACCOUNT_OPEN_FAILED_TOAST, 'error'),
        () => options.logger.toast(ACCOUNT_OPEN_FAILED_TOAST, 'error'),
      );
      return from === START_LOCATION ? ROUTES.MAIN : false;
    }

    await waitForAuth();
    const claims = session.claims();

    if (!claims) {
      if (to.matched.some((record) => record.meta.requireAuth)) {
        return { path: ROUTES.LOGIN, query: { next: to.path, ...withoutKey(to.query, 'next') } };
      }
    } else if (claims.email_verified !== true) {
      if (UNVERIFIED_ROUTES.includes(to.name as RouteName)) return true;
      return { path: ROUTES.VERIFY_REQUIRED, query: { ...withoutKey(to.query, 'next'), next: to.path } };
    } else if ('next' in to.query) {
      const others = withoutKey(to.query, 'next');
      const next = inAppPath(to.query.next);
      if (next !== null) return locationOf(next, others);
      return { path: to.path, query: others, hash: to.hash };
    }

    if (to.path === '' || to.path === ROUTES.LANDING) return claims ? ROUTES.MAIN : ROUTES.LOGIN;
    return true;
  };
}

let activeRouter: Router | null = null;

export function createAppRouter(options: AppRouterOptions): Router {
  const router = createRouter({ history: options.history, routes: createRouteTable() });
  router.beforeEach(createRouteGuard(options));

  let lastPath: string | null = null;
  router.afterEach((to, _from, failure) => {
    if (failure) return;
    const pattern = routePattern(to);
    if (pattern !== null && to.path !== lastPath) options.pageView(pattern);
    lastPath = to.path;
    if (to.query[SHOW_SETTINGS_QUERY] === 'true') {
      options.emit('toggle:settings');
      void router.replace({ path: to.path, query: withoutKey(to.query, SHOW_SETTINGS_QUERY), hash: to.hash });
    }
  });

  router.onError((error, to) => {
    if (!options.stale.handleRouterError(error, to)) console.error(error);
  });

  // The return from sign-in: once signed in on "/login", go on to `next` (or the editor).
  // A sign-in that completes while the first navigation is still under way
  // is looked at once that navigation has landed.
  watch(
    () => options.session.isLoggedIn(),
    async (signedIn) => {
      if (!signedIn) return;
      await router.isReady().catch(() => undefined);
      const current = router.currentRoute.value;
      if (!options.session.isLoggedIn() || current.name !== 'login') return;
      const others = withoutKey(current.query, 'next');
      const next = inAppPath(current.query.next);
      void router.replace(next ? locationOf(next, others) : { path: ROUTES.MAIN, query: others });
    },
  );

  activeRouter = router;
  return router;
}

/** Whether the current path starts with any of the prefixes. */
export function isRouteUnder(prefixes: readonly string[]): boolean {
  const path = activeRouter?.currentRoute.value.path ?? globalThis.location?.pathname ?? '';
  return prefixes.some((prefix) => path.startsWith(prefix));
}

/** Whether the current route is one on which a signed-in session works. */
export const isSessionRoute = (): boolean => isRouteUnder(SESSION_ROUTE_PREFIXES);
