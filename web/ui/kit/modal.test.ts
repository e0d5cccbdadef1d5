// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, type VueWrapper } from '@vue/test-utils';
import { defineComponent, h, nextTick, ref } from 'vue';
import Modal from './Modal.vue';
import ButtonMenu from './ButtonMenu.vue';
import MenuItem from './MenuItem.vue';
import { ModalStack } from '../composables/modalStack';

const wrappers: VueWrapper[] = [];
afterEach(() => {
  while (wrappers.length) wrappers.pop()!.unmount();
  document.body.innerHTML = '';
});

function key(name: string, init: KeyboardEventInit = {}): void {
  (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, ...init }));
}

const Harness = defineComponent({
  setup() {
    const outer = ref(false);
    const inner = ref(false);
    return () => [
      h('button', { id: 'opener', onClick: () => (outer.value = true) }, 'Open'),
      h(
        Modal,
        { show: outer.value, title: 'Outer', 'onUpdate:show': (v: boolean) => (outer.value = v) },
        () => [
          h('button', { id: 'plain' }, 'Plain'),
          h('input', { id: 'name', type: 'text' }),
          h('button', { id: 'open-inner', onClick: () => (inner.value = true) }, 'More'),
        ],
      ),
      h(
        Modal,
        { show: inner.value, 'onUpdate:show': (v: boolean) => (inner.value = v), hideClose: true },
        () => [h('button', { id: 'inner-ok' }, 'OK')],
      ),
    ];
  },
});

async function openHarness(): Promise<VueWrapper> {
  const wrapper = mount(Harness, { attachTo: document.body });
  wrappers.push(wrapper);
  const opener = document.getElementById('opener') as HTMLButtonElement;
  opener.focus();
  opener.click();
  await nextTick();
  await nextTick();
  return wrapper;
}

describe('Modal and ModalStack', () => {
  it('focuses the first form field, labels the dialog and gives focus back on close', async () => {
    await openHarness();
    expect(document.activeElement?.id).toBe('name');
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(document.getElementById(dialog.getAttribute('aria-labelledby')!)?.textContent).toBe('Outer');
    key('Escape');
    await nextTick();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement?.id).toBe('opener');
    expect(ModalStack.anyOpen()).toBe(false);
  });

  it('stacks modals and Escape closes the top one first; Shift+Escape closes nothing', async () => {
    await openHarness();
    const more = document.getElementById('open-inner') as HTMLButtonElement;
    more.focus();
    more.click();
    await nextTick();
    await nextTick();
    expect(ModalStack.size).toBe(2);
    expect(document.activeElement?.id).toBe('inner-ok');
    const unnamed = document.querySelectorAll('[role="dialog"]')[1]!;
    expect(unnamed.getAttribute('aria-label')).toBe('Dialog');

    key('Escape', { shiftKey: true });
    await nextTick();
    expect(ModalStack.size).toBe(2);

    key('Escape');
    await nextTick();
    expect(ModalStack.size).toBe(1);
    expect(document.getElementById('inner-ok')).toBeNull();
    expect(document.getElementById('name')).not.toBeNull();
    expect(document.activeElement?.id).toBe('open-inner');

    key('Escape');
    await nextTick();
    expect(ModalStack.size).toBe(0);
  });

  it('wraps Tab from the last control to the first and back', async () => {
    await openHarness();
    const dialog = document.querySelector<HTMLElement>('[role="dialog"]')!;
    const close = dialog.querySelector<HTMLElement>('button[aria-label="Close dialog"]')!;
    document.getElementById('open-inner')!.focus();
    key('Tab');
    expect(document.activeElement).toBe(close);
    key('Tab', { shiftKey: true });
    expect(document.activeElement?.id).toBe('open-inner');
  });

  it('pulls focus that leaves the top modal back into it', async () => {
    await openHarness();
    document.getElementById('opener')!.focus();
    expect(document.querySelector('[role="dialog"]')!.contains(document.activeElement)).toBe(true);
  });

  it('closes on a press on the mask and on the close icon, and tells the owner', async () => {
    const onUpdate = vi.fn();
    const wrapper = mount(Modal, {
      props: { show: true, title: 'T', 'onUpdate:show': onUpdate },
      attachTo: document.body,
      slots: { default: () => h('p', 'Body') },
    });
    wrappers.push(wrapper);
    await nextTick();
    document.querySelector<HTMLElement>('.modal-dialog')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(onUpdate).not.toHaveBeenCalled();
    document.querySelector<HTMLElement>('.modal-mask')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(onUpdate).toHaveBeenCalledWith(false);
    document.querySelector<HTMLElement>('button[aria-label="Close dialog"]')!.click();
    expect(onUpdate).toHaveBeenCalledTimes(2);
  });

  it('lets page shortcuts pass only a modal that allows them', async () => {
    const wrapper = mount(Modal, { props: { show: true, pageShortcuts: true }, attachTo: document.body });
    wrappers.push(wrapper);
    await nextTick();
    expect(ModalStack.blocksShortcuts()).toBe(false);
    await wrapper.setProps({ pageShortcuts: false, show: false });
    await wrapper.setProps({ show: true });
    expect(ModalStack.blocksShortcuts()).toBe(true);
  });
});

describe('ButtonMenu', () => {
  const MenuHarness = defineComponent({
    emits: ['pick'],
    setup(_, { emit }) {
      return () =>
        h(
          ButtonMenu,
          { role: 'menu', onSelect: (item: { label: string }) => emit('pick', item.label) },
          {
            button: () => h('button', { id: 'menu-button' }, 'File'),
            default: () => [
              h(MenuItem, { label: 'Open' }),
              h(MenuItem, { label: 'Save', disabled: true }),
              h(MenuItem, { label: 'Export' }),
              h(MenuItem, { label: 'Quit' }),
            ],
          },
        );
    },
  });

  it('focuses items, moves with the keys, closes on Escape before a modal beneath', async () => {
    const wrapper = mount(MenuHarness, { attachTo: document.body });
    wrappers.push(wrapper);
    const button = document.getElementById('menu-button')!;
    button.focus();
    button.click();
    await nextTick();
    await nextTick();
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect(document.activeElement?.textContent?.trim()).toBe('Open');
    key('ArrowDown');
    expect(document.activeElement?.textContent?.trim()).toBe('Export');
    key('End');
    expect(document.activeElement?.textContent?.trim()).toBe('Quit');
    key('ArrowDown');
    expect(document.activeElement?.textContent?.trim()).toBe('Open');
    key('q');
    expect(document.activeElement?.textContent?.trim()).toBe('Quit');
    key('Escape');
    await nextTick();
    expect(document.querySelector('[role="menu"]')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('reports a pressed item and closes; a disabled item does nothing', async () => {
    const wrapper = mount(MenuHarness, { attachTo: document.body });
    wrappers.push(wrapper);
    document.getElementById('menu-button')!.click();
    await nextTick();
    const items = document.querySelectorAll<HTMLElement>('[role="menuitem"]');
    items[1]!.click();
    expect(wrapper.emitted('pick')).toBeUndefined();
    items[2]!.click();
    await nextTick();
    expect(wrapper.emitted('pick')).toEqual([['Export']]);
    expect(document.querySelector('[role="menu"]')).toBeNull();
  });

  it('closes on an outside press', async () => {
    const wrapper = mount(MenuHarness, { attachTo: document.body });
    wrappers.push(wrapper);
    document.getElementById('menu-button')!.click();
    await nextTick();
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    await nextTick();
    expect(document.querySelector('[role="menu"]')).toBeNull();
  });
});
