// @vitest-environment happy-dom
// The settings modal: shown with the view state's flag, each control writing
// its own path of the user's settings, and closing through the settings event.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { nextTick } from 'vue';
import { createPinia, setActivePinia } from 'pinia';
import { InlineSelect } from '@/ui/kit';
import { AppEventBus } from '@/ui/events/bus';
import { useUserStore } from '@/stores/user';
import { useViewDataStore } from '@/stores/viewData';
import UserSettingsModal from './UserSettingsModal.vue';

let wrapper: VueWrapper | null = null;

beforeEach(() => {
  localStorage.clear();
  setActivePinia(createPinia());
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  document.body.innerHTML = '';
});

async function opened() {
  const user = useUserStore();
  const view = useViewDataStore();
  const setSetting = vi.spyOn(user, 'setSetting').mockResolvedValue(null);
  const setPlotSetting = vi.spyOn(user, 'setPlotSetting').mockImplementation(() => undefined);
  wrapper = mount(UserSettingsModal, { attachTo: document.body });
  view.setItem(true, 'showSettings');
  await nextTick();
  const select = (name: string) => {
    const found = wrapper!.findAllComponents(InlineSelect).find((c) => c.props('name') === name);
    if (!found) throw new Error(`no select named ${JSON.stringify(name)}`);
    return found;
  };
  return { view, setSetting, setPlotSetting, select };
}

describe('UserSettingsModal', () => {
  it('is shown with the settings flag, titled "Settings"', async () => {
    const { view } = await opened();
    expect(document.body.querySelector('[role="dialog"]')?.textContent).toContain('Settings');
    view.setItem(false, 'showSettings');
    await nextTick();
    await new Promise((r) => setTimeout(r, 0));
    expect(wrapper!.findAllComponents(InlineSelect)).toHaveLength(0);
  });

  it.each<[string, number | number[], unknown, unknown]>([
    ['Screen Style:', 2, 2, 'screenStyle'],
    ['Drag Snap:', 0, 0, ['plotSettings', 'dragSnap']],
    ['Drag Snap:', 2, 0.5, ['plotSettings', 'dragSnap']],
    ['Antisquat Display:', 1, 1, ['plotSettings', 'antisquatDisplay']],
    ['Invert Zoom:', 1, true, ['plotSettings', 'invertZoom']],
    ['Arrow Keys Snap to 0.5 mm Grid:', 0, false, ['plotSettings', 'moveToGrid']],
    ['Block External Messages:', 1, 1, 'blockExternal'],
    [' Single-Key Shortcuts: ', 0, false, 'singleKeyShortcuts'],
    ['Pressure: ', 1, 1, ['unitSettings', 'pressure']],
    ['Weight: ', 1, 1, ['unitSettings', 'weight']],
  ])('%s option %j writes %j to %j', async (name, option, value, path) => {
    const { setSetting, select } = await opened();
    select(name).vm.$emit('update:modelValue', option);
    expect(setSetting).toHaveBeenCalledExactlyOnceWith(value, path);
  });

  it('static mode goes through the plot settings accessor', async () => {
    const { setSetting, setPlotSetting, select } = await opened();
    select(' Static Mode: ').vm.$emit('update:modelValue', 1);
    expect(setPlotSetting).toHaveBeenCalledExactlyOnceWith(true, 'staticMode');
    expect(setSetting).not.toHaveBeenCalled();
  });

  it('the info panel sets each of its 29 keys to whether it is chosen', async () => {
    const { setSetting, select } = await opened();
    const info = select('Info Panel Items:');
    expect(info.props('placeholder')).toBe('Select items...');
    expect(info.props('dividers')).toEqual([
      { index: 0, label: 'Travel' },
      { index: 3, label: 'Leverage' },
      { index: 6, label: 'Antisquat' },
      { index: 10, label: 'Antirise' },
      { index: 14, label: 'Chain / Pedal' },
      { index: 18, label: 'Other' },
      { index: 20, label: 'Axle Path' },
      { index: 23, label: 'Wheel Force' },
      { index: 26, label: 'Wheel Rate' },
    ]);
    info.vm.$emit('update:modelValue', [0, 28]);
    const [panel, path] = setSetting.mock.calls[0]!;
    expect(path).toBe('infoPanel');
    expect(Object.keys(panel as object)).toHaveLength(29);
    expect(Object.entries(panel as object).filter(([, on]) => on)).toEqual([
      ['wheelTravel', true],
      ['wheelRateEnd', true],
    ]);
  });

  it('closing emits the settings event', async () => {
    await opened();
    const toggled = vi.fn();
    const off = AppEventBus.on('toggle:settings', toggled);
    (document.body.querySelector('[aria-label="Close dialog"], .modal-close') as HTMLElement).click();
    expect(toggled).toHaveBeenCalledOnce();
    off();
  });
});
