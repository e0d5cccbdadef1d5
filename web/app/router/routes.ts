// The route table. Every page loads when its route is first entered; a page
// whose part has not landed yet shows the pending page.
import type { Component } from 'vue';
import type { RouteRecordRaw } from 'vue-router';

export const ROUTES = {
  MAIN: '/main',
  SPRING: '/spring',
  SHARE: '/share',
  ACCOUNT: '/account',
  LOGIN: '/login',
  LANDING: '/',
  FILES: '/files',
  TEAM: '/team',
  DAQ: '/daq',
  ONSHAPE: '/onshape',
  AUTH_DESKTOP: '/auth/desktop',
  VERIFY_REQUIRED: '/verify-required',
  AUTH_AGENT: '/auth/agent',
} as const;

export type RouteName =
  | 'landing'
  | 'login'
  | 'files'
  | 'daq'
  | 'account'
  | 'team'
  | 'spring'
  | 'main'
  | 'share'
  | 'onshape'
  | 'onshape-link'
  | 'auth-desktop'
  | 'verify-required'
  | 'auth-agent';

/** Routes that a user whose e-mail address is not verified may still open. */
export const UNVERIFIED_ROUTES: readonly RouteName[] = ['verify-required', 'login', 'share'];

/** Routes on which a signed-in session works (assistant access, the app menu's item). */
export const SESSION_ROUTE_PREFIXES = ['/main', '/daq', '/files', '/team', '/spring', '/account'] as const;

declare module 'vue-router' {
  interface RouteMeta {
    /** Only signed-in users may open the route. */
    requireAuth?: boolean;
  }
}

type PageLoader = () => Promise<Component | { default: Component }>;

const pending: PageLoader = () => import('../pages/PagePending.vue');

/** The page of each route, loaded on first entry. */
export const PAGES: Record<Exclude<RouteName, 'landing'>, PageLoader> = {
  login: () => import('@/account/Login.vue'),
  files: () => import('@/account/FilePage.vue'),
  daq: () => import('@/logger/page/DaqPage.vue'),
  account: () => import('@/account/AccountPage.vue'),
  team: () => import('@/account/TeamPage.vue'),
  spring: () => import('@/workspace/spring/CreateSpring.vue'),
  main: () => import('@/workspace/editor/EditorPage.vue'),
  share: () => import('@/workspace/access/SharePreviewPage.vue'),
  onshape: pending,
  'onshape-link': pending,
  'auth-desktop': () => import('@/account/AuthDesktop.vue'),
  'verify-required': () => import('@/account/VerifyRequired.vue'),
  'auth-agent': () => import('@/assistant/access/AuthAgent.vue'),
};

const page = (name: Exclude<RouteName, 'landing'>, path: string, requireAuth: boolean): RouteRecordRaw => ({
  path,
  name,
  component: PAGES[name],
  props: { page: name },
  meta: { requireAuth },
});

export function createRouteTable(): RouteRecordRaw[] {
  return [
    {
      path: ROUTES.LANDING,
      name: 'landing',
      meta: { requireAuth: false },
      children: [page('login', 'login', false)],
    },
    page('files', ROUTES.FILES, true),
    page('daq', ROUTES.DAQ, true),
    page('account', ROUTES.ACCOUNT, true),
    { path: '/settings', redirect: { path: ROUTES.MAIN, query: { 'show-settings': 'true' } } },
    page('team', ROUTES.TEAM, true),
    page('spring', ROUTES.SPRING, true),
    page('main', ROUTES.MAIN, true),
    page('share', `${ROUTES.SHARE}/:id?`, false),
    { path: '/preview', redirect: (to) => ({ name: 'share', query: to.query }) },
    page('onshape', ROUTES.ONSHAPE, true),
    page('onshape-link', '/onshape/link', true),
    page('auth-desktop', ROUTES.AUTH_DESKTOP, true),
    page('verify-required', ROUTES.VERIFY_REQUIRED, true),
    page('auth-agent', ROUTES.AUTH_AGENT, true),
    // An address that names no page lands on "/", whose rule picks the start page.
    { path: '/:unknown(.*)*', redirect: ROUTES.LANDING },
  ];
}
