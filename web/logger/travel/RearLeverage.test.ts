// @vitest-environment happy-dom
// The leverage picker over a travel-map source on the memory cloud.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { defineComponent, h as vnode, reactive } from 'vue';
import { initEngine, setSolverLogger } from '@/bike/solver';
import { fixtureBike, travelHarness, type TravelHarness } from './testing';

let h: TravelHarness;

vi.mock('../page/stores', () => ({
  useDaqSettingsStore: () => reactive({ settings: h.settings.settings, updateDaqSettings: h.settings.updateDaqSettings }),
  useTravelMapSource: () => reactive({ ...h.source }),
}));

const { default: RearLeverage } = await import('./RearLeverage.vue');

let wrapper: VueWrapper | null = null;

beforeAll(async () => {
  setSolverLogger({ emit() {} });
  await initEngine();
});
beforeEach(() => setActivePinia(createPinia()));
afterEach(() => {
  wrapper?.unmount();
  h?.close();
});

// The application registers the design workspace's saved-bike picker by name;
// here a stand-in shows the slots the leverage picker fills.
const SavedBikePicker = defineComponent({
  setup: (_, { slots }) => () => vnode('div', [slots['search-end']?.(), slots.footer?.()]),
});
const render = () =>
  (wrapper = mount(RearLeverage, { global: { directives: { tooltip: {} }, components: { SavedBikePicker } } }));
const button = (w: VueWrapper, name: string) => w.findAll('button').find((b) => b.text() === name || b.attributes('aria-label') === name);

async function typeLeverage(w: VueWrapper, text: string): Promise<void> {
  const input = w.get('input');
  await input.setValue(text);
  await input.trigger('keydown', { key: 'Enter' });
  await flushPromises();
}

describe('RearLeverage', () => {
  it('refuses a ratio out of range, saves nothing for the same one, and clears its error and panel when the kind changes', async () => {
    h = await travelHarness({ leverageSource: { kind: 'scalar', leverage: 2.5 } });
    const w = render();
    await typeLeverage(w, '10.5');
    expect(w.get('[role="alert"]').text()).toBe('Enter a leverage between 0 and 10');
    await typeLeverage(w, '2.5');
    expect(h.updateUserData).not.toHaveBeenCalled();
    await typeLeverage(w, '0');
    expect(w.get('[role="alert"]').text()).toBe('Enter a leverage between 0 and 10');
    await button(w, 'Load leverage from a bike or file')!.trigger('click');
    expect(w.text()).toContain('Load leverage curve from file');

    await h.settings.updateDaqSettings({ leverageSource: { kind: 'curve', filename: '', travel: [0, 10], leverage: [2, 3] } });
    await flushPromises();
    expect(w.find('[role="alert"]').exists()).toBe(false);
    expect(w.get('[data-testid="leverage-source"]').text()).toBe('Curve');
    expect(w.find('svg[aria-label="Shock leverage against rear wheel travel"]').exists()).toBe(true);
    expect(w.text()).not.toContain('Sensor leverage');

    await button(w, 'Clear leverage curve')!.trigger('click');
    await flushPromises();
    expect(h.settings.settings.value.leverageSource).toEqual({ kind: 'scalar', leverage: 2.5 });
    expect(w.text()).not.toContain('Load leverage curve from file');
  });

  it('lists the chips of a bike, shows none while the stored chip is gone, and offers no choice of a single chip', async () => {
    h = await travelHarness();
    const bike = await h.saveBike(fixtureBike('four-bar', { id: '' }));
    await h.source.selectBike(1, bike.id);
    const w = render();
    expect(w.text()).toContain('Solving the linkage…');
    await h.whenSettled();
    await flushPromises();
    const chip = () => w.get('button[aria-label="Flip chip"]');
    expect(chip().text()).toBe('Default');
    expect(chip().attributes('disabled')).toBeUndefined();
    expect(w.get('[data-testid="leverage-source"]').text()).toBe(`${bike.brand} ${bike.modelYear} ${bike.modelName} ${bike.version}`);

    await h.settings.updateDaqSettings({ leverageSource: { ...(h.settings.settings.value.leverageSource as object), chipIndex: 1, chipName: 'Gone' } as never });
    await h.whenSettled();
    await flushPromises();
    expect(chip().text()).toBe('Select...');
    expect(w.get('[role="alert"]').text()).toBe('The chip configuration "Gone" is no longer on this bike. Pick one again.');

    const single = { ...bike, solverInfo: { ...bike.solverInfo, chipConfigs: bike.solverInfo.chipConfigs.slice(0, 1) } };
    await h.settings.updateDaqSettings({ leverageSource: { ...(h.settings.settings.value.leverageSource as object), chipIndex: 0, chipName: '' } as never });
    await h.saveBike(single);
    await h.whenSettled();
    await flushPromises();
    expect(chip().attributes('disabled')).toBeDefined();
  });
});
