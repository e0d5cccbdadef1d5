// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { h, nextTick } from 'vue';
import TabContainer from './TabContainer.vue';
import CollapsibleContainer from './CollapsibleContainer.vue';
import InlineSelect from './InlineSelect.vue';
import ListSelect from './ListSelect.vue';
import SvgPieChart from './SvgPieChart.vue';

const wrappers: VueWrapper[] = [];
afterEach(() => {
  while (wrappers.length) wrappers.pop()!.unmount();
  document.body.innerHTML = '';
});

function keep<T extends VueWrapper>(w: T): T {
  wrappers.push(w);
  return w;
}

describe('TabContainer', () => {
  it('renders only the active panel and moves with the keys, wrapping', async () => {
    const w = keep(
      mount(TabContainer, {
        props: { tabs: ['A', 'B', 'C'] },
        slots: { 'tab-0': () => h('p', 'panel A'), 'tab-1': () => h('p', 'panel B'), 'tab-2': () => h('p', 'panel C') },
        attachTo: document.body,
      }),
    );
    expect(w.get('[role="tabpanel"]').text()).toBe('panel A');
    const strip = w.get('[role="tablist"]');
    await strip.trigger('keydown', { key: 'ArrowLeft' });
    expect(w.get('[role="tabpanel"]').text()).toBe('panel C');
    await strip.trigger('keydown', { key: 'ArrowRight' });
    await strip.trigger('keydown', { key: 'End' });
    await strip.trigger('keydown', { key: 'Home' });
    expect(w.emitted('change')).toEqual([[2], [0], [2], [0]]);
    expect(w.findAll('[role="tab"]').map((t) => t.attributes('tabindex'))).toEqual(['0', '-1', '-1']);
  });
});

describe('CollapsibleContainer', () => {
  it('opens the first section by default; with toggle one at a time; alwaysOpen never closes', async () => {
    const w = keep(mount(CollapsibleContainer, { props: { sections: ['One', 'Two', 'Three'], toggle: true, alwaysOpen: [2] } }));
    const state = () => w.findAll('button[aria-expanded]').map((b) => b.attributes('aria-expanded'));
    expect(state()).toEqual(['true', 'false', 'true']);
    await w.findAll('button')[1]!.trigger('click');
    expect(state()).toEqual(['false', 'true', 'true']);
    await w.findAll('button')[2]!.trigger('click');
    expect(state()).toEqual(['false', 'true', 'true']);
  });
});

describe('InlineSelect and ListSelect', () => {
  it('multi-select shows the joined labels, leaves hidden options out and keeps the panel open', async () => {
    const w = keep(
      mount(InlineSelect, {
        props: { options: ['Reach', 'Stack', 'Trail', 'Wheelbase'], modelValue: [2, 0], hide: [1], dividers: [{ index: 2, label: 'Handling' }] },
        attachTo: document.body,
      }),
    );
    expect(w.get('button').text()).toContain('Reach, Trail');
    await w.get('button').trigger('click');
    await nextTick();
    const options = w.findAll('[role="option"]');
    expect(options.map((o) => o.text())).toEqual(['Reach', 'Trail', 'Wheelbase']);
    expect(w.find('.divider').text()).toBe('Handling');
    await options[2]!.trigger('click');
    expect(w.emitted('update:modelValue')).toEqual([[[0, 2, 3]]]);
    expect(w.find('[role="listbox"]').exists()).toBe(true);
  });

  it('shows the placeholder and the empty text', () => {
    const empty = keep(mount(InlineSelect, { props: { options: ['A'] } }));
    expect(empty.get('button').text()).toContain('Select...');
    const none = keep(mount(ListSelect, { props: { options: [] } }));
    expect(none.text()).toBe('No options.');
  });

  it('reports a drag reorder as the indices the entries had before', async () => {
    const w = keep(mount(ListSelect, { props: { options: ['a', 'b', 'c'], draggable: true, disableDrag: [2] } }));
    const entries = () => w.findAll('[role="option"]');
    await entries()[0]!.trigger('dragstart');
    await entries()[1]!.trigger('dragenter');
    await entries()[0]!.trigger('dragend');
    expect(w.emitted('reorder')).toEqual([[[1, 0, 2]]]);
    expect(entries()[2]!.attributes('draggable')).toBe('false');
  });
});

describe('SvgPieChart', () => {
  it('draws one slice per positive value and reports the hovered label', async () => {
    const w = keep(mount(SvgPieChart, { props: { data: { Up: 30, Down: 70, None: 0 } } }));
    const paths = w.findAll('path');
    expect(paths).toHaveLength(2);
    expect(paths[0]!.attributes('stroke')).toBe('#47095b');
    expect(paths[1]!.text()).toBe('Down: 70.0%');
    await paths[1]!.trigger('mouseenter');
    await w.get('svg').trigger('mouseleave');
    expect(w.emitted('hover')).toEqual([['Down'], ['']]);
  });
});
