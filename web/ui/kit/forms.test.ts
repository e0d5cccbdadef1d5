// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { defineComponent, h, nextTick, ref, withDirectives, type VNode } from 'vue';
import { z } from 'zod';
import TextField from './TextField.vue';
import InputTable from './InputTable.vue';
import Autocomplete from './Autocomplete.vue';
import IconPlus from './icons/IconPlus.vue';
import { useForm } from '../composables/useForm';
import { useNumberEntry } from '../composables/useNumberEntry';
import { parseNumberEntry } from '../support/numberEntry';
import { percentageField } from '@/shared';
import { vTooltip, tooltipBuildCount } from '../composables/tooltip';
import { trustHtml } from '../support/trustedHtml';
import type { TableRow } from './types';

const wrappers: VueWrapper[] = [];
afterEach(() => {
  while (wrappers.length) wrappers.pop()!.unmount();
  document.body.innerHTML = '';
});

describe('number entry', () => {
  it.each([
    ['2*12.5', { min: 0, max: 100 }, 25],
    ['500', { min: 0, max: 100 }, 100],
    ['-3', { min: 0 }, 0],
    ['1/3', { decimals: 2 }, 0.33],
    ['  64.4999 ', { decimals: 0 }, 64],
  ])('%s under %o stores %s', (text, rule, value) => {
    expect(parseNumberEntry(text, rule)).toEqual({ ok: true, value });
  });

  it.each(['abc', '2(3)', '1/0', ''])('%s is refused', (text) => {
    expect(parseNumberEntry(text)).toEqual({ ok: false });
  });

  // A field bound to a stored number: shows what was stored after each entry.
  const stored = ref(40);
  const NumberHarness = defineComponent({
    setup() {
      const entry = useNumberEntry(
        () => stored.value,
        (v) => (stored.value = v),
        { min: 0, max: 100, decimals: 1 },
      );
      return () => h(TextField, { name: 'Sag', modelValue: entry.text.value, onSubmit: entry.submit });
    },
  });

  async function enter(wrapper: VueWrapper, text: string): Promise<string> {
    const input = wrapper.get('input');
    await input.setValue(text);
    await input.trigger('blur');
    await nextTick();
    await nextTick();
    return (input.element as HTMLInputElement).value;
  }

  it('parses, clamps and redisplays the stored value in a text field', async () => {
    const wrapper = mount(NumberHarness);
    wrappers.push(wrapper);
    const vm = {
      get stored() {
        return stored.value;
      },
    };
    expect(await enter(wrapper, '10*3 + 0.25')).toBe('30.3');
    expect(vm.stored).toBe(30.3);
    expect(await enter(wrapper, '250')).toBe('100');
    expect(vm.stored).toBe(100);
    expect(await enter(wrapper, 'lots')).toBe('100');
    expect(await enter(wrapper, '100')).toBe('100');
    const input = wrapper.get('input');
    await input.setValue('7*2');
    await input.trigger('keydown', { key: 'Enter' });
    await nextTick();
    expect(vm.stored).toBe(14);
    expect((input.element as HTMLInputElement).value).toBe('14');
  });

  it('a plain text field gives the model the trimmed text and submits it on leaving', async () => {
    const onUpdate = vi.fn();
    const onSubmit = vi.fn();
    const wrapper = mount(TextField, { props: { modelValue: '', 'onUpdate:modelValue': onUpdate, onSubmit } });
    wrappers.push(wrapper);
    const input = wrapper.get('input');
    await input.setValue('  Frame A ');
    expect(onUpdate).toHaveBeenLastCalledWith('Frame A');
    expect((input.element as HTMLInputElement).value).toBe('  Frame A ');
    await input.trigger('blur');
    expect(onSubmit).toHaveBeenCalledWith('Frame A');
  });
});

describe('useForm', () => {
  const schema = z.object({
    name: z.string().min(1, 'Name is required'),
    share: percentageField,
    note: z.string().refine((v) => v.length < 5, {}),
  });

  it('submitting a field validates it and refreshes the other touched fields', () => {
    const form = useForm(schema, { name: '', share: '50', note: '' });
    form.fields.share.handleFieldSubmit('abc');
    expect(form.fields.share).toMatchObject({ touched: true, error: true, helperText: 'Not a number' });
    expect(form.fields.name.error).toBe(false);
    form.fields.name.handleFieldSubmit('');
    expect(form.fields.name.touched).toBe(false);
    form.fields.share.handleFieldChange('20');
    expect(form.fields.share.error).toBe(false);
    form.fields.note.handleFieldSubmit('toolong');
    expect(form.fields.note.helperText).not.toBe('');
    expect(form.fields.share.error).toBe(false);
  });

  it('validateForm marks every field and answers the parsed values or an error', () => {
    const form = useForm(schema, { name: '', share: 150, note: '' });
    expect(form.validateForm()).toEqual({ error: true, values: null });
    expect(form.fields.name).toMatchObject({ touched: true, error: true, helperText: 'Name is required' });
    expect(form.fields.share.helperText).toBe('Not a valid percentage');
    form.fields.name.handleFieldChange('Frame');
    form.fields.share.handleFieldChange('25');
    expect(form.validateForm()).toEqual({ error: false, values: { name: 'Frame', share: 0.25, note: '' } });
    expect(form.hasChanged()).toBe(true);
    form.resetForm();
    expect(form.getValues()).toEqual({ name: '', share: 150, note: '' });
    expect(form.hasChanged()).toBe(false);
  });

  it('runs the cross-field check and sets and clears field errors', () => {
    const form = useForm(z.object({ a: z.string(), b: z.string() }), { a: 'x', b: 'y' }, (v, ctx) => {
      if (v.a !== v.b) ctx.addIssue({ code: 'custom', path: ['b'], message: 'Must match' });
    });
    expect(form.validateForm().error).toBe(true);
    expect(form.fields.b.helperText).toBe('Must match');
    expect(form.fields.a.error).toBe(false);
    form.setFieldError('a', 'Taken');
    expect(form.fields.a).toMatchObject({ error: true, helperText: 'Taken' });
    form.clearFieldError('a');
    expect(form.fields.a.error).toBe(false);
  });
});

describe('InputTable', () => {
  const rows = (): TableRow[] => [
    { key: 'reach', name: 'Reach', values: ['450', '470'] },
    { key: 'stack', name: 'Stack', values: ['620', '630'], disabledColumns: [1] },
    { key: 'hidden', name: 'Hidden', values: ['1', '2'], hide: true },
    { key: 'wheel', name: 'Wheel', values: ['29', '29'] },
  ];

  function mountTable(props: Record<string, unknown> = {}): VueWrapper {
    const wrapper = mount(InputTable, { props: { tableData: rows(), headerRow: ['', 'S', 'M'], evaluateExpressions: true, ...props }, attachTo: document.body });
    wrappers.push(wrapper);
    return wrapper;
  }

  it('evaluates typed arithmetic and reports the change; read-only cells report nothing', async () => {
    const wrapper = mountTable();
    expect(wrapper.findAll('[role="row"]')).toHaveLength(4);
    const cells = wrapper.findAll('input');
    await cells[0]!.setValue('440 + 15');
    await cells[0]!.trigger('blur');
    expect(wrapper.emitted('change')).toEqual([[{ rowKey: 'reach', column: 0, newText: '455', oldText: '450' }]]);
    await cells[1]!.setValue('2(3)');
    await cells[1]!.trigger('keydown', { key: 'Enter' });
    expect(wrapper.emitted('change')![1]).toEqual([{ rowKey: 'reach', column: 1, newText: '2(3)', oldText: '470' }]);
    await cells[3]!.setValue('999');
    await cells[3]!.trigger('blur');
    expect(wrapper.emitted('change')).toHaveLength(2);
  });

  it('keeps typed text until the data changes; Escape puts the shown value back', async () => {
    const wrapper = mountTable({ evaluateExpressions: false });
    const cell = () => wrapper.findAll('input')[0]!;
    await cell().setValue('451');
    await cell().trigger('blur');
    expect((cell().element as HTMLInputElement).value).toBe('451');
    await wrapper.setProps({ tableData: rows() });
    expect((cell().element as HTMLInputElement).value).toBe('450');
    await cell().setValue('9');
    await cell().trigger('keydown', { key: 'Escape' });
    expect((cell().element as HTMLInputElement).value).toBe('450');
  });

  it('keeps one cell in the tab order and moves it with the keys, clamped to shown cells', async () => {
    const wrapper = mountTable();
    const stops = () => wrapper.findAll('input').filter((i) => i.attributes('tabindex') === '0');
    expect(stops()).toHaveLength(1);
    const first = wrapper.findAll('input')[0]!;
    await first.trigger('focus');
    await first.trigger('keydown', { key: 'PageDown' });
    await nextTick();
    expect(document.activeElement?.getAttribute('data-cell')).toBe('2:0');
    (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key: 'End', ctrlKey: true, bubbles: true }));
    await nextTick();
    expect(document.activeElement?.getAttribute('data-cell')).toBe('2:1');
    (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key: 'Home', ctrlKey: true, bubbles: true }));
    await nextTick();
    expect(document.activeElement?.getAttribute('data-cell')).toBe('0:0');
    expect(stops()).toHaveLength(1);
  });
});

describe('InputTable check boxes', () => {
  it('the head check box shows a mixed state and selects all', async () => {
    const wrapper = mount(InputTable, {
      props: {
        showCheckbox: true,
        tableData: [
          { key: 'a', name: 'A', values: ['1'], isChecked: true },
          { key: 'b', name: 'B', values: ['2'] },
        ],
      },
    });
    wrappers.push(wrapper);
    const head = wrapper.get('input[aria-label="Select all rows"]');
    expect(head.attributes('aria-checked')).toBe('mixed');
    await head.setValue(true);
    expect(wrapper.emitted('checkAll')).toEqual([[true]]);
    await wrapper.findAll('input[type="checkbox"]')[2]!.setValue(true);
    expect(wrapper.emitted('check')).toEqual([['b', true]]);
  });
});

describe('Autocomplete', () => {
  it('filters case-insensitively, picks with the keys and says when nothing matches', async () => {
    const onSubmit = vi.fn();
    const wrapper = mount(Autocomplete, { props: { options: ['Coil', 'Air', 'Coil XL'], onSubmit }, attachTo: document.body });
    wrappers.push(wrapper);
    const input = wrapper.get('input');
    await input.setValue('coil');
    expect(wrapper.findAll('[role="option"]').map((o) => o.text())).toEqual(['Coil', 'Coil XL']);
    await input.trigger('keydown', { key: 'ArrowDown' });
    await input.trigger('keydown', { key: 'ArrowDown' });
    await input.trigger('keydown', { key: 'Enter' });
    expect(onSubmit).toHaveBeenCalledWith('Coil XL');
    await input.setValue('zzz');
    expect(wrapper.text()).toContain('No results found.');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    await nextTick();
    expect(wrapper.find('[role="listbox"]').exists()).toBe(false);
  });
});

describe('tooltips and icons', () => {
  it('does not rebuild a tooltip whose trusted markup is equal', async () => {
    const content = ref<unknown>(trustHtml('<b>Reach</b>'));
    // Mount a host carrying the directive directly.
    const Direct = defineComponent({
      setup() {
        return () => {
          const node = h('span', { id: 'direct' }, 'Reach');
          return withTooltip(node, { content: content.value, show: true });
        };
      },
    });
    const direct = mount(Direct, { attachTo: document.body });
    wrappers.push(direct);
    const el = document.getElementById('direct')!;
    expect(document.querySelector('.app-tooltip-box')?.innerHTML).toContain('<b>Reach</b>');
    expect(tooltipBuildCount(el)).toBe(1);
    content.value = trustHtml('<b>Reach</b>');
    await nextTick();
    expect(tooltipBuildCount(el)).toBe(1);
    content.value = trustHtml('<b>Stack</b>');
    await nextTick();
    expect(tooltipBuildCount(el)).toBe(2);
    expect(document.querySelectorAll('.app-tooltip-box')).toHaveLength(1);
  });

  it('closes a tooltip when its trigger is used or left, and focus handed back after a click shows none', async () => {
    vi.useFakeTimers();
    const menu = mount(IconPlus, { props: { onClick: () => undefined, tooltip: 'Open app menu' }, attachTo: document.body });
    wrappers.push(menu);
    const button = menu.get('button').element as HTMLElement;
    const fire = (target: EventTarget, type: string, init: EventInit & { key?: string } = {}) =>
      target.dispatchEvent(type === 'keydown' ? new KeyboardEvent(type, { bubbles: true, ...init }) : new Event(type, { bubbles: true }));
    const shown = () => document.querySelectorAll('.app-tooltip-box').length;
    const click = () => ['pointerdown', 'mousedown', 'click'].forEach((type) => fire(button, type));

    fire(button, 'mouseenter');
    vi.advanceTimersByTime(1000);
    expect(shown()).toBe(1);
    click();
    expect(shown()).toBe(0);
    // The menu or dialog closes and hands focus back to its trigger.
    fire(button, 'focusin');
    vi.advanceTimersByTime(1000);
    expect(shown()).toBe(0);
    fire(button, 'mouseleave');

    // Clicked before the delay ran out: it never shows.
    fire(button, 'mouseenter');
    click();
    vi.advanceTimersByTime(1000);
    expect(shown()).toBe(0);
    fire(button, 'mouseleave');

    // Keyboard focus shows it; pressing the button closes it; tabbing back shows it again.
    fire(document, 'keydown', { key: 'Tab' });
    fire(button, 'focusin');
    vi.advanceTimersByTime(1000);
    expect(shown()).toBe(1);
    fire(document, 'keydown', { key: 'Enter' });
    fire(button, 'click');
    expect(shown()).toBe(0);
    fire(button, 'focusin');
    vi.advanceTimersByTime(1000);
    expect(shown()).toBe(0);
    fire(button, 'focusout');
    fire(document, 'keydown', { key: 'Tab' });
    fire(button, 'focusin');
    vi.advanceTimersByTime(1000);
    expect(shown()).toBe(1);
    vi.useRealTimers();
  });

  it('writes the icon-button rule to the console for a clickable icon without a tooltip', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    wrappers.push(mount(IconPlus, { props: { onClick: () => undefined } }));
    expect(spy).toHaveBeenCalledWith('A tooltip must be explicitly skipped for an icon button');
    spy.mockClear();
    const named = mount(IconPlus, { props: { onClick: () => undefined, tooltip: 'Add size' } });
    wrappers.push(named, mount(IconPlus, { props: { onClick: () => undefined, skipTooltip: true } }));
    expect(spy).not.toHaveBeenCalled();
    expect(named.get('button').attributes('aria-label')).toBe('Add size');
    spy.mockRestore();
  });
});

function withTooltip(node: VNode, value: unknown): VNode {
  return withDirectives(node, [[vTooltip, value]]);
}
