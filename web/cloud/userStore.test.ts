// The user store on the memory adapter: subscriptions opened and closed with
// the auth state and the team, the 5,000 ms fallback, settings read from the
// user document, library lists, check-outs reaching open bikes, and the plot
// settings accessor with the viewer's local copy.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ref } from 'vue';
import { createPinia, type Pinia } from 'pinia';
import { createDefaultBike } from '@/bike/schema';
import { createBikeData } from '@/bike/store';
import { memoryStorage, offlineSolve, offlineSteps, quietLogger } from '@/bike/store/testing';
import { MemoryCloud } from './adapters/memory';
import { createAuthService } from './authService';
import { createCloudDataService } from './cloudData';
import {
  INVALID_DATABASE_REFERENCE,
  USER_DATA_FALLBACK_TOAST,
  VIEWER_PLOT_SETTINGS_KEY,
  defineUserStore,
  type UserStoreOptions,
} from './userStore';

let cloud: MemoryCloud;
let pinia: Pinia;
let disposers: (() => void)[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  cloud = new MemoryCloud();
  pinia = createPinia();
});
afterEach(() => {
  for (const dispose of disposers) dispose();
  disposers = [];
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Lets the memory service's microtasks and the store's awaits run. */
async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
}

function page(extra: Partial<UserStoreOptions> = {}, mem = memoryStorage()) {
  const logger = quietLogger();
  const port = cloud.connect();
  const auth = createAuthService({ port, storage: mem.storage, logger });
  const data = createCloudDataService({ port, logger });
  // Every subscription the store opens, and whether it is still open.
  const opened: { path: string; open: boolean }[] = [];
  const counted = <F>(fn: F): F =>
    ((ref: { path: string } | null, ...rest: unknown[]) => {
      const entry = { path: ref?.path ?? '', open: true };
      opened.push(entry);
      const stop = (fn as (...args: unknown[]) => () => void)(ref, ...rest);
      return () => {
        entry.open = false;
        stop();
      };
    }) as F;
  const services = {
    auth,
    data: { ...data, subscribeCollection: counted(data.subscribeCollection), subscribeDocument: counted(data.subscribeDocument) },
  };
  const user = defineUserStore({ services, storage: mem.storage, logger, ...extra })(pinia);
  disposers.push(() => {
    user.$dispose();
    auth.stop();
  });
  const openPaths = () => opened.filter((s) => s.open).map((s) => s.path);
  return { user, auth, data, mem, logger, opened, openPaths };
}

/** A bike listing as stored in a library's bike-info. */
const listing = (fields: Record<string, unknown>) => ({
  brand: 'Kin',
  modelName: 'One',
  modelYear: '2024',
  version: '1',
  author: 'Me',
  company: '',
  database: 1,
  apiVersion: '1.0.0',
  selectedSize: 0,
  dateCreated: { seconds: 1_700_000_000, nanoseconds: 0 },
  dateUpdated: { seconds: 1_700_000_000, nanoseconds: 0 },
  isCheckedOut: 0,
  isReadOnly: 0,
  ...fields,
});

async function signIn(p: ReturnType<typeof page>, uid: string): Promise<void> {
  await p.auth.loginCustomToken(cloud.mintCustomToken(uid));
  await settle();
}

describe('auth state and subscriptions', () => {
  it('opens nine subscriptions on sign-in, five once on gaining a team, and none after sign-out', async () => {
    cloud.seedUsers([{ uid: 'u1', email: 'u1@example.org' }]);
    const p = page();
    await settle();
    expect(p.user.state.authChecked).toBe(true);
    expect(p.opened).toHaveLength(0);

    await signIn(p, 'u1');
    expect(p.openPaths()).toEqual([
      'app-data/public-data/bike-info',
      'user-data/u1/bike-info',
      'app-data/public-data/spring-info',
      'user-data/u1/spring-info',
      'user-data/u1/dashboard-data',
      'app-data/public-data/dashboard-data',
      'user-data/u1',
      'user-data/u1/messages',
      'user-data/u1/optimize-studies',
    ]);
    expect(p.user.isLoggedIn).toBe(true);
    expect(p.user.state.isTeamOwner).toBe(false);
    expect(p.user.state.teamBikes).toEqual([]);
    expect(p.mem.data.get('user-id')).toBe('u1');

    // The team arrives with the claims: its owner is the user. Every user
    // document change refreshes the claims again; the team set opens once.
    cloud.seedUsers([{ uid: 'u1', email: 'u1@example.org', claims: { team_id: 'u1', team_perm: 2 } }]);
    await settle();
    cloud.seedDocuments([{ path: 'user-data/u1', data: { email: 'u1@example.org', team_id: 'u1', alerts: { x: true } } }]);
    await settle();
    const team = p.opened.filter((s) => s.path.startsWith('team-data/'));
    expect(team.map((s) => s.path)).toEqual([
      'team-data/u1/bike-info',
      'team-data/u1/spring-info',
      'team-data/u1/team-members',
      'team-data/u1/dashboard-data',
      'team-data/u1',
    ]);
    expect(p.user.state.isTeamOwner).toBe(true);
    expect(p.user.state.currentTeamId).toBe('u1');

    await p.auth.logout();
    await settle();
    expect(p.openPaths()).toEqual([]);
    expect(p.user.state.authChecked).toBe(true);
    expect(p.user.state.claims).toBeNull();
    expect(p.user.state.currentTeamId).toBe('');
    expect(p.mem.data.has('user-id')).toBe(false);
  });

  it('signing out with no user document ever loaded ends in authChecked true', async () => {
    cloud.seedUsers([{ uid: 'u2', email: 'u2@example.org', userDocument: false }]);
    const p = page();
    await signIn(p, 'u2');
    expect(p.user.state.authChecked).toBe(false);
    await p.auth.logout();
    await settle();
    expect(p.user.state.authChecked).toBe(true);
    expect(p.user.state.userInfo).toBeNull();
    vi.advanceTimersByTime(10_000);
    expect(p.logger.toast).not.toHaveBeenCalled();
  });

  it('settles after 5,000 ms with a toast when no user document arrives', async () => {
    cloud.seedUsers([{ uid: 'u3', email: 'u3@example.org', userDocument: false }]);
    const p = page();
    await signIn(p, 'u3');
    vi.advanceTimersByTime(4_999);
    expect(p.user.state.authChecked).toBe(false);
    vi.advanceTimersByTime(1);
    expect(p.user.state.authChecked).toBe(true);
    expect(p.logger.toast).toHaveBeenCalledExactlyOnceWith(USER_DATA_FALLBACK_TOAST, 'warn');
    expect(p.user.isLoggedIn).toBe(false);
  });

  it('another uid than "user-id" starts from a clean state; a failed claims fetch keeps the claims', async () => {
    cloud.seedUsers([{ uid: 'u4', email: 'u4@example.org' }]);
    const mem = memoryStorage({ 'user-id': 'someone-else' });
    const p = page({}, mem);
    await signIn(p, 'u4');
    expect(mem.data.get('user-id')).toBe('u4');
    const claims = p.user.state.claims;
    expect(claims?.sub).toBe('u4');
    cloud.fail({ op: 'refresh', times: 1 });
    await p.user.reloadUser();
    expect(p.user.state.claims).toStrictEqual(claims);
  });
});

describe('settings from the user document', () => {
  const withSettings = async (x_settings: Record<string, unknown>, mem = memoryStorage()) => {
    cloud.seedUsers([{ uid: 'u5', email: 'u5@example.org', userDocument: { x_settings } }]);
    const p = page({}, mem);
    await signIn(p, 'u5');
    return p;
  };

  it('reads a drag snap of 0.25 as 0.1 and keeps the other settings', async () => {
    const p = await withSettings({ plotSettings: { dragSnap: 0.25, wireframe: true }, screenStyle: 0 });
    expect(p.user.state.authChecked).toBe(true);
    expect(p.user.state.settings.plotSettings.dragSnap).toBe(0.1);
    expect(p.user.state.settings.plotSettings.wireframe).toBe(true);
    expect(p.user.state.settings.screenStyle).toBe(0);
    expect(p.user.plotSettings.dragSnap).toBe(0.1);
  });

  it('a screen style of 5 leaves no document: the store settles after 5 s with default settings', async () => {
    const p = await withSettings({ screenStyle: 5 });
    expect(p.user.state.userInfo).toBeNull();
    expect(p.user.state.authChecked).toBe(false);
    vi.advanceTimersByTime(5_000);
    expect(p.user.state.authChecked).toBe(true);
    expect(p.user.state.settings.screenStyle).toBe(1);
    expect(p.logger.toast).toHaveBeenCalledWith(USER_DATA_FALLBACK_TOAST, 'warn');
  });

  it('takes the stored dark-mode choice when the document has none, and stores the one it has', async () => {
    const mem = memoryStorage({ isDarkMode: 'true' });
    const p = await withSettings({}, mem);
    expect(p.user.state.settings.useDarkMode).toBe(true);
    await p.user.setSetting(false, 'useDarkMode');
    await settle();
    expect(p.user.state.settings.useDarkMode).toBe(false);
    expect(mem.data.get('isDarkMode')).toBe('false');
  });

  it('keeps both of two changes made before the first comes back', async () => {
    const p = await withSettings({});
    const first = p.user.setSetting(1, ['plotSettings', 'metricsSide']);
    const second = p.user.setSetting(false, ['plotSettings', 'metricsOpen']);
    await Promise.all([first, second]);
    await settle();
    expect(cloud.stored('user-data/u5')).toMatchObject({ x_settings: { plotSettings: { metricsSide: 1, metricsOpen: false } } });
    expect(p.user.state.settings.plotSettings).toMatchObject({ metricsSide: 1, metricsOpen: false });
  });

  it('writes one changed path through the settings writer, and nothing without claims', async () => {
    const p = await withSettings({});
    await p.user.setSetting(0, ['plotSettings', 'dragSnap']);
    await p.user.setSetting(1, ['unitSettings', 'weight']);
    await settle();
    expect(cloud.stored('user-data/u5')).toMatchObject({
      x_settings: { plotSettings: { dragSnap: 0 }, unitSettings: { weight: 1, height: 0 } },
    });
    expect(p.user.state.settings.plotSettings.dragSnap).toBe(0);

    // A value outside its type is refused before it reaches the service.
    expect(await p.user.setSetting(7, 'screenStyle')).toBeNull();
    await p.auth.logout();
    await settle();
    const before = cloud.requests.length;
    expect(await p.user.setSetting(2, 'screenStyle')).toBeNull();
    expect(cloud.requests.length).toBe(before);
  });
});

describe('library lists', () => {
  it('answers the list of a library number and [] with a console line for any other', async () => {
    cloud.seedUsers([{ uid: 'u6', email: 'u6@example.org' }]);
    cloud.seedDocuments([
      { path: 'user-data/u6/bike-info/b1', data: listing({}) },
    ]);
    const p = page();
    await signIn(p, 'u6');
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(p.user.getBikeList(1).map((b) => b.id)).toEqual(['b1']);
    expect(p.user.getBikeList(0)).toEqual([]);
    expect(error).not.toHaveBeenCalled();
    expect(p.user.getBikeList(3)).toEqual([]);
    expect(p.user.getSpringList(-1)).toEqual([]);
    expect(error.mock.calls).toEqual([[INVALID_DATABASE_REFERENCE], [INVALID_DATABASE_REFERENCE]]);
    expect(p.user.getDashboardList(9)).toEqual([]);
    expect(error).toHaveBeenCalledTimes(2);
  });

  it('a check-out made elsewhere reaches the open bike with that id', async () => {
    cloud.seedUsers([{ uid: 'u7', email: 'u7@example.org', claims: { team_id: 't7', team_perm: 1 } }]);
    cloud.seedDocuments([{ path: 'team-data/t7/bike-info/b7', data: listing({ database: 2, checkedOutBy: '' }) }]);
    const bikes = createBikeData({ storage: memoryStorage().storage, logger: quietLogger(), steps: offlineSteps(), solve: offlineSolve }, pinia);
    disposers.push(() => bikes.$dispose());
    const p = page({ openBikes: () => bikes });
    const uid = bikes.putBike({ ...createDefaultBike(), id: 'b7', database: 2 })!;
    const other = bikes.putBike({ ...createDefaultBike(), id: 'b8', database: 2 })!;
    await signIn(p, 'u7');
    expect(p.user.state.teamBikes.map((b) => b.id)).toEqual(['b7']);

    cloud.seedDocuments([
      { path: 'team-data/t7/bike-info/b7', data: listing({ database: 2, isCheckedOut: 1, checkedOutBy: 'mate@example.org', isReadOnly: 1 }) },
    ]);
    await settle();
    const open = bikes.openBikes.find((b) => b.display.uid === uid)!;
    expect(open.bike).toMatchObject({ isCheckedOut: 1, checkedOutBy: 'mate@example.org', isReadOnly: 1 });
    expect(bikes.openBikes.find((b) => b.display.uid === other)!.bike.isCheckedOut).toBe(0);
  });
});

describe('claims on demand', () => {
  it('refreshEmailVerified answers the fresh claims, and fails without a user', async () => {
    cloud.seedUsers([{ uid: 'u8', email: 'u8@example.org', emailVerified: false }]);
    const p = page();
    await settle();
    await expect(p.user.refreshEmailVerified()).rejects.toThrow('No signed-in user to refresh');
    await signIn(p, 'u8');
    expect(await p.user.refreshEmailVerified()).toBe(false);
    cloud.seedUsers([{ uid: 'u8', email: 'u8@example.org', emailVerified: true }]);
    expect(await p.user.refreshEmailVerified()).toBe(true);
    expect(p.user.state.claims?.email_verified).toBe(true);
    cloud.fail({ op: 'refresh', times: 1 });
    await expect(p.user.refreshEmailVerified()).rejects.toThrow('Could not refresh the sign-in token');
  });
});

describe('plot settings accessor', () => {
  it('uses the user settings, and in the viewer a local copy under "viewer-plot-settings"', async () => {
    cloud.seedUsers([{ uid: 'u9', email: 'u9@example.org' }]);
    const viewer = ref(false);
    // A stored copy of the wrong type reads as the defaults.
    const mem = memoryStorage({ [VIEWER_PLOT_SETTINGS_KEY]: JSON.stringify({ wireframe: 'yes', dragSnap: 1 }) });
    const p = page({ isViewerOpen: () => viewer.value }, mem);
    await signIn(p, 'u9');

    p.user.setPlotSetting(true, 'colorMode');
    await settle();
    expect(p.user.plotSettings.colorMode).toBe(true);
    expect(cloud.stored('user-data/u9')).toMatchObject({ x_settings: { plotSettings: { colorMode: true } } });

    viewer.value = true;
    expect(p.user.plotSettings).toMatchObject({ colorMode: false, wireframe: false, dragSnap: 0.1 });
    p.user.setPlotSetting(true, 'wireframe');
    expect(p.user.plotSettings.wireframe).toBe(true);
    expect(JSON.parse(mem.data.get(VIEWER_PLOT_SETTINGS_KEY)!)).toMatchObject({ wireframe: true, colorMode: false });
    await settle();
    expect(cloud.stored('user-data/u9')).toMatchObject({ x_settings: { plotSettings: { wireframe: false } } });

    // A storage that refuses: a warning, and the change still applies for the page.
    mem.fail(true);
    p.user.setPlotSetting(0.5, 'dragSnap');
    expect(p.logger.emit).toHaveBeenCalledWith('The viewer plot settings could not be kept', 'warn', expect.anything());
    expect(p.user.plotSettings.dragSnap).toBe(0.5);

    viewer.value = false;
    expect(p.user.plotSettings).toMatchObject({ colorMode: true, wireframe: false, dragSnap: 0.1 });
  });
});
