// `createTarvoApp`: builds the application, not yet mounted. Called once, by
// the entry script, after the solver module has started (or failed to).
import { computed, createApp, defineAsyncComponent, watch, watchEffect, type App as VueApp } from 'vue';
import { createPinia } from 'pinia';
import { createWebHistory, type Router } from 'vue-router';
import { Toaster } from '@/shared';
import {
  BIKE_PLOT_CONTEXT,
  activeGearFor,
  reportAppErrors,
  setVerificationRedirect,
  usageAnalytics,
  type BikePlotContext,
} from '@/cloud';
import { createAgentContext, createCommandHandler, createHandlers } from '@/assistant';
import {
  accessState,
  assistantOrigins,
  createAccessController,
  setAgentAccessToggle,
  setAgentIdTokenSource,
  setAssistantOrigins,
  systemOf,
  type RelaySocketConstructor,
} from '@/assistant/access';
import App from './App.vue';
import { IS_WEB_BUILD } from '@/ui/build';
import { pageBackend, webAppOrigin } from './cloudStart';
import { connectExternalLinks, isDesktopShell } from '@/desktop';
import { AppEventBus } from '@/ui/events/bus';
import { registerAppEventHandlers, setAssistantAccessToggle } from './events/handlers';
import { UiKit } from '@/ui/kit';
import { installComposingKeyGuard } from './pageStart';
import { FeatureParts } from './parts';
import { createAppRouter, isSessionRoute } from './router';
import { START_MARKS, pageCloud, startSession, type Session } from './session';
import { stalePolicy } from './staleChunk';
import { useBikeDataStore } from '@/stores/bikeData';
import { useViewDataStore } from '@/stores/viewData';
import { openExternal } from '@/ui/support/externalLink';
import { setChartFontScaler } from '@/ui/support/zoom';
import { installTestHooks } from './testHooks';
import { setEditorPanel } from '@/workspace/editor/panels';
import { setWorkbookExport } from '@/workspace/modify/workbookExport';
import { isSolverReady, solverFacade } from '@/bike/solver';
import type { BikeDefinition } from '@/bike/schema';
import { saveBlobToDisk } from '@/desktop';
import { LIBRARY_NAMES, type LibraryName } from '@/bike/store';
import { useOptimizeSettings } from '@/workspace/optimize/store';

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

  const session = startSession(pinia);

  // 6. The bike plot context for the canvas and the charts.
  const bikeData = useBikeDataStore(pinia);
  const view = useViewDataStore(pinia);
  const plotContext: BikePlotContext = {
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

  // The editor's later panels, loaded when the editor first shows them.
  setEditorPanel('modify', defineAsyncComponent(() => import('@/workspace/modify/TabModify.vue')));
  setEditorPanel('createDialog', defineAsyncComponent(() => import('@/workspace/create/CreateBikeModal.vue')));
  setEditorPanel('optimize', defineAsyncComponent(() => import('@/workspace/optimize/TabOptimize.vue')));
  setEditorPanel('accessExport', defineAsyncComponent(() => import('@/workspace/access/AccessExportSection.vue')));
  setEditorPanel('picker', defineAsyncComponent(() => import('@/workspace/access/BikePickerPanel.vue')));
  setEditorPanel('library', defineAsyncComponent(() => import('@/workspace/access/LibraryChooser.vue')));
  setWorkbookExport(exportWorkbook);

  // The charts' font follows the desktop zoom; the chart module loads when the zoom is first applied.
  setChartFontScaler((zoom) => import('@/ui/chartLook').then((m) => m.scaleChartFont(zoom)));

  // 7. The curve basis follows the static-mode plot setting.
  watch(
    () => session.user.plotSettings.staticMode,
    (staticMode) => bikeData.setCurveBasis(staticMode ? 'static' : 'ground'),
    { immediate: true },
  );

  // 8. The router, the parts features show in each other's pages (with the
  // canvas) and the tooltip directive.
  const router = createPageRouter(session);
  // The REST client's answer to "email-not-verified" goes through the router.
  setVerificationRedirect({
    currentRouteName: () => (typeof router.currentRoute.value.name === 'string' ? router.currentRoute.value.name : null),
    push: (path) => void router.push(path),
  });
  if (import.meta.env.KINETRIX_TEST_BUILD) installTestHooks({ router, bikeData, view });
  // 9. Assistant access, active on session routes only, once the router knows the route.
  startAssistantAccess(session, bikeData, view);
  app.use(router);
  app.use(FeatureParts);
  app.use(UiKit);
  return app;
}

/** "Export to Excel": the workbook module (and its spreadsheet writer) loads with the first export. */
async function exportWorkbook(bike: Readonly<BikeDefinition>): Promise<void> {
  try {
    const { exportGeometryWorkbook } = await import('@/workspace/exports/geometryWorkbook');
    await exportGeometryWorkbook(bike, { save: saveBlobToDisk, logger: Toaster, solver: isSolverReady() ? solverFacade : null });
  } catch (error) {
    Toaster.emit(error, 'error', { feature: 'Excel export' });
  }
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
    logger: Toaster,
    pageView: (pattern) => usageAnalytics.pageview(pattern),
    emit: (event) => AppEventBus.emit(event),
    stale: stalePolicy,
  });
}

/**
 * Assistant access: both origins are the page's back-end unless the build
 * names others; the controller runs the relay client for the user who
 * switched access on while a session page is shown.
 */
function startAssistantAccess(session: Session, bikeData: ReturnType<typeof useBikeDataStore>, view: ReturnType<typeof useViewDataStore>): void {
  const idToken = async (): Promise<string | null> => {
    const services = await session.services;
    return services && services.auth.currentUser() ? (await services.auth.getAuthToken()) || null : null;
  };
  setAgentIdTokenSource(idToken);
  void session.services.then(() => {
    const backend = pageBackend()?.apiOrigin ?? '';
    const env = import.meta.env as Record<string, unknown>;
    const setting = (name: string) => (typeof env[name] === 'string' ? (env[name] as string).trim() : '');
    setAssistantOrigins({
      relay: setting('VITE_ASSISTANT_RELAY_ORIGIN') || backend,
      auth: setting('VITE_ASSISTANT_AUTH_ORIGIN') || backend,
    });
  });
  const controller = createAccessController({
    origins: assistantOrigins,
    signedInUid: () => session.user.state.claims?.sub ?? null,
    enabledUid: () => view.state.agentAccessUid,
    setEnabledUid: (uid) => view.setItem(uid, 'agentAccessUid'),
    onSessionPage: isSessionRoute,
    getIdToken: idToken,
    onIdToken: (callback) => {
      let unsubscribe: () => void = () => {};
      let ended = false;
      void session.services.then((services) => {
        if (!ended && services) unsubscribe = services.auth.onIdTokenChange(callback);
      });
      return () => {
        ended = true;
        unsubscribe();
      };
    },
    handleCommand: createCommandHandler({
      handlers: createHandlers(
        createAgentContext({
          bridge: () => bikeData.agent,
          savedListing: (library) => savedBikeListing(session, library),
          loadSavedBike: async (library, id) => {
            const listing = savedBikeListing(session, library).find((l) => l.id === id);
            const claims = session.user.state.claims;
            const services = await session.services;
            if (!listing || !claims || !services) return null;
            const answer = await services.data.loadBike(listing, claims, LIBRARY_NAMES.indexOf(library));
            return answer.error ? null : answer.data;
          },
          targetPoints: (target) => useOptimizeSettings().getPoints(target),
          staticMode: () => session.user.plotSettings.staticMode,
          sessionName: () => accessState.sessionName,
        }),
      ),
    }),
    app: IS_WEB_BUILD ? 'Web' : 'Desktop',
    system: systemOf(globalThis.navigator?.userAgent ?? ''),
    WebSocket: globalThis.WebSocket as unknown as RelaySocketConstructor,
    events: window,
  });
  watchEffect(() => Object.assign(accessState, controller.state));
  setAssistantAccessToggle(controller.toggle);
  setAgentAccessToggle(() => AppEventBus.emit('toggle:agentAccess'));
}

/** The live listing of one of the signed-in user's saved-bike libraries. */
function savedBikeListing(session: Session, library: LibraryName) {
  const state = session.user.state;
  return library === 'public' ? state.publicBikes : library === 'private' ? state.privateBikes : state.teamBikes;
}
