// `createTarvoApp`: builds the application, not yet mounted. Called once, by
// the entry script, after the solver module has started (or failed to).
import { computed, createApp, watch, type App as VueApp } from 'vue';
import { createPinia } from 'pinia';
import { createWebHistory, type Router } from 'vue-router';
import { Logger } from '@/shared';
import {
  BIKE_PLOT_CONTEXT,
  activeGearFor,
  reportAppErrors,
  setVerificationRedirect,
  usageAnalytics,
  type BikePlotContext,
} from '@/cloud';
import { BikeCanvasPlugin } from '@/canvas/plugin';
import App from './App.vue';
import { IS_WEB_BUILD } from './build';
import { webAppOrigin } from './cloudStart';
import { connectExternalLinks, isDesktopShell } from './desktop';
import { AppEventBus } from './events/bus';
import { registerAppEventHandlers } from './events/handlers';
import { UiKit } from './kit';
import { installComposingKeyGuard } from './pageStart';
import { createAppRouter, isSessionRoute } from './router';
import { START_MARKS, pageCloud, startSession, type Session } from './session';
import { stalePolicy } from './staleChunk';
import { useBikeDataStore } from './stores/bikeData';
import { useViewDataStore, type ViewState } from './stores/viewData';
import { openExternal } from './support/externalLink';
import { setChartFontScaler } from './support/zoom';
import { installTestHooks } from './testHooks';

/** Marks the moment the application was mounted (read by the start-up benchmark). */
export function markMounted(): void {
  globalThis.performance?.mark?.(START_MARKS.mounted);
}

export function createTarvoApp(): VueApp {
  // 1. The application on the page's one pinia.
  const app = createApp(App);
  const pinia = createPinia();
  app.use(pinia);

  // 2. A key that an input method is composing reaches no shortcut.
  installComposingKeyGuard(window);

  // 3. The app events' handlers (once per page): the general ones, then the
  // desktop handlers and the update check. Outside links open through the shell.
  void registerAppEventHandlers(pinia, {
    desktop: !IS_WEB_BUILD,
    checkForUpdates: isDesktopShell(),
    signOut: async () => {
      await (await pageCloud)?.auth.logout();
    },
  });
  if (!IS_WEB_BUILD && isDesktopShell()) connectExternalLinks();

  // 4. Errors escaping the application's components go to the error reporter.
  reportAppErrors(app);

  // 5. Assistant access, active on session routes only: connected when it lands.
  startAssistantAccess(isSessionRoute);

  const session = startSession(pinia);

  // 6. The bike plot context for the canvas and the charts.
  const bikeData = useBikeDataStore(pinia);
  const view = useViewDataStore(pinia);
  const plotContext: BikePlotContext<Readonly<ViewState>> = {
    bikeData,
    viewState: view.state,
    activeGear: computed(() =>
      activeGearFor(view.state.gearChoice, bikeData.selectedBike?.bike.drivetrainInfo.cassetteSize.length ?? 1),
    ),
    setSelectedSize: (size) => bikeData.setInfo(size, 'selectedSize'),
    plotSettings: computed(() => session.user.plotSettings),
    setPlotSetting: (value, key) => session.user.setPlotSetting(value, key),
  };
  app.provide(BIKE_PLOT_CONTEXT, plotContext);

  // The charts' font follows the desktop zoom; the chart module loads when the zoom is first applied.
  setChartFontScaler((zoom) => import('@/workspace/charts/chartFont').then((m) => m.scaleChartFont(zoom)));

  // 7. The curve basis follows the static-mode plot setting.
  watch(
    () => session.user.plotSettings.staticMode,
    (staticMode) => bikeData.setCurveBasis(staticMode ? 'static' : 'ground'),
    { immediate: true },
  );

  // 8. The router, the canvas plug-in and the tooltip directive.
  const router = createPageRouter(session);
  // The REST client's answer to "email-not-verified" goes through the router.
  setVerificationRedirect({
    currentRouteName: () => (typeof router.currentRoute.value.name === 'string' ? router.currentRoute.value.name : null),
    push: (path) => void router.push(path),
  });
  if (import.meta.env.KINETRIX_TEST_BUILD) installTestHooks({ router, bikeData, view });
  app.use(router);
  app.use(BikeCanvasPlugin);
  app.use(UiKit);
  return app;
}

function createPageRouter(session: Session): Router {
  const { user } = session;
  return createAppRouter({
    history: createWebHistory(),
    session: {
      authChecked: () => user.state.authChecked,
      claims: () => user.state.claims,
      isLoggedIn: () => user.isLoggedIn,
    },
    isWebBuild: IS_WEB_BUILD,
    // The web application's origin is known once the shell has said where the back-end is.
    openAccountPage: async () => {
      await session.services;
      return openExternal(`${webAppOrigin()}/account`);
    },
    logger: Logger,
    pageView: (pattern) => usageAnalytics.pageview(pattern),
    emit: (event) => AppEventBus.emit(event),
    stale: stalePolicy,
  });
}

function startAssistantAccess(_isSessionRoute: () => boolean): void {
  // Assistant access starts here once it is part of the page.
}
