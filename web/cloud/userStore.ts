// `UserStore`: the page's one store of the signed-in user. The claims, the
// user document with its validated settings, the inbox, the optimisation
// studies, the team with its members, and the public, private and team lists
// of bikes, springs and dashboards, all kept current by live subscriptions;
// pages read these lists and never poll.
//
// The first auth state counts as settled (`authChecked`) when the user
// document arrives, when the user signs out, or 5,000 ms after a sign-in,
// whichever comes first. Until then the root component shows a loader and the
// route guard holds the first navigation.
import { computed, reactive, readonly, shallowRef, toRaw, watch } from 'vue';
import { defineStore } from 'pinia';
import { z } from 'zod';
import {
  DARK_MODE_KEY,
  Toaster,
  deepCopy,
  persistentStorage,
  readStoredJson,
  setPath,
  writeStoredJson,
  type ToasterApi,
  type PathKey,
  type StorageAccess,
} from '@/shared';
import { bikeInfoSchema, type BikeInfo } from '@/bike/stored';
// "user-id": the uid whose data the store holds; the open-bike store reads it too.
import { USER_ID_KEY } from '@/bike/store';
import { springListingSchema, type SpringListing } from '@/bike/spring';
import type { ApiResult } from './apiResult';
import type { AuthService } from './authService';
import type { CloudDataService, CollectionRef } from './cloudData';
import { inboxMessageSchema, teamDocumentSchema, teamMemberSchema, userDocumentSchema } from './documents/account';
import type { InboxMessage, TeamDocument, TeamMember, UserDocument } from './documents/account';
import { LibraryScope, type UserClaims } from './documents/claims';
import { BASIC_DASHBOARD_SCHEMAS } from './documents/dashboard';
import {
  defaultUserSettings,
  plotSettingsSchema,
  userSettingsSchema,
  type PlotSettings,
  type UserSettings,
} from '@/settings/userSettings';
import type { CloudUser, Unsubscribe } from './port/types';

/** The shared-bike viewer's own plot settings (JSON). */
export const VIEWER_PLOT_SETTINGS_KEY = 'viewer-plot-settings';
export const USER_DATA_FALLBACK_MS = 5_000;
export const USER_DATA_FALLBACK_TOAST = 'Unable to fetch user data. Please try logging in again.';
export const MISSING_CLAIMS_WARNING = 'Missing claims when reacting to user data changes';
export const INVALID_DATABASE_REFERENCE = 'INVALID DATABASE REFERENCE';
export const NO_USER_TO_REFRESH = 'No signed-in user to refresh';
export const TOKEN_REFRESH_FAILED = 'Could not refresh the sign-in token';
const FEATURE = 'User';

/** A dashboard document as listed; the data-logger workspace reads the rest. */
export type DashboardListing = { id: string; database: number } & Record<string, unknown>;
/** An optimisation study as listed; the optimisation page reads the rest. */
export type OptimizeStudyListing = { id: string } & Record<string, unknown>;
const optimizeStudyFrame = z.object({ id: z.string() }).loose();

export interface UserState {
  authChecked: boolean;
  userInfo: UserDocument | null;
  settings: UserSettings;
  claims: UserClaims | null;
  isTeamOwner: boolean;
  currentTeamId: string;
  publicBikes: BikeInfo[];
  privateBikes: BikeInfo[];
  teamBikes: BikeInfo[];
  publicSprings: SpringListing[];
  privateSprings: SpringListing[];
  teamSprings: SpringListing[];
  publicDashboards: DashboardListing[];
  privateDashboards: DashboardListing[];
  teamDashboards: DashboardListing[];
  teamInfo: TeamDocument | null;
  teamMemberList: TeamMember[];
  messages: InboxMessage[];
  optimizeStudies: OptimizeStudyListing[];
}

/** What the store uses of the cloud services. */
export interface UserStoreServices {
  auth: Pick<AuthService, 'onUserChange' | 'getClaims' | 'reloadUser' | 'currentUser'>;
  data: Pick<
    CloudDataService,
    'subscribeCollection' | 'subscribeDocument' | 'getDocRef' | 'getCollectionRef' | 'updateUserSettings' | 'updateUserData'
  >;
}

/** The open bikes that listing changes reach (the open-bike store). */
export interface OpenBikesTarget {
  readonly openBikes: readonly { readonly bike: { readonly id: string }; readonly display: { readonly uid: string } }[];
  setInfo(value: unknown, key: string, uid?: string): void;
}

type ServicesSource = UserStoreServices | Promise<UserStoreServices | null> | null;

export interface UserStoreOptions {
  /**
   * The page's services, or a promise of them (the cloud starts before the
   * store); null: no cloud. A function is asked when the store is created.
   */
  services: ServicesSource | (() => ServicesSource);
  storage?: StorageAccess;
  logger?: Pick<ToasterApi, 'emit' | 'toast'>;
  /** The open-bike store, once there is one. */
  openBikes?: () => OpenBikesTarget | null;
  /** Whether the shared-bike viewer is open (its plot settings are a local copy). */
  isViewerOpen?: () => boolean;
  /** Reader of dashboard documents; the data-logger workspace hands in its own. */
  dashboardSchema?: z.ZodType<DashboardListing>;
  /** Reader of optimisation studies; the optimisation page hands in its own. */
  optimizeStudySchema?: z.ZodType<OptimizeStudyListing>;
}

function storedDarkMode(storage: StorageAccess): boolean | undefined {
  const stored = storage.read(DARK_MODE_KEY);
  return stored === 'true' ? true : stored === 'false' ? false : undefined;
}

function initialState(storage: StorageAccess): UserState {
  const settings = defaultUserSettings();
  const dark = storedDarkMode(storage);
  if (dark !== undefined) settings.useDarkMode = dark;
  return {
    authChecked: false,
    userInfo: null,
    settings,
    claims: null,
    isTeamOwner: false,
    currentTeamId: '',
    publicBikes: [],
    privateBikes: [],
    teamBikes: [],
    publicSprings: [],
    privateSprings: [],
    teamSprings: [],
    publicDashboards: [],
    privateDashboards: [],
    teamDashboards: [],
    teamInfo: null,
    teamMemberList: [],
    messages: [],
    optimizeStudies: [],
  };
}

/** The viewer's stored plot settings; anything unreadable gives the defaults. */
function readViewerPlotSettings(storage: StorageAccess): PlotSettings {
  const read = plotSettingsSchema.safeParse(readStoredJson<unknown>(VIEWER_PLOT_SETTINGS_KEY, {}, storage));
  return read.success ? read.data : plotSettingsSchema.parse({});
}

/** The user store as a Pinia setup store over the given services. */
export function defineUserStore(options: UserStoreOptions) {
  return defineStore('user', () => userStoreSetup(options));
}

function userStoreSetup(options: UserStoreOptions) {
  const storage = options.storage ?? persistentStorage;
  const logger = options.logger ?? Toaster;
  const dashboardSchema = options.dashboardSchema ?? BASIC_DASHBOARD_SCHEMAS.dashboard;
  const studySchema = options.optimizeStudySchema ?? optimizeStudyFrame;
  const state = reactive(initialState(storage)) as UserState;
  const authUser = shallowRef<CloudUser | null>(null);
  const viewerPlotSettings = shallowRef<PlotSettings>(readViewerPlotSettings(storage));
  let services: UserStoreServices | null = null;

  let userSubscriptions: Unsubscribe[] = [];
  let teamSubscriptions: Unsubscribe[] = [];
  let fallbackTimer: ReturnType<typeof setTimeout> | undefined;
  // Each auth change starts a new generation; an answer of an older one is dropped.
  let generation = 0;
  // The newest settings written and not yet seen in the user document, and how many writes are unanswered.
  let unseenSettings: UserSettings | null = null;
  let settingsWrites = 0;

  function resetState(): void {
    Object.assign(state, initialState(storage));
  }

  const endAll = (list: Unsubscribe[]) => {
    for (const stop of list) stop();
  };
  function endUserSubscriptions(): void {
    const list = userSubscriptions;
    userSubscriptions = [];
    endAll(list);
  }
  function endTeamSubscriptions(): void {
    const list = teamSubscriptions;
    teamSubscriptions = [];
    endAll(list);
    state.currentTeamId = '';
  }

  const collection = (path: string): CollectionRef => ({ kind: 'collection', path });

  function subscribeUser(s: UserStoreServices, uid: string): void {
    const { data } = s;
    const library = (scope: number, sub: 'bike-info' | 'spring-info' | 'dashboard-data') =>
      data.getCollectionRef(scope, uid, sub);
    userSubscriptions = [
      data.subscribeCollection(library(LibraryScope.PUBLIC, 'bike-info'), (l) => (state.publicBikes = l), bikeInfoSchema),
      data.subscribeCollection(library(LibraryScope.PRIVATE, 'bike-info'), (l) => (state.privateBikes = l), bikeInfoSchema),
      data.subscribeCollection(library(LibraryScope.PUBLIC, 'spring-info'), (l) => (state.publicSprings = l), springListingSchema),
      data.subscribeCollection(library(LibraryScope.PRIVATE, 'spring-info'), (l) => (state.privateSprings = l), springListingSchema),
      data.subscribeCollection(library(LibraryScope.PRIVATE, 'dashboard-data'), (l) => (state.privateDashboards = l), dashboardSchema),
      data.subscribeCollection(library(LibraryScope.PUBLIC, 'dashboard-data'), (l) => (state.publicDashboards = l), dashboardSchema),
      data.subscribeDocument(data.getDocRef('user-doc', uid), (doc) => (state.userInfo = doc), userDocumentSchema),
      data.subscribeCollection(collection(`user-data/${uid}/messages`), (l) => (state.messages = l), inboxMessageSchema),
      data.subscribeCollection(collection(`user-data/${uid}/optimize-studies`), (l) => (state.optimizeStudies = l), studySchema),
    ];
  }

  function subscribeTeam(s: UserStoreServices, team: string): void {
    const { data } = s;
    const library = (sub: 'bike-info' | 'spring-info' | 'dashboard-data') => data.getCollectionRef(LibraryScope.TEAM, team, sub);
    teamSubscriptions = [
      data.subscribeCollection(library('bike-info'), (l) => (state.teamBikes = l), bikeInfoSchema),
      data.subscribeCollection(library('spring-info'), (l) => (state.teamSprings = l), springListingSchema),
      data.subscribeCollection(collection(`team-data/${team}/team-members`), (l) => (state.teamMemberList = l), teamMemberSchema),
      data.subscribeCollection(library('dashboard-data'), (l) => (state.teamDashboards = l), dashboardSchema),
      data.subscribeDocument(data.getDocRef('team-doc', team), (doc) => (state.teamInfo = doc), teamDocumentSchema),
    ];
  }

  /** Claims with or without a forced token refresh; null when they cannot be had. */
  async function fetchClaims(s: UserStoreServices, force: boolean): Promise<UserClaims | null> {
    const result: ApiResult<UserClaims> = await s.auth.getClaims(force);
    return result.error ? null : result.data;
  }

  async function onAuthChange(user: CloudUser | null): Promise<void> {
    const current = ++generation;
    unseenSettings = null;
    endUserSubscriptions();
    endTeamSubscriptions();
    clearTimeout(fallbackTimer);
    authUser.value = user;
    if (!user || !services) {
      storage.remove(USER_ID_KEY);
      resetState();
      state.authChecked = true;
      return;
    }
    const s = services;
    if (storage.read(USER_ID_KEY) !== user.uid) {
      storage.remove(USER_ID_KEY);
      resetState();
    }
    const claims = await fetchClaims(s, state.authChecked);
    if (current !== generation) return;
    if (claims) {
      state.claims = claims;
      storage.write(USER_ID_KEY, claims.sub);
    }
    fallbackTimer = setTimeout(() => {
      if (state.authChecked) return;
      state.authChecked = true;
      logger.toast(USER_DATA_FALLBACK_TOAST, 'warn');
    }, USER_DATA_FALLBACK_MS);
    subscribeUser(s, user.uid);
  }

  // The user document: fresh claims, the settings it carries, and the first auth state settled.
  watch(
    () => state.userInfo,
    async (doc) => {
      const s = services;
      if (!doc || !s) return;
      const current = generation;
      const claims = await fetchClaims(s, true);
      if (current !== generation) return;
      if (claims) state.claims = claims;
      if (!state.claims) {
        logger.emit(MISSING_CLAIMS_WARNING, 'warn', { feature: FEATURE });
        return;
      }
      // The newest document wins when two arrived while the claims were fetched.
      const latest = state.userInfo;
      if (!latest) return;
      const settings = deepCopy(toRaw(latest.x_settings));
      if (settings.useDarkMode === undefined) {
        const dark = storedDarkMode(storage);
        if (dark !== undefined) settings.useDarkMode = dark;
      }
      state.settings = settings;
      // Once every write has been answered, or the document shows the last one, the document is the base again.
      if (settingsWrites === 0 || JSON.stringify(latest.x_settings) === JSON.stringify(unseenSettings)) unseenSettings = null;
      if (!state.authChecked) state.authChecked = true;
    },
    { immediate: true, deep: true },
  );

  // The claims: team ownership, and the team subscriptions following the team id.
  watch(
    () => state.claims,
    (claims) => {
      state.isTeamOwner = !!claims?.team_id && claims.team_id === claims.sub;
      const team = claims?.team_id ?? '';
      if (team === state.currentTeamId) return;
      endTeamSubscriptions();
      if (team && services) subscribeTeam(services, team);
      state.currentTeamId = team;
    },
    { immediate: true, deep: true },
  );

  // Check-outs and locks made elsewhere reach the open bikes at once.
  function pushListings(list: readonly BikeInfo[]): void {
    const target = options.openBikes?.();
    if (!target || list.length === 0) return;
    const byId = new Map(list.map((listing) => [listing.id, listing]));
    for (const open of target.openBikes) {
      const listing = open.bike.id ? byId.get(open.bike.id) : undefined;
      if (!listing) continue;
      const uid = open.display.uid;
      target.setInfo(listing.isReadOnly, 'isReadOnly', uid);
      target.setInfo(listing.isCheckedOut, 'isCheckedOut', uid);
      target.setInfo(listing.checkedOutBy, 'checkedOutBy', uid);
    }
  }
  watch(() => state.privateBikes, pushListings);
  watch(() => state.teamBikes, pushListings);

  watch(
    () => state.settings.useDarkMode,
    (dark) => {
      if (typeof dark === 'boolean') storage.write(DARK_MODE_KEY, String(dark));
    },
  );

  // Services may come later than the store: the listener is registered once they are there.
  function attach(next: UserStoreServices | null): void {
    services = next;
    if (next) next.auth.onUserChange((user) => void onAuthChange(user));
    else void onAuthChange(null);
  }
  const source = typeof options.services === 'function' ? options.services() : options.services;
  if (source instanceof Promise) {
    source.then(attach, (error: unknown) => {
      logger.emit(error, 'error', { feature: FEATURE, code: 'cloud-start' });
      attach(null);
    });
  } else {
    attach(source);
  }

  // ---------------------------------------------------------------- reads

  const isLoggedIn = computed(() => state.claims !== null && state.userInfo !== null);

  function libraryList<T>(lists: readonly T[][], library: number, logInvalid: boolean): T[] {
    const list = Number.isInteger(library) ? lists[library] : undefined;
    if (list) return list;
    if (logInvalid) console.error(INVALID_DATABASE_REFERENCE);
    return [];
  }
  const getBikeList = (library: number): BikeInfo[] =>
    libraryList([state.publicBikes, state.privateBikes, state.teamBikes], library, true);
  const getSpringList = (library: number): SpringListing[] =>
    libraryList([state.publicSprings, state.privateSprings, state.teamSprings], library, true);
  const getDashboardList = (library: number): DashboardListing[] =>
    libraryList([state.publicDashboards, state.privateDashboards, state.teamDashboards], library, false);

  // ---------------------------------------------------------------- claims

  /** Fetches the claims with a forced token refresh and stores them when that succeeds. */
  async function reloadUser(): Promise<void> {
    if (!services) return;
    const claims = await fetchClaims(services, true);
    if (claims) state.claims = claims;
  }

  /** Reloads the account and the claims; answers whether the e-mail address is verified. */
  async function refreshEmailVerified(): Promise<boolean> {
    const s = services;
    if (!s || !s.auth.currentUser()) throw new Error(NO_USER_TO_REFRESH);
    const reloaded = await s.auth.reloadUser();
    if (reloaded.error && !s.auth.currentUser()) throw new Error(NO_USER_TO_REFRESH);
    const claims = await fetchClaims(s, true);
    if (!claims) throw new Error(TOKEN_REFRESH_FAILED);
    state.claims = claims;
    return claims.email_verified === true;
  }

  // ---------------------------------------------------------------- settings

  /**
   * Writes a validated copy of the settings with one path changed; nothing
   * without claims. The store shows the change when the user document's
   * subscription delivers it. A change made before the one before it has come
   * back is made on that one's copy, so two quick changes both stay.
   */
  async function setSetting(value: unknown, path: PathKey | readonly PathKey[]): Promise<ApiResult<UserSettings> | null> {
    const claims = state.claims;
    if (!claims || !services) return null;
    const copy = deepCopy(unseenSettings ?? toRaw(state.settings)) as Record<string, unknown>;
    setPath(copy, Array.isArray(path) ? path : [path as PathKey], value);
    const read = userSettingsSchema.safeParse(copy);
    if (!read.success) {
      logger.emit('A setting was refused', 'warn', { feature: FEATURE, additionalData: { path, value } });
      return null;
    }
    const current = generation;
    unseenSettings = read.data;
    settingsWrites++;
    try {
      const result = await services.data.updateUserSettings(read.data, claims);
      if (result.error && current === generation) unseenSettings = null;
      return result;
    } finally {
      settingsWrites--;
    }
  }

  /** Updates fields of the user document (the notices read, …); nothing without claims. */
  async function updateUserData(fields: Record<string, unknown>): Promise<ApiResult<null> | null> {
    const claims = state.claims;
    if (!claims || !services) return null;
    return services.data.updateUserData(fields, claims);
  }

  const isViewerOpen = () => options.isViewerOpen?.() ?? false;

  /** The plot settings in use: the viewer's own while the shared-bike viewer is open. */
  const plotSettings = computed<PlotSettings>(() => (isViewerOpen() ? viewerPlotSettings.value : state.settings.plotSettings));

  /** Changes one plot setting: in the viewer a local copy, otherwise the user's settings. */
  function setPlotSetting<K extends keyof PlotSettings>(value: PlotSettings[K], key: K): void {
    if (isViewerOpen()) {
      const read = plotSettingsSchema.safeParse({ ...viewerPlotSettings.value, [key]: value });
      if (!read.success) {
        logger.emit('A plot setting was refused', 'warn', { feature: FEATURE, additionalData: { key, value } });
        return;
      }
      const kept = writeStoredJson(VIEWER_PLOT_SETTINGS_KEY, read.data, storage);
      if (!kept.ok) {
        logger.emit('The viewer plot settings could not be kept', 'warn', { feature: FEATURE, additionalData: { error: kept.error } });
      }
      viewerPlotSettings.value = read.data;
      return;
    }
    void setSetting(value, ['plotSettings', key]);
  }

  return {
    state: readonly(state) as Readonly<UserState>,
    isLoggedIn,
    /** The signed-in account as the authentication service reports it (creation time, e-mail), or null. */
    authUser: computed(() => authUser.value),
    getBikeList,
    getSpringList,
    getDashboardList,
    reloadUser,
    refreshEmailVerified,
    setSetting,
    updateUserData,
    plotSettings,
    setPlotSetting,
  };
}

export type UserStore = ReturnType<ReturnType<typeof defineUserStore>>;
