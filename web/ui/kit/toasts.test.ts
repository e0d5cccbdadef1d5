// @vitest-environment happy-dom
// The toast stack and its toasts as the page shows them.
import { describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import { nextTick } from 'vue';
import { Toaster, TOAST_LIFETIME_MS } from '@/shared';
import ToastStack from './ToastStack.vue';
import { setExternalLinkOpener } from '../support/externalLink';
import { withFakeToastTimers } from '@/shared/testing';

describe('toast stack', () => {
  withFakeToastTimers();

  it('appear, update and disappear after 5,000 ms', async () => {
    const wrapper = mount(ToastStack, { attachTo: document.body });
    const id = Toaster.toast('Saving', 'info');
    expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/);
    await nextTick();
    expect(wrapper.text()).toContain('Saving');
    Toaster.updateToast(id, 'Saved');
    await nextTick();
    expect(wrapper.text()).toContain('Saved');
    vi.advanceTimersByTime(TOAST_LIFETIME_MS - 1);
    expect(Toaster.toasts).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(Toaster.toasts).toHaveLength(0);
    wrapper.unmount();
  });

  it('a persistent toast stays until burned or dismissed', async () => {
    const wrapper = mount(ToastStack, { attachTo: document.body });
    Toaster.toast('Downloading update', 'info', { persists: true });
    vi.advanceTimersByTime(60_000);
    await nextTick();
    expect(Toaster.toasts).toHaveLength(1);
    await wrapper.get('button[aria-label="Dismiss"]').trigger('click');
    expect(Toaster.toasts).toHaveLength(0);
    wrapper.unmount();
  });

  it('renders known placeholders as links opened outside, others literally', async () => {
    const opened: string[] = [];
    setExternalLinkOpener((url) => {
      opened.push(url);
      return true;
    });
    const wrapper = mount(ToastStack, { attachTo: document.body });
    Toaster.toast('See {guide} or {faq}', 'error', { links: { guide: { label: 'the guide', href: 'https://docs.test/g' } } });
    await nextTick();
    const links = wrapper.findAll('a');
    expect(links).toHaveLength(1);
    expect(links[0]!.text()).toBe('the guide');
    expect(wrapper.text()).toContain('or {faq}');
    await links[0]!.trigger('click', { button: 0 });
    expect(opened).toEqual(['https://docs.test/g']);
    wrapper.unmount();
  });
});
