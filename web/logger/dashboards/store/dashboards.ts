// The dashboards of the data-logger page as a Pinia setup store: the presets
// and the user's live lists (repaired on read) handed to the view state,
// which chooses the shown library, the list order and the active dashboard;
// the picker's and the dialog's writes; plot editing with its dialog state;
// layout and summary saves. The order and the layouts are shown
// optimistically: a pending save keeps the edited value, and once the last
// save of it settles the stored value shows again (a failed save thus
// restores it).
import { computed, reactive, ref, watch } from 'vue';
import { Toaster, deepCopy, orderByIds, randomId, type ToasterApi } from '@/shared';
import {
  DATABASE_PRESET,
  PRESET_DASHBOARDS,
  appendPlotRow,
  daqDashboardSchema,
  layoutSchema,
  newCardId,
  newPlotDefault,
  newPlotId,
  orderedPlots,
  removePlotFromLayout,
  repairDashboard,
  uniqueCopyName,
  type DaqDashboard,
  type DaqPlot,
  type Layout,
  type SummaryBlock,
} from '../model';

export const LIBRARY_NAMES = ['public', 'private', 'team'] as const;
export type LibraryName = (typeof LIBRARY_NAMES)[number];
export const LIBRARY_TITLES = ['Public', 'Private', 'Team'] as const;
export const APPEAR_WAIT_MS = 8_000;

export const DASHBOARD_TEXTS = {
  select: 'Could not select the dashboard',
  create: 'Could not create the dashboard',
  created: 'Dashboard saved. It will appear in the list shortly.',
  rename: 'Could not save the dashboard',
  order: 'Could not save the dashboard order',
  remove: 'Could not delete the dashboard',
  duplicate: 'Could not duplicate the preset',
  duplicated: 'Copy saved. It will appear in the list shortly.',
  invalid: 'Invalid dashboard',
  addPlot: 'Could not add the plot',
  savePlot: 'Could not save the plot',
  plotDeleted: 'This plot was deleted while you were editing it',
  deletePlot: 'Could not delete the plot',
  dashboardChanged: 'The dashboard changed while editing this plot',
  layoutChanged: 'The dashboard changed before the layout could save',
  saveLayout: 'Could not save the layout',
  summaryDeleted: 'This plot was deleted before it could save',
  saveSummary: 'Could not save the card layout',
} as const;

interface WriteResult {
  error: boolean;
  message: string;
}
type Claims = { sub: string; email: string; app_admin: boolean; team_id?: string; team_perm?: number };

/** What the store reads of the user store. */
export interface DashboardUserSource {
  state: {
    claims: Claims | null;
    userInfo: { dashboardOrder?: readonly string[]; activeDashboard?: Partial<Record<LibraryName, string>> } | null;
    publicDashboards: readonly unknown[];
    privateDashboards: readonly unknown[];
    teamDashboards: readonly unknown[];
  };
  updateUserData(fields: Record<string, unknown>): Promise<WriteResult | null>;
}

/** What the store uses of the view state. */
export interface DashboardViewSource {
  state: { loadDashboardDatabase: number };
  setItem(value: number, key: 'loadDashboardDatabase'): void;
  dashboardList: readonly { id: string }[];
  activeDashboard: ({ id: string } & Record<string, unknown>) | null;
  isPresetActive: boolean;
  extendLinks(links: {
    presetDashboards: () => readonly { id: string }[];
    dashboards: (library: LibraryName) => readonly { id: string }[];
    orderPlots: (dashboard: { id: string }) => unknown[];
    userDocument: () => DashboardUserSource['state']['userInfo'];
  }): void;
}

/** The cloud calls the store writes with. */
export interface DashboardWrites {
  upsertDashboard(dashboard: unknown, claims: Claims): Promise<WriteResult>;
  updateDashboard(
    update: { id: string; database: number; fields?: Record<string, unknown>; plots?: unknown[] },
    claims: Claims,
  ): Promise<WriteResult>;
  deleteDashboard(dashboard: { id: string; database: number }, claims: Claims): Promise<WriteResult>;
}

export interface DashboardStoreDeps {
  user: () => DashboardUserSource;
  view: () => DashboardViewSource;
  data: () => DashboardWrites | null;
  logger?: Pick<ToasterApi, 'toast'>;
}

export type PlotModalMode = 'add' | 'edit';
export interface PlotModalState {
  show: boolean;
  mode: PlotModalMode;
  /** The plot the editor starts from (a fresh default when adding). */
  plot: DaqPlot | null;
  dashboardId: string | null;
  /** Counts openings, so the editor starts a fresh draft each time. */
  opening: number;
}

/** A copy of a dashboard with new plot, row and card ids. */
export function copyWithNewIds(source: DaqDashboard, fields: { id: string; database: number; name: string }): DaqDashboard {
  const plotIds = new Map(Object.keys(source.plots).map((id) => [id, newPlotId()]));
  const plots: Record<string, DaqPlot> = {};
  for (const [oldId, plot] of Object.entries(source.plots)) {
    const copy = deepCopy(plot) as DaqPlot;
    copy.id = plotIds.get(oldId)!;
    if (copy.summary) copy.summary.cards = copy.summary.cards.map((c) => ({ ...c, id: newCardId() }));
    plots[copy.id] = copy;
  }
  const layout = source.layout.map((row) => ({
    id: randomId(12),
    height: row.height,
    cells: row.cells.map((c) => ({ plotId: plotIds.get(c.plotId)!, span: c.span })),
  }));
  return { ...fields, database: fields.database as DaqDashboard['database'], plots, layout };
}

export function dashboardsSetup(deps: DashboardStoreDeps) {
  const logger = deps.logger ?? Toaster;
  const user = deps.user();
  const view = deps.view();

  const fail = (result: WriteResult | null, text: string) => {
    logger.toast(result?.message || text, 'error');
    return false;
  };

  // ------------------------------------------------ lists, overlays, links
  const layoutOverlay = reactive(new Map<string, { layout: Layout; pending: number }>());
  const orderOverlay = ref<{ order: string[]; pending: number } | null>(null);
  const activeOverlay = reactive(new Map<LibraryName, string>());

  const storedLists = computed(() =>
    [user.state.publicDashboards, user.state.privateDashboards, user.state.teamDashboards].map((list, library) =>
      list
        .map((raw) => repairDashboard(raw))
        .filter((d): d is DaqDashboard => d !== null)
        .map((d) => ({ ...d, database: library }) as DaqDashboard),
    ),
  );
  const shownLists = computed(() =>
    storedLists.value.map((list) =>
      list.map((d) => {
        const overlay = layoutOverlay.get(d.id);
        return overlay ? { ...d, layout: overlay.layout } : d;
      }),
    ),
  );
  const userDocument = computed(() => {
    const info = user.state.userInfo;
    if (!info) return null;
    return {
      ...info,
      dashboardOrder: orderOverlay.value?.order ?? info.dashboardOrder ?? [],
      activeDashboard: { ...(info.activeDashboard ?? {}), ...Object.fromEntries(activeOverlay) },
    };
  });
  const listOf = (library: number): DaqDashboard[] => shownLists.value[library] ?? [];
  /** A library's dashboards in the user's order (the order being edited while its save is pending). */
  const orderedListOf = (library: number): DaqDashboard[] =>
    orderByIds(listOf(library), userDocument.value?.dashboardOrder ?? [], (d) => d.id);
  const findDashboard = (id: string): DaqDashboard | null =>
    PRESET_DASHBOARDS.find((d) => d.id === id) ?? shownLists.value.flat().find((d) => d.id === id) ?? null;

  view.extendLinks({
    presetDashboards: () => PRESET_DASHBOARDS,
    dashboards: (library) => listOf(LIBRARY_NAMES.indexOf(library)),
    orderPlots: (d) => {
      const dashboard = findDashboard(d.id);
      return dashboard ? orderedPlots(dashboard) : [];
    },
    userDocument: () => userDocument.value,
  });

  const library = computed(() => view.state.loadDashboardDatabase);
  const dashboardList = computed(() => view.dashboardList as DaqDashboard[]);
  const activeDashboard = computed(() => {
    const active = view.activeDashboard;
    return active ? findDashboard(active.id) : null;
  });
  const activePlots = computed(() => (activeDashboard.value ? orderedPlots(activeDashboard.value) : []));
  const isPresetActive = computed(() => view.isPresetActive);

  // ------------------------------------------------ permissions
  const claims = computed(() => user.state.claims);
  const isTeamMember = computed(() => !!claims.value?.team_id);
  const canWrite = (lib: number): boolean => {
    const c = claims.value;
    if (!c) return false;
    if (lib === 0) return !!c.app_admin;
    if (lib === 1) return true;
    if (lib === 2) return !!c.team_id && (c.team_perm ?? 0) >= 1;
    return false;
  };
  const readableLibraries = computed(() => (isTeamMember.value ? [0, 1, 2] : [0, 1]));
  /** Libraries a new dashboard may be saved to: private, and the team's for its writers. */
  const creatableLibraries = computed(() => [1, 2].filter((lib) => canWrite(lib)));
  const canEditPlots = computed(() => canWrite(library.value) && !isPresetActive.value && !!activeDashboard.value);
  const canDeleteDashboard = (d: { database: number }) =>
    canWrite(d.database) && (d.database !== 2 || (claims.value?.team_perm ?? 0) >= 2);

  // ------------------------------------------------ picker and dialog
  async function storeActive(lib: number, id: string): Promise<boolean> {
    if (!user.state.userInfo?.activeDashboard) return false;
    const name = LIBRARY_NAMES[lib];
    if (!name) return false;
    activeOverlay.set(name, id);
    const result = await user.updateUserData({ activeDashboard: { ...user.state.userInfo.activeDashboard, [name]: id } });
    activeOverlay.delete(name);
    if (!result || result.error) return fail(result, DASHBOARD_TEXTS.select);
    return true;
  }

  /** Shows a dashboard: a preset in the shown library, a user dashboard in its own library. */
  async function selectDashboard(d: { id: string; database: number }): Promise<boolean> {
    if (!user.state.userInfo) return false;
    if (d.database === DATABASE_PRESET) return storeActive(library.value, d.id);
    if (d.database !== library.value) view.setItem(d.database, 'loadDashboardDatabase');
    return storeActive(d.database, d.id);
  }

  /** Waits until the dashboard is in its library's live list (at most 8,000 ms). */
  function waitListed(lib: number, id: string): Promise<boolean> {
    return new Promise((resolve) => {
      let timer: ReturnType<typeof setTimeout> | undefined;
      let stop: (() => void) | undefined;
      const done = (found: boolean) => {
        clearTimeout(timer);
        stop?.();
        resolve(found);
      };
      stop = watch(
        () => listOf(lib).some((d) => d.id === id),
        (found) => found && done(true),
        { immediate: true },
      );
      if (listOf(lib).some((d) => d.id === id)) return done(true);
      timer = setTimeout(() => done(false), APPEAR_WAIT_MS);
    });
  }

  async function writeNew(dashboard: DaqDashboard, failText: string, laterText: string): Promise<boolean> {
    const data = deps.data();
    const c = claims.value;
    if (!data || !c) return fail(null, failText);
    if (!daqDashboardSchema.safeParse(dashboard).success) return fail(null, DASHBOARD_TEXTS.invalid);
    const result = await data.upsertDashboard(dashboard, c);
    if (result.error) return fail(result, failText);
    if (await waitListed(dashboard.database, dashboard.id)) await selectDashboard(dashboard);
    else logger.toast(laterText, 'info');
    return true;
  }

  /** Names of the dashboards in the libraries the user may write. */
  const writableNames = computed(() => creatableLibraries.value.flatMap((lib) => listOf(lib).map((d) => d.name)));

  function createDashboard(name: string, lib: number): Promise<boolean> {
    const plot = newPlotDefault();
    const dashboard: DaqDashboard = {
      id: randomId(20),
      database: lib as DaqDashboard['database'],
      name: name.trim(),
      plots: { [plot.id]: plot },
      layout: [{ id: randomId(12), height: null, cells: [{ plotId: plot.id, span: 24 }] }],
    };
    return writeNew(dashboard, DASHBOARD_TEXTS.create, DASHBOARD_TEXTS.created);
  }

  /** The shown preset copied to a library under a unique name. */
  function duplicatePreset(lib: number): Promise<boolean> {
    const preset = activeDashboard.value;
    if (!preset || preset.database !== DATABASE_PRESET) return Promise.resolve(false);
    const names = listOf(lib).map((d) => d.name);
    const copy = copyWithNewIds(preset, { id: randomId(20), database: lib, name: uniqueCopyName(preset.name, names) });
    return writeNew(copy, DASHBOARD_TEXTS.duplicate, DASHBOARD_TEXTS.duplicated);
  }

  async function update(
    d: { id: string; database: number },
    change: { fields?: Record<string, unknown>; plots?: unknown[] },
    text: string,
  ): Promise<boolean> {
    const data = deps.data();
    const c = claims.value;
    if (!data || !c) return fail(null, text);
    const result = await data.updateDashboard({ id: d.id, database: d.database, ...change }, c);
    return result.error ? fail(result, text) : true;
  }

  async function renameDashboard(d: DaqDashboard, name: string): Promise<boolean> {
    const next = name.trim();
    if (next === d.name) return true;
    return update(d, { fields: { name: next } }, DASHBOARD_TEXTS.rename);
  }

  /** Moves a dashboard of the shown library to a 1-based position and stores the order. */
  async function setDashboardPosition(d: DaqDashboard, position: number): Promise<boolean> {
    const ids = dashboardList.value.map((x) => x.id).filter((id) => id !== d.id);
    const at = Math.min(Math.max(Math.round(position) - 1, 0), ids.length);
    ids.splice(at, 0, d.id);
    const current = userDocument.value?.dashboardOrder ?? [];
    const order = [...ids, ...current.filter((id) => !ids.includes(id))];
    if (order.join('\n') === current.join('\n')) return true;
    orderOverlay.value = { order, pending: (orderOverlay.value?.pending ?? 0) + 1 };
    const result = await user.updateUserData({ dashboardOrder: order });
    const overlay = orderOverlay.value;
    if (overlay && --overlay.pending <= 0) orderOverlay.value = null;
    if (!result || result.error) return fail(result, DASHBOARD_TEXTS.order);
    return true;
  }

  async function deleteDashboard(d: DaqDashboard): Promise<boolean> {
    const data = deps.data();
    const c = claims.value;
    if (!data || !c) return fail(null, DASHBOARD_TEXTS.remove);
    const next = dashboardList.value.find((x) => x.id !== d.id) ?? null;
    const result = await data.deleteDashboard(d, c);
    if (result.error) return fail(result, DASHBOARD_TEXTS.remove);
    if (next) await selectDashboard(next);
    return true;
  }

  // ------------------------------------------------ plots
  const plotModal = reactive<PlotModalState>({ show: false, mode: 'add', plot: null, dashboardId: null, opening: 0 });

  function openModal(mode: PlotModalMode, plot: DaqPlot): void {
    Object.assign(plotModal, { show: true, mode, plot, dashboardId: activeDashboard.value?.id ?? null, opening: plotModal.opening + 1 });
  }
  function handleOpenCreatePlot(): void {
    if (canEditPlots.value) openModal('add', newPlotDefault());
  }
  function handleOpenEditPlot(plotId: string): void {
    const plot = activeDashboard.value?.plots[plotId];
    if (canEditPlots.value && plot) openModal('edit', deepCopy(plot) as DaqPlot);
  }
  function handleClosePlotModal(): void {
    plotModal.show = false;
  }

  /** The dashboard the editor was opened on, when it is still the one shown. */
  function editedDashboard(): DaqDashboard | null {
    const d = activeDashboard.value;
    if (!d || d.id !== plotModal.dashboardId) {
      logger.toast(DASHBOARD_TEXTS.dashboardChanged, 'error');
      return null;
    }
    return d;
  }

  async function handleSavePlot(plot: DaqPlot): Promise<boolean> {
    const d = editedDashboard();
    if (!d) return false;
    let ok: boolean;
    if (plotModal.mode === 'add') {
      ok = await update(d, { fields: { layout: appendPlotRow(d.layout, plot.id) }, plots: [{ kind: 'set', plot }] }, DASHBOARD_TEXTS.addPlot);
    } else {
      if (!d.plots[plot.id]) return fail(null, DASHBOARD_TEXTS.plotDeleted);
      ok = await update(d, { plots: [{ kind: 'set', plot }] }, DASHBOARD_TEXTS.savePlot);
    }
    if (ok) plotModal.show = false;
    return ok;
  }

  async function handleDeleteEditedPlot(): Promise<boolean> {
    const d = editedDashboard();
    const plotId = plotModal.plot?.id;
    if (!d || !plotId) return false;
    if (!d.plots[plotId]) return fail(null, DASHBOARD_TEXTS.plotDeleted);
    const ok = await update(
      d,
      { fields: { layout: removePlotFromLayout(d.layout, plotId) }, plots: [{ kind: 'delete', plotId }] },
      DASHBOARD_TEXTS.deletePlot,
    );
    if (ok) plotModal.show = false;
    return ok;
  }

  /** Saves the shown dashboard's layout, shown at once and restored when the save fails. */
  async function savePlotLayout(layout: Layout): Promise<boolean> {
    const d = activeDashboard.value;
    if (!d || d.database === DATABASE_PRESET) return false;
    const placed = layout.flatMap((r) => r.cells.map((c) => c.plotId)).sort();
    const plots = Object.keys(d.plots).sort();
    if (placed.join('\n') !== plots.join('\n')) return fail(null, DASHBOARD_TEXTS.layoutChanged);
    if (!layoutSchema.safeParse(layout).success) return fail(null, DASHBOARD_TEXTS.saveLayout);
    const overlay = layoutOverlay.get(d.id);
    layoutOverlay.set(d.id, { layout, pending: (overlay?.pending ?? 0) + 1 });
    const ok = await update(d, { fields: { layout } }, DASHBOARD_TEXTS.saveLayout);
    const now = layoutOverlay.get(d.id);
    if (now && --now.pending <= 0) layoutOverlay.delete(d.id);
    return ok;
  }

  async function savePlotSummary(plotId: string, summary: SummaryBlock): Promise<boolean> {
    const d = activeDashboard.value;
    if (!d || !d.plots[plotId]) return fail(null, DASHBOARD_TEXTS.summaryDeleted);
    return update(d, { plots: [{ kind: 'summary', plotId, summary }] }, DASHBOARD_TEXTS.saveSummary);
  }

  // The editor closes as soon as editing stops being allowed.
  watch(canEditPlots, (allowed) => {
    if (!allowed) plotModal.show = false;
  });

  return {
    library,
    dashboardList,
    activeDashboard,
    activePlots,
    isPresetActive,
    presets: PRESET_DASHBOARDS,
    listOf,
    orderedListOf,
    readableLibraries,
    creatableLibraries,
    writableNames,
    canWrite,
    canEditPlots,
    canDeleteDashboard,
    isSignedIn: computed(() => !!claims.value),
    hasUserDocument: computed(() => !!user.state.userInfo),
    selectDashboard,
    createDashboard,
    duplicatePreset,
    renameDashboard,
    setDashboardPosition,
    deleteDashboard,
    plotModal,
    handleOpenCreatePlot,
    handleOpenEditPlot,
    handleClosePlotModal,
    handleSavePlot,
    handleDeleteEditedPlot,
    savePlotLayout,
    savePlotSummary,
  };
}
