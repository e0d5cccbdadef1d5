// Mounting sign-in pages for component tests: fake timers around each test,
// pages unmounted after it, and a routed page with a memory-history router
// holding the page and plain stand-ins for the pages it goes on to, a pinia
// whose user store runs on the context's memory cloud, and a signed-in user.
import { afterEach, beforeEach, vi } from 'vitest';
import { defineComponent, h, type Component } from 'vue';
import { mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { createMemoryHistory, createRouter, RouterView } from 'vue-router';
import { linkUserStore, useUserStore } from '@/stores/user';
import { MemoryCloud, type MemoryUserSeed } from '@/cloud/adapters/memory';
import { SIGN_IN_CONTEXT, type SignInContext } from './context';
import { signInContext } from './testing';

export const settle = async (): Promise<void> => {
  for (let i = 0; i < 8; i++) await vi.advanceTimersByTimeAsync(0);
};

const mounted = new Set<VueWrapper>();

/** Fake timers around each test of the calling file; pages still mounted after a test are unmounted. */
export function withPageTimers(): void {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => {
    for (const wrapper of mounted) wrapper.unmount();
    mounted.clear();
    document.body.innerHTML = '';
    vi.useRealTimers();
  });
}

/** Unmounts a page during a test (the user leaves it). */
export function leavePage(wrapper: VueWrapper): void {
  mounted.delete(wrapper);
  wrapper.unmount();
}

/** Mounts a page component on a sign-in context. */
export function mountPage(component: Component, ctx: SignInContext): VueWrapper {
  const wrapper = mount(component, { global: { provide: { [SIGN_IN_CONTEXT]: ctx } } });
  mounted.add(wrapper);
  return wrapper;
}

const stub = (name: string) => defineComponent({ render: () => h('p', { 'data-page': name }, name) });

export async function routedPage(
  path: string,
  name: string,
  component: Component,
  address: string,
  seed: MemoryUserSeed = { email: 'rider@example.org', emailVerified: true },
) {
  const cloud = new MemoryCloud();
  const [uid] = cloud.seedUsers([seed]);
  const t = signInContext(cloud);
  const pinia = createPinia();
  setActivePinia(pinia);
  linkUserStore({ services: Promise.resolve({ auth: t.auth, data: t.data }), openBikes: null });
  const user = useUserStore(pinia);
  await t.auth.loginCustomToken(cloud.mintCustomToken(uid!));
  await settle();

  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path, name, component, props: { page: name } },
      { path: '/login', name: 'login', component: stub('login') },
      { path: '/main', name: 'main', component: stub('main') },
      { path: '/:other(.*)*', name: 'other', component: stub('other') },
    ],
  });
  await router.push(address);
  const wrapper: VueWrapper = mount(RouterView, {
    global: { plugins: [router, pinia], provide: { [SIGN_IN_CONTEXT]: t.ctx } },
    attachTo: document.body,
  });
  mounted.add(wrapper);
  await settle();

  const buttons = (label: string) => wrapper.findAll('button').filter((b) => b.text() === label);
  const button = (label: string) => {
    const found = buttons(label)[0];
    if (!found) throw new Error(`no button "${label}" in: ${wrapper.text()}`);
    return found;
  };
  const press = async (label: string) => {
    await button(label).trigger('click');
    await settle();
  };
  return { ...t, uid: uid!, user, router, wrapper, button, buttons, press, text: () => wrapper.text() };
}
