// @vitest-environment happy-dom
// The Optimize tab's pieces on the page: the kinematic chart's context menu
// editing the targets, and the study list as the page's user store reads it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { MemoryCloud } from '@/cloud/adapters/memory';
import { createAuthService } from '@/cloud/authService';
import { createCloudDataService } from '@/cloud/cloudData';
import { memoryStorage, quietLogger } from '@/bike/store/testing';
import { linkUserStore, useUserStore } from '@/stores/user';
import { plotSettingsSchema } from '@/settings/userSettings';
import ChartMenu from '@/workspace/charts/ChartMenu.vue';
import { useOptimizeSettings } from './store';
import { createDefaultBike } from '@/bike/schema';
import StudyRecord from './StudyRecord.vue';
import { studyBike, studySchema } from './studies';
import { settingsLayer } from './targetCurveDrag';

const wrappers: VueWrapper[] = [];
afterEach(() => {
  while (wrappers.length) wrappers.pop()!.unmount();
  vi.useRealTimers();
});

describe("the chart's Optimize Targets entries", () => {
  function menu(yKeys: string[]) {
    setActivePinia(createPinia());
    const settings = useOptimizeSettings();
    settings.resetState();
    const layer = settingsLayer(settings);
    const wrapper = mount(ChartMenu, {
      props: { x: 0, y: 0, yKeys, plotSettings: plotSettingsSchema.parse({}), setPlotSetting: () => undefined, targets: layer.targets ?? null },
      attachTo: document.body,
    });
    wrappers.push(wrapper);
    const field = (label: string) => {
      const found = wrapper.findAll('.text-input').find((f) => f.find('label').text() === label);
      if (!found) throw new Error(`no entry "${label}" in: ${wrapper.text()}`);
      return found.find('input');
    };
    const enter = async (label: string, text: string) => {
      await field(label).setValue(text);
      await field(label).trigger('blur');
      await new Promise((r) => setTimeout(r, 0));
    };
    const labels = () => wrapper.findAll('.text-input label').map((l) => l.text());
    return { settings, wrapper, field, enter, labels };
  }

  it('sets the charted target’s ends, clamped and shown as stored', async () => {
    const m = menu(['antisquat']);
    expect(m.labels()).toEqual(['Target Travel (mm):']);
    m.settings.setTargetProp('antisquat', 'used', true);
    await m.wrapper.vm.$nextTick();
    expect(m.labels()).toEqual(['Starting Antisquat (%):', 'Ending Antisquat (%):', 'Target Travel (mm):']);
    await m.enter('Starting Antisquat (%):', '600');
    await m.enter('Ending Antisquat (%):', 'lots');
    const pts = m.settings.state.targets.antisquat.points;
    expect([pts[0]![1], pts[pts.length - 1]![1]]).toEqual([500, 120]);
    expect((m.field('Starting Antisquat (%):').element as HTMLInputElement).value).toBe('500');
    expect(m.settings.state.targets.leverage.points[0]![1]).toBe(3);
  });

  it('names pedal kickback in degrees and moves every target with the travel', async () => {
    const m = menu(['pedal_kickback']);
    m.settings.setTargetProp('pedal_kickback', 'used', true);
    await m.wrapper.vm.$nextTick();
    await m.enter('Starting Pedal kickback (deg):', '-4');
    expect(m.settings.state.targets.pedal_kickback.points[0]![1]).toBe(0);
    await m.enter('Target Travel (mm):', '160');
    expect(m.settings.state.targets.leverage.points[1]![0]).toBeCloseTo(62.22, 2);
    await m.enter('Target Travel (mm):', '');
    expect(m.settings.state.travelTarget).toBe(150);
    expect((m.field('Target Travel (mm):').element as HTMLInputElement).value).toBe('150');
  });
});

describe('the study list in the page’s user store', () => {
  it('reads each study with the study schema and leaves out one that fails it', async () => {
    vi.useFakeTimers();
    const cloud = new MemoryCloud();
    const [uid] = cloud.seedUsers([{ email: 'rider@example.org', emailVerified: true }]);
    cloud.seedDocuments([
      { path: `user-data/${uid}/optimize-studies/a`, data: { bike: null, originalBike: '{"modelName":"Trail"}', createdAt: 5, completed: false } },
      { path: `user-data/${uid}/optimize-studies/b`, data: { bike: 42, createdAt: 6, completed: true } },
    ]);
    const port = cloud.connect();
    const mem = memoryStorage();
    const auth = createAuthService({ port, storage: mem.storage, logger: quietLogger() });
    const data = createCloudDataService({ port, logger: quietLogger() });
    setActivePinia(createPinia());
    linkUserStore({ services: Promise.resolve({ auth, data }), openBikes: null, studySchema });
    const user = useUserStore();
    await auth.loginCustomToken(cloud.mintCustomToken(uid!));
    for (let i = 0; i < 8; i++) await vi.advanceTimersByTimeAsync(0);
    expect(user.state.optimizeStudies).toEqual([
      { id: 'a', bike: null, originalBike: '{"modelName":"Trail"}', createdAt: 5, completed: false, basis: 'ground', limitedBy: [] },
    ]);
    user.$dispose();
    auth.stop();
  });
});

describe('a study on its record', () => {
  const study = (extra: Record<string, unknown>) =>
    studySchema.parse({ id: 's', originalBike: '{"modelName":"Trail"}', createdAt: 0, completed: true, ...extra });

  it.each([
    ['a finished study', { deviation: 0.0004, limitedBy: [2, 4] }, ['Fit error: 2.0%', 'Limited by bounds: Shock 1, Frame - L1']],
    ['one its bounds did not hold back', { deviation: 0.0004, limitedBy: [] }, ['Fit error: 2.0%']],
    ['a pending study', { completed: false, deviation: null }, []],
    ['a failed study', { error: 'The study was interrupted; run it again.', deviation: null }, []],
  ])('%s shows its fit error and the bounds that limited it', (_, extra, lines) => {
    const wrapper = mount(StudyRecord, { props: { record: study(extra), now: 0 } });
    wrappers.push(wrapper);
    const shown = [...wrapper.findAll('[data-fit-error], [data-limited-by]')].map((w) => w.text().replace(/\s+/g, ' '));
    expect(shown.map((t) => t.replace(' (wider bounds may fit better)', ''))).toEqual(lines);
  });

  it.each([
    ['Trail', 'Trail - Optimize'],
    ['Trail - Optimize', 'Trail - Optimize'],
  ])('opens a study of %j as %j', (name, opened) => {
    const bike = { ...createDefaultBike(), modelName: name };
    expect(studyBike(study({ bike: JSON.stringify(bike) }))?.modelName).toBe(opened);
  });
});
