// @vitest-environment happy-dom
// A plot card's body between processing and analysis: charts that fetch their
// own data are already mounted but out of sight under "No data"; plots that
// read the analysis, and the map, wait for it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { defineComponent, h } from 'vue';
import type { DaqPlot, PlotType } from '../model';

const bodyOf = (type: string) => defineComponent({ name: `Body-${type}`, setup: () => () => h('canvas', { 'data-body': type }) });
vi.mock('./parts', () => ({
  DASHBOARD_PARTS: {
    bodies: Object.fromEntries(['line', 'histogram', 'summary', 'map', 'balance'].map((t) => [t, bodyOf(t)])),
    overview: null,
    offsetSlider: null,
    cardActions: [],
  },
}));

const { default: PlotCard } = await import('./PlotCard.vue');

let wrapper: VueWrapper | null = null;
afterEach(() => wrapper?.unmount());

function card(type: PlotType, processed: boolean, analysed: boolean): VueWrapper {
  const plot = { id: 'p1', type, name: 'Plot', xAxis: 'time', yAxis: [] } as unknown as DaqPlot;
  wrapper = mount(PlotCard, { props: { plot, dashboardId: 'd1', processed, analysed, movable: false, editable: false } });
  return wrapper;
}

describe('plot card body', () => {
  it.each([
    // type, processed, analysed, body mounted, hidden under "No data"
    ['line', false, false, false, true],
    ['line', true, false, true, true],
    ['histogram', true, false, true, true],
    ['summary', true, false, false, true],
    ['balance', true, false, false, true],
    ['map', true, false, false, true],
    ['line', true, true, true, false],
    ['summary', true, true, true, false],
  ] as const)('%s, processed %s, analysed %s: mounted %s, waiting %s', (type, processed, analysed, mounted, waiting) => {
    const w = card(type, processed, analysed);
    expect(w.find(`[data-body="${type}"]`).exists()).toBe(mounted);
    expect(w.find('.no-data').exists()).toBe(waiting);
    if (mounted) {
      const slot = w.find('.body-slot');
      expect(slot.classes('waiting')).toBe(waiting);
      expect(slot.attributes('inert')).toBe(waiting ? '' : undefined);
    }
  });

  it('keeps the early chart mounted when the analysis arrives, and shows it', async () => {
    const w = card('line', true, false);
    const body = w.find('[data-body="line"]').element;
    await w.setProps({ analysed: true });
    expect(w.find('[data-body="line"]').element).toBe(body);
    expect(w.find('.body-slot').classes('waiting')).toBe(false);
    expect(w.find('.no-data').exists()).toBe(false);
  });
});
