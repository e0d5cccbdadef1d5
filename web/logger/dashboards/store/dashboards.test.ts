// The dashboards store over the real user store and view state on the memory
// cloud: choosing, creating and duplicating dashboards, the edit permission
// per library, plot saves, and the optimistic layout that a failed save
// restores.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, defineStore, setActivePinia, type Pinia } from 'pinia';
import { memoryStorage, quietLogger } from '@/bike/store/testing';
import { MemoryCloud } from '@/cloud/adapters/memory';
import { createAuthService } from '@/cloud/authService';
import { createCloudDataService } from '@/cloud/cloudData';
import { defineUserStore } from '@/cloud/userStore';
import { useViewDataStore } from '@/stores/viewData';
import { linkViewData } from '@/stores/user';
import { DAQ_DASHBOARD_SCHEMAS, moveGutter, setRowSpans, type DaqDashboard } from '../model';
import { APPEAR_WAIT_MS, DASHBOARD_TEXTS, dashboardsSetup, type DashboardWrites } from './dashboards';

let cloud: MemoryCloud;
let pinia: Pinia;
const stops: (() => void)[] = [];

beforeEach(() => {
  vi.useFakeTimers();
  cloud = new MemoryCloud();
  pinia = createPinia();
  setActivePinia(pinia);
});
afterEach(() => {
  stops.splice(0).forEach((stop) => stop());
  vi.useRealTimers();
});

const settle = async () => {
  for (let i = 0; i < 8; i++) await vi.advanceTimersByTimeAsync(0);
};

const stored = (id: string, name: string, plotIds: string[]): DaqDashboard => ({
  id,
  database: 1,
  name,
  plots: Object.fromEntries(
    plotIds.map((p) => [p, { id: p, name: p, type: 'line', xAxis: 'time', yAxis: [{ key: 'front_filtered', color: '#007aa2' }] }]),
  ),
  layout: [{ id: `${id}-r0`, height: null, cells: plotIds.map((plotId) => ({ plotId, span: 24 / plotIds.length })) }],
});

type Data = ReturnType<typeof createCloudDataService>;

async function page(claims: Record<string, unknown> = {}, dashboards: DaqDashboard[] = [], writes: (data: Data) => DashboardWrites = (d) => d) {
  cloud.seedUsers([{ uid: 'u1', email: 'u1@example.org', claims }]);
  cloud.seedDocuments([
    { path: 'user-data/u1', data: { email: 'u1@example.org', dashboardOrder: [] } },
    ...dashboards.map((d) => ({ path: `user-data/u1/dashboard-data/${d.id}`, data: d as never })),
  ]);
  const logger = quietLogger();
  const port = cloud.connect();
  const mem = memoryStorage();
  const auth = createAuthService({ port, storage: mem.storage, logger });
  const data = createCloudDataService({ port, logger, dashboards: DAQ_DASHBOARD_SCHEMAS });
  const user = defineUserStore({ services: { auth, data }, storage: mem.storage, logger })(pinia);
  const view = useViewDataStore(pinia);
  linkViewData(view, user);
  const store = defineStore('dashboardsTest', () =>
    dashboardsSetup({ user: () => user, view: () => view, data: () => writes(data), logger }),
  )(pinia);
  stops.push(() => {
    store.$dispose();
    user.$dispose();
    auth.stop();
  });
  await auth.loginCustomToken(cloud.mintCustomToken('u1'));
  await settle();
  return { store, user, view, logger, data };
}

describe('choosing and creating dashboards', () => {
  it('shows Basic until something is chosen, and a picked preset stays active', async () => {
    const { store } = await page();
    expect(store.activeDashboard?.name).toBe('Basic');
    expect(store.isPresetActive).toBe(true);
    expect(store.canEditPlots).toBe(false);
    await store.selectDashboard(store.presets[2]!);
    await settle();
    expect(store.activeDashboard?.name).toBe('Frequency');
  });

  it('creates a dashboard with one default plot, waits for the live list and selects it', async () => {
    const { store } = await page();
    const done = store.createDashboard('  Trail  ', 1);
    await settle();
    expect(await done).toBe(true);
    expect(store.library).toBe(1);
    expect(store.activeDashboard?.name).toBe('Trail');
    expect(store.activePlots.map((p) => p.type)).toEqual(['line']);
    expect(store.canEditPlots).toBe(true);
  });

  it('tells the user when the copy does not appear within 8,000 ms', async () => {
    // A write that the service accepts but that never reaches the live list.
    const { store, logger } = await page({}, [], (data) => ({ ...data, upsertDashboard: async () => ({ error: false, message: '' }) }));
    const done = store.duplicatePreset(1);
    await vi.advanceTimersByTimeAsync(APPEAR_WAIT_MS - 1);
    expect(logger.toast).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(await done).toBe(true);
    expect(logger.toast).toHaveBeenCalledWith(DASHBOARD_TEXTS.duplicated, 'info');
    expect(store.activeDashboard?.name).toBe('Basic');
  });

  it('duplicates the shown preset under a unique name with new ids', async () => {
    const { store } = await page({}, [stored('d1', 'Basic 2', ['a'])]);
    await store.selectDashboard(store.presets[0]!);
    await settle();
    await store.selectDashboard({ id: 'preset-basic', database: 3 });
    const done = store.duplicatePreset(1);
    await settle();
    expect(await done).toBe(true);
    expect(store.activeDashboard?.name).toBe('Basic 3');
    expect(Object.keys(store.activeDashboard!.plots).some((id) => id.startsWith('preset-'))).toBe(false);
    expect(store.activeDashboard!.layout).toHaveLength(3);
  });
});

describe('the dashboard order', () => {
  it('moves a dashboard in the list and stores the order', async () => {
    const { store, user } = await page({}, [stored('d1', 'One', ['a']), stored('d2', 'Two', ['b']), stored('d3', 'Three', ['c'])]);
    await store.selectDashboard({ id: 'd1', database: 1 });
    await settle();
    const moving = store.setDashboardPosition(store.activeDashboard!, 3);
    expect(store.dashboardList.map((d) => d.name)).toEqual(['Two', 'Three', 'One']);
    expect(await moving).toBe(true);
    await settle();
    expect(user.state.userInfo?.dashboardOrder).toEqual(['d2', 'd3', 'd1']);
    expect(store.dashboardList.map((d) => d.name)).toEqual(['Two', 'Three', 'One']);
  });
});

describe('permissions', () => {
  it.each([
    [{}, 0, false],
    [{ app_admin: true }, 0, true],
    [{}, 1, true],
    [{ team_id: 't1', team_perm: 0 }, 2, false],
    [{ team_id: 't1', team_perm: 1 }, 2, true],
  ])('claims %o may write library %d: %s', async (claims, library, allowed) => {
    const { store } = await page(claims);
    expect(store.canWrite(library)).toBe(allowed);
  });

  it('lets only team admins delete team dashboards', async () => {
    const { store } = await page({ team_id: 't1', team_perm: 1 });
    expect(store.canDeleteDashboard({ database: 2 })).toBe(false);
    expect(store.canDeleteDashboard({ database: 1 })).toBe(true);
  });
});

describe('plots and layout', () => {
  async function editing() {
    const p = await page({}, [stored('d1', 'Mine', ['a', 'b'])]);
    await p.store.selectDashboard({ id: 'd1', database: 1 });
    await settle();
    return p;
  }

  it('adds a plot in a new full-width row and deletes it again', async () => {
    const { store } = await editing();
    store.handleOpenCreatePlot();
    const plot = { ...store.plotModal.plot!, type: 'histogram' as const, histogram: { series: [{ key: 'rear_filtered', color: '#dd6663' }], bins: 30, range: null } };
    expect(await store.handleSavePlot(plot)).toBe(true);
    await settle();
    expect(store.plotModal.show).toBe(false);
    expect(store.activeDashboard!.layout.map((r) => r.cells.map((c) => c.span))).toEqual([[12, 12], [24]]);
    store.handleOpenEditPlot('a');
    expect(await store.handleDeleteEditedPlot()).toBe(true);
    await settle();
    expect(store.activeDashboard!.layout.map((r) => r.cells.map((c) => c.plotId))).toEqual([['b'], [plot.id]]);
  });

  it('refuses a save when the shown dashboard changed while editing', async () => {
    const { store, logger } = await editing();
    store.handleOpenEditPlot('a');
    await store.selectDashboard(store.presets[0]!);
    await settle();
    expect(await store.handleSavePlot(store.plotModal.plot!)).toBe(false);
    expect(logger.toast).toHaveBeenCalledWith(DASHBOARD_TEXTS.dashboardChanged, 'error');
  });

  it('shows a layout at once and restores the stored one when the save fails', async () => {
    const { store, logger } = await editing();
    const layout = store.activeDashboard!.layout;
    const wider = setRowSpans(layout, 0, moveGutter([12, 12], 0, 6));
    cloud.fail({ op: 'commit', path: 'user-data/u1/dashboard-data/d1', code: 'unavailable', times: 1 });
    const saving = store.savePlotLayout(wider);
    expect(store.activeDashboard!.layout[0]!.cells.map((c) => c.span)).toEqual([18, 6]);
    expect(await saving).toBe(false);
    await settle();
    expect(store.activeDashboard!.layout[0]!.cells.map((c) => c.span)).toEqual([12, 12]);
    expect(logger.toast).toHaveBeenCalledWith(expect.any(String), 'error');

    expect(await store.savePlotLayout(wider)).toBe(true);
    await settle();
    expect(store.activeDashboard!.layout[0]!.cells.map((c) => c.span)).toEqual([18, 6]);
  });

  it('refuses a layout that does not place exactly the dashboard plots', async () => {
    const { store, logger } = await editing();
    const layout = store.activeDashboard!.layout;
    expect(await store.savePlotLayout([{ ...layout[0]!, cells: [{ plotId: 'a', span: 24 }] }])).toBe(false);
    expect(logger.toast).toHaveBeenCalledWith(DASHBOARD_TEXTS.layoutChanged, 'error');
  });
});
