// @vitest-environment happy-dom
// The canvas menus over the real open-bike store and solver: what the
// component settings offer for the bike, the dropper slide as one record,
// the check dialog, and the coordinate-system boxes.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { computed, nextTick, reactive, shallowRef, type Component } from 'vue';
import { initEngine, setSolverLogger } from '@/bike/solver';
import type { DrivetrainCheck, DrivetrainReport as Report } from '@/bike/solver/result';
import { createBikeData, type BikeData } from '@/bike/store';
import { fixtureBike, memoryStorage, offlineSolve, offlineSteps, quietLogger } from '@/bike/store/testing';
import type { BikeDefinition } from '@/bike/schema';
import { BIKE_PLOT_CONTEXT, activeGearFor, type BikePlotContext } from '@/settings/plotContext';
import { plotSettingsSchema, type PlotSettings } from '@/settings/userSettings';
import { CHART_VIEW_KEY, type ChartViewControls } from '@/workspace/charts';
import DrivetrainReport from './DrivetrainReport.vue';
import PlotCsysMenu from './PlotCsysMenu.vue';
import PlotDrivetrainMenu from './PlotDrivetrainMenu.vue';

beforeAll(async () => {
  setSolverLogger({ emit: vi.fn() });
  await initEngine();
});

let wrapper: VueWrapper | null = null;
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = '';
});

function openBike(bike: BikeDefinition, offline = false): BikeData {
  const solver = offline ? { solve: offlineSolve, steps: offlineSteps() } : {};
  const data = createBikeData({ storage: memoryStorage().storage, logger: quietLogger(), pageEvents: false, ...solver });
  data.putBike(bike);
  return data;
}

function mountWith(component: Component, bikeData: BikeData, settings: Partial<PlotSettings> = {}, props: Record<string, unknown> = {}) {
  const plotSettings = shallowRef<PlotSettings>(plotSettingsSchema.parse(settings));
  const viewState = reactive({
    isDarkMode: false,
    plotImage: null,
    plotImageScale: 1,
    plotImageRot: 0,
    plotImageMirror: false,
    plotImageLock: false,
    gearChoice: null as number | null,
    chartXAxis: 'd_wheel_vert',
    chartYAxis: ['leverage_h'],
  });
  const context: BikePlotContext = {
    bikeData,
    viewState,
    activeGear: computed(() => activeGearFor(viewState.gearChoice, bikeData.selectedBike?.bike.drivetrainInfo.cassetteSize.length ?? 1)),
    setSelectedSize: (size) => bikeData.setInfo(size, 'selectedSize'),
    plotSettings: computed(() => plotSettings.value),
    setPlotSetting: (value, key) => void (plotSettings.value = { ...plotSettings.value, [key]: value }),
  };
  const chartView: ChartViewControls = {
    state: viewState,
    setItem: () => undefined,
    setChartYAxis: () => undefined,
    setGearChoice: (gear) => void (viewState.gearChoice = gear),
  };
  wrapper = mount(component, {
    props,
    attachTo: document.body,
    global: { provide: { [BIKE_PLOT_CONTEXT as symbol]: context, [CHART_VIEW_KEY as symbol]: chartView } },
  });
  return { wrapper, plotSettings };
}

async function openMenu(w: VueWrapper, label: string): Promise<void> {
  await w.get(`button[aria-label="${label}"]`).trigger('click');
  await nextTick();
}

const records = (data: BikeData) => data.state.bikes.get(data.state.selectedUid!)!.mutator.records.length;

describe('PlotDrivetrainMenu', () => {
  it('offers the frame size only with two or more sizes, and the active gear with two or more cogs', async () => {
    const data = openBike(fixtureBike('six-bar.json'));
    const { wrapper: w } = mountWith(PlotDrivetrainMenu, data);
    await openMenu(w, 'Component settings');
    expect(w.text()).toContain('Frame Size:');
    expect(w.text()).toContain('Active Gear:');

    data.deleteSize(1);
    data.setDrivetrain([50], 'cassetteSize');
    await nextTick();
    expect(w.text()).not.toContain('Frame Size:');
    expect(w.text()).not.toContain('Active Gear:');
  });

  it('labels the chain length auto or fixed, with the count in use', async () => {
    const data = openBike(fixtureBike('six-bar.json'));
    const used = data.currentDrivetrainReport()!.chainLinksUsed;
    expect(used).toBe(118);
    const { wrapper: w } = mountWith(PlotDrivetrainMenu, data);
    await openMenu(w, 'Component settings');
    const row = () => w.get('[data-testid="chain-links"]');
    expect(row().text()).toContain('Chain Links (auto):118');
    expect(row().find('[aria-label="Locked in the drivetrain tab"]').exists()).toBe(false);

    data.setChainLocked(true);
    await nextTick();
    expect(row().text()).toContain('Chain Links (fixed):118');
    expect(row().find('[aria-label="Locked in the drivetrain tab"]').exists()).toBe(true);
  });

  it.each<[string, number, string]>([
    ['the stored length', 118, 'Chain Links (auto):118'],
    ['"-" without a stored length', 0, 'Chain Links (auto):-'],
  ])('without a report shows %s', async (_, stored, text) => {
    const bike = fixtureBike('six-bar.json');
    bike.geometry.chainLinks = bike.geometry.chainLinks.map(() => stored);
    const data = openBike(bike, true);
    expect(data.currentDrivetrainReport() ?? null).toBeNull();
    const { wrapper: w } = mountWith(PlotDrivetrainMenu, data);
    await openMenu(w, 'Component settings');
    expect(w.get('[data-testid="chain-links"]').text()).toBe(text);
  });

  it('offers the check status except when read-only', async () => {
    const data = openBike(fixtureBike('six-bar.json'));
    const { wrapper: w } = mountWith(PlotDrivetrainMenu, data);
    await openMenu(w, 'Component settings');
    expect(w.get('[data-status]').attributes('aria-label')).toBe('Drivetrain checks: all passed');
    w.unmount();
    const { wrapper: ro } = mountWith(PlotDrivetrainMenu, data, {}, { readonly: true });
    await openMenu(ro, 'Component settings');
    expect(ro.find('[data-status]').exists()).toBe(false);
  });

  it('makes a dropper slide of many steps one undo record, and commits an open slide when it goes away', async () => {
    const data = openBike(fixtureBike('six-bar.json'));
    const size = data.selectedBike!.bike.selectedSize;
    const dropper = () => data.selectedBike!.bike.outline.sizes[size]!.dropper;
    const before = dropper();
    const { wrapper: w } = mountWith(PlotDrivetrainMenu, data);
    await openMenu(w, 'Component settings');
    const slider = w.get('input[aria-label="Dropper position"]');
    expect(slider.attributes('max')).toBe(String((before ?? { travel: 200 }).travel));

    const start = records(data);
    for (let position = 190; position >= 100; position -= 5) {
      (slider.element as HTMLInputElement).value = String(position);
      await slider.trigger('input');
    }
    expect(dropper()?.position).toBe(100);
    expect(slider.attributes('aria-valuetext')).toBe('100 mm');
    await slider.trigger('change');
    expect(records(data)).toBe(start + 1);
    expect(data.undo()).toBe(true);
    expect(dropper()).toEqual(before);

    // A slide still open when the menu goes away is committed.
    await nextTick();
    const again = w.get('input[aria-label="Dropper position"]');
    for (const position of [150, 140, 130]) {
      (again.element as HTMLInputElement).value = String(position);
      await again.trigger('input');
    }
    w.unmount();
    wrapper = null;
    expect(records(data)).toBe(start + 1);
    expect(dropper()?.position).toBe(130);
  });

  it.each<[string, Partial<PlotSettings>, boolean]>([
    ['drawn seatpost', {}, true],
    ['wireframe', { wireframe: true }, false],
    ['seatpost hidden', { showSeatpost: false }, false],
  ])('offers the dropper slider only while the seatpost is drawn: %s', async (_, settings, shown) => {
    const { wrapper: w } = mountWith(PlotDrivetrainMenu, openBike(fixtureBike('six-bar.json')), settings);
    await openMenu(w, 'Component settings');
    expect(w.find('input[aria-label="Dropper position"]').exists()).toBe(shown);
  });

  it('disables "Rotate with Kickback" while the cranks are hidden', async () => {
    const { wrapper: w, plotSettings } = mountWith(PlotDrivetrainMenu, openBike(fixtureBike('six-bar.json')));
    await openMenu(w, 'Component settings');
    const rotate = () => w.get('button[role="switch"][aria-label="Rotate with Kickback"]');
    expect(rotate().attributes('disabled')).toBeUndefined();
    await w.get('button[role="switch"][aria-label="Show Cranks"]').trigger('click');
    expect(plotSettings.value.showCrank).toBe(false);
    expect(rotate().attributes('disabled')).toBeDefined();
  });
});

describe('DrivetrainReport', () => {
  const ids: DrivetrainCheck['id'][] = ['minChainstay', 'chainGrowth', 'maxCog', 'capacity', 'chart', 'derailleurFit'];
  const report: Report = {
    family: 'sram-eagle',
    chainLinksUsed: 128,
    sizedLinks: 128,
    linkOffsetBySize: [],
    requiresTwoChains: true,
    bAngleDeg: 0,
    fitIssue: null,
    chainTooShort: null,
    chainPathValid: true,
    checks: ids.map((id) => ({ id, value: 41, limit: 41, comparison: id === 'chart' || id === 'derailleurFit' ? null : 'atMost', pass: true, severity: 'error', source: 'Maker sheet' })),
  };

  it('sums the report up in its tooltip and lists every check in the dialog', async () => {
    const w = mount(DrivetrainReport, { props: { report }, attachTo: document.body });
    wrapper = w;
    const status = w.get('[data-status]');
    expect(status.attributes('data-status')).toBe('warning');
    expect(status.attributes('aria-label')).toBe('Drivetrain checks: this length needs two chains');
    await status.trigger('click');
    await nextTick();
    const dialog = document.body.querySelector('[role="dialog"]')!;
    expect(dialog.textContent).toContain('Drivetrain Checks');
    expect(dialog.textContent).toContain('This length needs two chains joined together.');
    expect([...dialog.querySelectorAll('thead th')].map((th) => th.textContent)).toEqual(['Check', 'Value', 'Source', 'Verdict']);
    const rows = [...dialog.querySelectorAll('tbody tr')].map((tr) => [...tr.children].map((c) => c.textContent));
    expect(rows).toHaveLength(6);
    expect(rows[3]).toEqual(['Derailleur capacity', '41T, at most 41T', 'Maker sheet', 'Pass']);
    expect(rows[4]).toEqual(['T-Type chain chart', 'Inside chart', 'Maker sheet', 'Pass']);
  });
});

describe('PlotCsysMenu', () => {
  it('checks the current coordinate system; choosing one sets it and clicking the checked one keeps it', async () => {
    const { wrapper: w, plotSettings } = mountWith(PlotCsysMenu, openBike(fixtureBike('four-bar.json')));
    await openMenu(w, 'Show plot settings');
    const box = (label: string) => w.findAll('.checkbox').find((c) => c.text() === label)!.get('input');
    expect((box('Ground Reference').element as HTMLInputElement).checked).toBe(true);

    await box('Frame Reference').setValue(true);
    expect(plotSettings.value.coordinateSystem).toBe(0);
    await nextTick();
    expect((box('Ground Reference').element as HTMLInputElement).checked).toBe(false);

    await box('Frame Reference').setValue(false);
    await nextTick();
    expect(plotSettings.value.coordinateSystem).toBe(0);
    expect((box('Frame Reference').element as HTMLInputElement).checked).toBe(true);
  });
});
