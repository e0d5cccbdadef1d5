// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick, ref } from 'vue';
import { createPinia, disposePinia, setActivePinia, type Pinia } from 'pinia';
import { useViewDataStore } from './viewData';

function setWidth(width: number): void {
  Object.defineProperty(window, 'innerWidth', { value: width, configurable: true, writable: true });
}

class ThrowingStorage {
  getItem(): string | null {
    throw new Error('SecurityError');
  }
  setItem(): void {
    throw new Error('QuotaExceededError');
  }
  removeItem(): void {
    throw new Error('SecurityError');
  }
}

let pinia: Pinia;

beforeEach(() => {
  localStorage.clear();
  setWidth(1400);
  document.body.className = '';
  pinia = createPinia();
  setActivePinia(pinia);
});
afterEach(() => {
  // the stores' window listeners leave with their pinia
  disposePinia(pinia);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('ViewData state and persistence', () => {
  it('starts from the stored choices and the defaults', async () => {
    localStorage.setItem('isDarkMode', 'true');
    localStorage.setItem('tarvo:agentAccess', JSON.stringify('uid-1'));
    localStorage.setItem('tarvo:desktopZoom', '95');
    const view = useViewDataStore();
    expect(view.state).toMatchObject({
      isDesktop: true,
      isDarkMode: true,
      agentAccessUid: 'uid-1',
      desktopZoom: 95,
      loadBikeDatabase: 0,
      loadSpringDatabase: 1,
      coordinateSystem: 2,
      chartXAxis: 'd_wheel_vert',
      chartYAxis: ['leverage_h'],
      gearChoice: null,
    });
    expect(document.body.classList.contains('dark-mode')).toBe(true);
  });

  it('signed out, toggling dark mode changes the theme at once and is remembered', async () => {
    localStorage.setItem('isDarkMode', 'false');
    const view = useViewDataStore();
    view.toggleDarkMode();
    expect(view.state.isDarkMode).toBe(true);
    expect(localStorage.getItem('isDarkMode')).toBe('true');
    await nextTick();
    expect(document.body.classList.contains('dark-mode')).toBe(true);
  });

  it('signed in, dark mode goes through the user settings', async () => {
    localStorage.setItem('isDarkMode', 'false');
    const view = useViewDataStore();
    const settings = ref<{ useDarkMode?: boolean }>({ useDarkMode: false });
    view.link({
      isSignedIn: () => true,
      userSettings: () => settings.value,
      setUseDarkMode: (v) => (settings.value = { useDarkMode: v }),
    });
    view.toggleDarkMode();
    expect(localStorage.getItem('isDarkMode')).toBe('true');
    await Promise.resolve();
    await nextTick();
    expect(view.state.isDarkMode).toBe(true);
  });

  it('stores the assistant access uid and follows other windows', async () => {
    const view = useViewDataStore();
    view.setItem('uid-9', 'agentAccessUid');
    await nextTick();
    expect(localStorage.getItem('tarvo:agentAccess')).toBe('"uid-9"');
    localStorage.setItem('tarvo:agentAccess', '"uid-2"');
    window.dispatchEvent(new StorageEvent('storage', { key: 'tarvo:agentAccess' }));
    expect(view.state.agentAccessUid).toBe('uid-2');
  });

  it('survives a storage that throws: defaults on reading, toggles still work', async () => {
    vi.stubGlobal('localStorage', new ThrowingStorage());
    const view = useViewDataStore();
    expect(view.state.agentAccessUid).toBeNull();
    expect(view.state.desktopZoom).toBe(100);
    expect(() => view.toggleDarkMode()).not.toThrow();
    view.toggle('showSettings');
    view.setItem('uid-3', 'agentAccessUid');
    await nextTick();
    expect(view.state.showSettings).toBe(true);
    expect(view.state.agentAccessUid).toBe('uid-3');
  });

  it('gives the default for stored text that does not parse', async () => {
    localStorage.setItem('tarvo:agentAccess', '{not json');
    localStorage.setItem('tarvo:onshapeAutoSync', 'maybe');
    const view = useViewDataStore();
    expect(view.state.agentAccessUid).toBeNull();
    expect(view.state.onshapeAutoSync).toBe(false);
  });

  it('toggle inverts and resetState restores the initial state', async () => {
    const view = useViewDataStore();
    view.toggle('showLoadPanel');
    view.setGearChoice(3);
    expect(view.state.showLoadPanel).toBe(true);
    view.resetState();
    expect(view.state.showLoadPanel).toBe(false);
    expect(view.state.gearChoice).toBeNull();
  });
});

describe('sidebars and width rules', () => {
  it('at 1,000 px opening the left sidebar closes the right one; at 1,200 px both stay', async () => {
    const view = useViewDataStore();
    setWidth(1000);
    view.setItem(false, 'leftSidebar');
    view.setItem(true, 'rightSidebar');
    view.toggleSidebar('leftSidebar');
    expect([view.state.leftSidebar, view.state.rightSidebar]).toEqual([true, false]);

    setWidth(1200);
    view.setItem(false, 'leftSidebar');
    view.setItem(true, 'rightSidebar');
    view.toggleSidebar('leftSidebar');
    expect([view.state.leftSidebar, view.state.rightSidebar]).toEqual([true, true]);
  });

  it('starting at 900 px with both open closes the right sidebar and sets the layout flags', async () => {
    vi.useFakeTimers();
    setWidth(900);
    const view = useViewDataStore();
    vi.advanceTimersByTime(1);
    expect(view.state.rightSidebar).toBe(false);
    expect(view.state.leftSidebar).toBe(true);
    setWidth(480);
    window.dispatchEvent(new Event('resize'));
    expect(view.state.isMobile).toBe(true);
    expect(view.state.isTablet).toBe(true);
  });
  it('the right sidebar closed for a narrow window comes back when it grows, unless the user chose since', async () => {
    const view = useViewDataStore();
    const resize = (width: number) => {
      setWidth(width);
      window.dispatchEvent(new Event('resize'));
    };
    resize(900);
    expect([view.state.leftSidebar, view.state.rightSidebar]).toEqual([true, false]);
    resize(1000);
    expect(view.state.rightSidebar).toBe(false);
    resize(1400);
    expect([view.state.leftSidebar, view.state.rightSidebar]).toEqual([true, true]);

    // Closed by the user: it stays closed through a shrink and a grow.
    view.toggleSidebar('rightSidebar');
    resize(900);
    resize(1400);
    expect(view.state.rightSidebar).toBe(false);

    // Closed for the width, then the user closes the left one: nothing is reopened.
    view.toggleSidebar('rightSidebar');
    resize(900);
    view.toggleSidebar('leftSidebar');
    resize(1400);
    expect([view.state.leftSidebar, view.state.rightSidebar]).toEqual([false, false]);
  });
});

describe('chart axes, libraries and dashboards', () => {
  it('keeps the anti-squat and anti-rise families apart', async () => {
    const view = useViewDataStore();
    view.setChartYAxis(['leverage_h', 'antisquat', 'antirise_s']);
    expect(view.state.chartYAxis).toEqual(['leverage_h', 'antisquat']);
    view.setChartYAxis(['leverage_h', 'antisquat', 'antirise_s'], 'antirise_s');
    expect(view.state.chartYAxis).toEqual(['leverage_h', 'antirise_s']);
    view.setChartYAxis(['leverage_h', 'antirise'], 'leverage_h');
    expect(view.state.chartYAxis).toEqual(['leverage_h', 'antirise']);
  });

  it('losing the team moves pickers on the team library to the private one', async () => {
    const view = useViewDataStore();
    const claims = ref<{ team?: string | null }>({ team: 't1' });
    view.link({ claims: () => claims.value });
    await nextTick();
    expect(view.state.databaseOptions).toEqual(['Public', 'Private', 'Team']);
    view.setItem(2, 'loadSpringDatabase');
    claims.value = { team: null };
    await nextTick();
    expect(view.state.databaseOptions).toEqual(['Public', 'Private']);
    expect(view.state.loadSpringDatabase).toBe(1);
  });

  it('chooses the private library once when it first holds a bike', async () => {
    const view = useViewDataStore();
    const count = ref(0);
    view.link({ privateBikeCount: () => count.value });
    await nextTick();
    expect(view.state.loadBikeDatabase).toBe(0);
    count.value = 1;
    await nextTick();
    expect(view.state.loadBikeDatabase).toBe(1);
    view.setItem(0, 'loadBikeDatabase');
    count.value = 3;
    await nextTick();
    expect(view.state.loadBikeDatabase).toBe(0);
  });

  it('orders dashboards and picks the active one', async () => {
    const view = useViewDataStore();
    const doc = ref({ dashboardOrder: ['c', 'a'], activeDashboard: { public: 'zzz' } as Record<string, string> });
    view.link({
      userDocument: () => doc.value,
      dashboards: () => [{ id: 'a' }, { id: 'b' }, { id: 'c' }],
      presetDashboards: () => [{ id: 'basic', plots: [1, 2] }],
    });
    expect(view.dashboardList.map((d) => d.id)).toEqual(['c', 'a', 'b']);
    expect(view.activeDashboard?.id).toBe('c');
    doc.value = { ...doc.value, activeDashboard: { public: 'basic' } };
    expect(view.activeDashboard).toMatchObject({ id: 'basic', orderedPlots: [1, 2] });
    expect(view.isPresetActive).toBe(true);
  });
});

describe('desktop zoom', () => {
  it('reads, clamps, steps and applies the zoom', async () => {
    const zoom = await import('@/ui/support/zoom');
    localStorage.setItem('tarvo:desktopZoom', '95');
    expect(zoom.applyStoredZoom()).toBe(95);
    expect(document.documentElement.style.fontSize).toBe('59.375%');
    expect(zoom.stepZoom(1)).toBe(105);
    expect(localStorage.getItem('tarvo:desktopZoom')).toBe('105');
    localStorage.setItem('tarvo:desktopZoom', '"big"');
    expect(zoom.readStoredZoom()).toBe(100);
    localStorage.setItem('tarvo:desktopZoom', '200');
    expect(zoom.readStoredZoom()).toBe(160);
    expect(zoom.canStepZoom(160, 1)).toBe(false);
    expect(zoom.canStepZoom(160, -1)).toBe(true);
    expect(zoom.canStepZoom(80, -1)).toBe(false);
    expect(zoom.resetZoom()).toBe(100);
  });

  it('reports a chart font scaler that fails to load', async () => {
    const zoom = await import('@/ui/support/zoom');
    const failures: string[] = [];
    zoom.setZoomFailureReporter((m) => failures.push(m));
    zoom.setChartFontScaler(() => Promise.reject(new Error('chunk')));
    zoom.setZoom(120);
    await Promise.resolve();
    await Promise.resolve();
    expect(failures).toEqual(['Chart font scaling failed to load']);
    zoom.setChartFontScaler(null);
  });
});
