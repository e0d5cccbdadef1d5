// App-wide view state shared by the frame and the pages, as a Pinia setup
// store. Pages read `state` and change it only through the store's actions
// (or the app events).
import { computed, onScopeDispose, reactive, readonly, shallowRef, watch } from 'vue';
import { defineStore } from 'pinia';
import {
  DARK_MODE_KEY,
  Toaster,
  SETTINGS_KEYS,
  orderByIds,
  persistentStorage,
  readStoredJson,
  writeStoredJson,
} from '@/shared';
import { readStoredZoom, setZoomFailureReporter } from '@/ui/support/zoom';
import { MOBILE_BREAK, TABLET_BREAK, LARGE_TABLET_BREAK } from '@/ui/support/breakpoints';

export { MOBILE_BREAK, TABLET_BREAK, LARGE_TABLET_BREAK };
export const SCREEN_TYPES = ['Single', 'Stacked', 'Side by Side'] as const;
export const IS_DESKTOP_BUILD = true;

export type SidebarKey = 'leftSidebar' | 'rightSidebar';
export type DashboardDbName = 'public' | 'private' | 'team';

export interface ThemeColors {
  primary: string;
  primaryLight: string;
  primaryDark: string;
}

export interface ViewState {
  isDesktop: boolean;
  isMobile: boolean;
  isTablet: boolean;
  isDarkMode: boolean;
  leftSidebar: boolean;
  rightSidebar: boolean;
  showNavPanel: boolean;
  showLoadPanel: boolean;
  showSettings: boolean;
  showMessagesModal: boolean;
  showShortcutsModal: boolean;
  showAgentAccessModal: boolean;
  agentAccessUid: string | null;
  isWindowMaximized: boolean;
  desktopZoom: number;
  onshapeShowLoadBike: boolean;
  onshapeShowSaveModal: boolean;
  onshapeAutoSync: boolean;
  screenStyle: number;
  screenTypes: readonly string[];
  databaseOptions: string[];
  loadBikeDatabase: number;
  loadSpringDatabase: number;
  loadDashboardDatabase: number;
  showChart: number;
  coordinateSystem: number;
  plotImage: string | null;
  plotImageScale: number;
  plotImageRot: number;
  plotImageLock: boolean;
  plotImageMirror: boolean;
  showBikeMetrics: boolean;
  gearChoice: number | null;
  chartXAxis: string;
  chartYAxis: string[];
  colors: ThemeColors;
}

export type BooleanViewKey = { [K in keyof ViewState]: ViewState[K] extends boolean ? K : never }[keyof ViewState];

export interface DashboardLike {
  id: string;
  plots?: unknown[];
}

export interface UserViewDocument {
  dashboardOrder?: readonly string[];
  activeDashboard?: Partial<Record<DashboardDbName, string>>;
}

/**
 * What the view state reads from the user's session. The account layer
 * connects these once it starts; until then the user counts as signed out.
 */
export interface ViewDataLinks {
  isEmbedded?: () => boolean;
  isSignedIn?: () => boolean;
  /** The user's settings; `useDarkMode` absent when not chosen. */
  userSettings?: () => { useDarkMode?: boolean } | null | undefined;
  setUseDarkMode?: (value: boolean) => unknown;
  /** The user's claims; a team id marks a team member. */
  claims?: () => { team?: string | null } | null | undefined;
  privateBikeCount?: () => number;
  privateDashboardCount?: () => number;
  userDocument?: () => UserViewDocument | null | undefined;
  dashboards?: (db: DashboardDbName) => readonly DashboardLike[];
  presetDashboards?: () => readonly DashboardLike[];
  /** The dashboard's plots in layout order. */
  orderPlots?: (dashboard: DashboardLike) => unknown[];
}

const isDarkPreferred = (): boolean => {
  try {
    return !!globalThis.matchMedia?.('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
};

function storedDarkMode(): boolean {
  const stored = persistentStorage.read(DARK_MODE_KEY);
  if (stored === 'true') return true;
  if (stored === 'false') return false;
  return isDarkPreferred();
}

function windowWidth(): number | null {
  const w = globalThis.window?.innerWidth;
  return typeof w === 'number' && Number.isFinite(w) ? w : null;
}

function initialState(embedded: boolean): ViewState {
  return {
    isDesktop: IS_DESKTOP_BUILD,
    isMobile: false,
    isTablet: false,
    isDarkMode: embedded ? false : storedDarkMode(),
    leftSidebar: true,
    rightSidebar: true,
    showNavPanel: false,
    showLoadPanel: false,
    showSettings: false,
    showMessagesModal: false,
    showShortcutsModal: false,
    showAgentAccessModal: false,
    agentAccessUid: readStoredJson<string | null>(SETTINGS_KEYS.AGENT_ACCESS, null),
    isWindowMaximized: false,
    desktopZoom: readStoredZoom(),
    onshapeShowLoadBike: false,
    onshapeShowSaveModal: false,
    onshapeAutoSync: readStoredJson<boolean>(SETTINGS_KEYS.ONSHAPE_AUTO_SYNC, false),
    screenStyle: 1,
    screenTypes: SCREEN_TYPES,
    databaseOptions: [],
    loadBikeDatabase: 0,
    loadSpringDatabase: 1,
    loadDashboardDatabase: 0,
    showChart: 0,
    coordinateSystem: 2,
    plotImage: null,
    plotImageScale: 1,
    plotImageRot: 0,
    plotImageLock: false,
    plotImageMirror: false,
    showBikeMetrics: true,
    gearChoice: null,
    chartXAxis: 'd_wheel_vert',
    chartYAxis: ['leverage_h'],
    colors: { primary: '', primaryLight: '', primaryDark: '' },
  };
}

const ANTISQUAT = ['antisquat', 'antisquat_s'];
const ANTIRISE = ['antirise', 'antirise_s'];
const DB_NAMES: DashboardDbName[] = ['public', 'private', 'team'];

export const useViewDataStore = defineStore('viewData', () => {
  const links = shallowRef<ViewDataLinks>({});
  const embedded = (): boolean => !!links.value.isEmbedded?.();
  const state = reactive(initialState(embedded())) as ViewState;

  // The right sidebar closed by the width rule rather than by the user: it
  // opens again once the window is wide enough, unless the user has opened or
  // closed a sidebar since.
  let rightClosedForWidth = false;

  function applyWidthRules(): void {
    const width = windowWidth();
    if (width === null) return;
    state.isMobile = width <= MOBILE_BREAK;
    state.isTablet = width <= TABLET_BREAK;
    if (width < LARGE_TABLET_BREAK) {
      if (state.leftSidebar && state.rightSidebar) {
        state.rightSidebar = false;
        rightClosedForWidth = true;
      }
    } else if (rightClosedForWidth) {
      rightClosedForWidth = false;
      if (state.leftSidebar && !state.rightSidebar) state.rightSidebar = true;
    }
  }

  function readColors(): void {
    try {
      const style = getComputedStyle(document.body);
      state.colors = {
        primary: style.getPropertyValue('--color-primary').trim(),
        primaryLight: style.getPropertyValue('--color-primary-light').trim(),
        primaryDark: style.getPropertyValue('--color-primary-dark').trim(),
      };
    } catch {
      // no document
    }
  }

  function applyDarkClass(dark: boolean): void {
    try {
      document.body.classList.toggle('dark-mode', dark);
    } catch {
      return;
    }
    const frame = globalThis.requestAnimationFrame ?? ((cb: () => void) => setTimeout(cb, 16));
    frame(() => readColors());
  }

  function setItem<K extends keyof ViewState>(value: ViewState[K], key: K): void {
    if (key === 'leftSidebar' || key === 'rightSidebar') rightClosedForWidth = false;
    state[key] = value;
  }

  function toggle(key: BooleanViewKey): void {
    if (key === 'leftSidebar' || key === 'rightSidebar') rightClosedForWidth = false;
    (state[key] as boolean) = !state[key];
  }

  function toggleSidebar(key: SidebarKey): void {
    rightClosedForWidth = false;
    state[key] = !state[key];
    const other: SidebarKey = key === 'leftSidebar' ? 'rightSidebar' : 'leftSidebar';
    const width = windowWidth();
    if (state.leftSidebar === state.rightSidebar && width !== null && width <= LARGE_TABLET_BREAK && state[key]) {
      state[other] = false;
    }
  }

  function toggleDarkMode(): void {
    const next = !state.isDarkMode;
    persistentStorage.write(DARK_MODE_KEY, String(next));
    const l = links.value;
    if (l.isSignedIn?.() && l.setUseDarkMode) {
      void Promise.resolve()
        .then(() => l.setUseDarkMode!(next))
        .catch(() => undefined);
    } else {
      state.isDarkMode = next;
    }
  }

  /** Sets the y-axis keys without mixing the anti-squat and anti-rise families. */
  function setChartYAxis(keys: readonly string[], picked?: string): void {
    const familyOf = (key: string): string[] | null =>
      ANTISQUAT.includes(key) ? ANTISQUAT : ANTIRISE.includes(key) ? ANTIRISE : null;
    let winner: string[] | null = null;
    if (picked !== undefined && keys.includes(picked)) winner = familyOf(picked);
    if (!winner) {
      winner = keys.some((k) => ANTISQUAT.includes(k)) ? ANTISQUAT : keys.some((k) => ANTIRISE.includes(k)) ? ANTIRISE : null;
    }
    state.chartYAxis = keys.filter((k) => {
      const family = familyOf(k);
      return family === null || family === winner;
    });
  }

  function setGearChoice(gear: number | null): void {
    state.gearChoice = gear;
  }

  function resetState(): void {
    rightClosedForWidth = false;
    Object.assign(state, initialState(embedded()));
    applyWidthRules();
  }

  /** Connects the view state to the user's session (settings, claims, libraries, dashboards). */
  function link(next: ViewDataLinks): void {
    links.value = next;
    if (embedded()) state.isDarkMode = false;
  }

  /** Adds or replaces some links, keeping the others (a page adds what it owns, e.g. the dashboard presets). */
  function extendLinks(more: Partial<ViewDataLinks>): void {
    links.value = { ...links.value, ...more };
  }

  const dashboardDbName = computed<DashboardDbName>(() => DB_NAMES[state.loadDashboardDatabase] ?? 'public');
  const presetDashboards = computed(() => links.value.presetDashboards?.() ?? []);
  const dashboardList = computed(() => {
    const list = links.value.dashboards?.(dashboardDbName.value) ?? [];
    const order = (links.value.userDocument?.()?.dashboardOrder ?? []).map(String);
    return orderByIds(list, order, (d) => d.id);
  });
  const activeDashboard = computed(() => {
    const activeId = links.value.userDocument?.()?.activeDashboard?.[dashboardDbName.value] ?? '';
    const presets = presetDashboards.value;
    const list = dashboardList.value;
    const chosen =
      presets.find((d) => d.id === activeId) ?? list.find((d) => d.id === activeId) ?? list[0] ?? presets[0] ?? null;
    if (!chosen) return null;
    const orderedPlots = links.value.orderPlots?.(chosen) ?? [...(chosen.plots ?? [])];
    return { ...chosen, orderedPlots };
  });
  const isPresetActive = computed(() => {
    const active = activeDashboard.value;
    return !!active && presetDashboards.value.some((d) => d.id === active.id);
  });

  // Stored settings follow the state.
  watch(
    () => state.agentAccessUid,
    (uid) => void writeStoredJson(SETTINGS_KEYS.AGENT_ACCESS, uid),
  );
  watch(
    () => state.onshapeAutoSync,
    (on) => {
      if (embedded()) writeStoredJson(SETTINGS_KEYS.ONSHAPE_AUTO_SYNC, on);
    },
  );
  watch(
    () => state.isDarkMode,
    (dark) => applyDarkClass(dark),
  );

  // Session-driven rules.
  watch(
    () => links.value.userSettings?.()?.useDarkMode,
    (useDarkMode) => {
      if (!embedded() && typeof useDarkMode === 'boolean') state.isDarkMode = useDarkMode;
    },
    { immediate: true },
  );
  watch(
    () => links.value.claims?.(),
    (claims) => {
      if (claims === undefined) return;
      const hasTeam = !!claims?.team;
      state.databaseOptions = hasTeam ? ['Public', 'Private', 'Team'] : ['Public', 'Private'];
      if (!hasTeam) {
        if (state.loadBikeDatabase === 2) state.loadBikeDatabase = 1;
        if (state.loadSpringDatabase === 2) state.loadSpringDatabase = 1;
        if (state.loadDashboardDatabase === 2) state.loadDashboardDatabase = 1;
      }
    },
    { immediate: true, deep: true },
  );
  // The first time a private library holds more than `least` entries, pickers
  // turn to it, once per page: a later choice of the user is never overridden.
  // The bike pickers turn with the first saved bike, so that they open on the
  // user's own bikes rather than on a public library that may hold none.
  const firstPrivateChoice = (count: () => number, choose: () => void, least: number) => {
    let seen = false;
    watch(
      count,
      (n) => {
        if (!seen && n > least) {
          seen = true;
          choose();
        }
      },
      { immediate: true },
    );
  };
  firstPrivateChoice(
    () => links.value.privateBikeCount?.() ?? 0,
    () => (state.loadBikeDatabase = 1),
    0,
  );
  firstPrivateChoice(
    () => links.value.privateDashboardCount?.() ?? 0,
    () => (state.loadDashboardDatabase = 1),
    1,
  );

  setZoomFailureReporter((message, error) =>
    Toaster.emit(message, 'error', { feature: 'Zoom', additionalData: { error: String(error) } }),
  );

  // Window listeners live as long as the store.
  if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
    const onStorage = (event: StorageEvent) => {
      if (event.key === null || event.key === SETTINGS_KEYS.AGENT_ACCESS) {
        state.agentAccessUid = readStoredJson<string | null>(SETTINGS_KEYS.AGENT_ACCESS, null);
      }
    };
    window.addEventListener('resize', applyWidthRules);
    window.addEventListener('storage', onStorage);
    const firstRules = setTimeout(applyWidthRules, 1);
    onScopeDispose(() => {
      clearTimeout(firstRules);
      window.removeEventListener('resize', applyWidthRules);
      window.removeEventListener('storage', onStorage);
    });
    if (state.isDarkMode) applyDarkClass(true);
    readColors();
  }

  return {
    state: readonly(state) as Readonly<ViewState>,
    dashboardList,
    dashboardDbName,
    activeDashboard,
    isPresetActive,
    presetDashboards,
    setItem,
    toggle,
    toggleSidebar,
    toggleDarkMode,
    setChartYAxis,
    setGearChoice,
    resetState,
    /** Re-applies the width rules (also done on every resize). */
    applyWidthRules,
    link,
    extendLinks,
  };
});

export type ViewDataStore = ReturnType<typeof useViewDataStore>;
