// @vitest-environment happy-dom
// App events: the bus, the once-per-page registration with its desktop part,
// the shortcut list's filter, the global key bindings and the key tests.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { clearToasts } from '@/shared/testing';
import { appMenuItems } from '../nav/appMenu';
import { AppEventBus } from '@/ui/events/bus';
import { bikeStepOf, globalShortcutFor, isShortcutListKey, type KeyPress, type ShortcutContext } from '@/ui/events/keys';
import { shortcutsFor } from './shortcutTable';
// Loaded once here, so that the fresh copies the registration tests import
// after resetting the modules need no transform of the stores' modules.
import './handlers';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  clearToasts();
});

describe('AppEventBus', () => {
  it('calls handlers in the order added, once per emit, until removed', () => {
    const calls: string[] = [];
    const first = (p?: unknown) => calls.push(`first ${String(p)}`);
    const removeFirst = AppEventBus.on('test:order', first);
    const removeSecond = AppEventBus.on('test:order', (p) => calls.push(`second ${String(p)}`));
    // The same function added twice runs twice.
    const removeAgain = AppEventBus.on('test:order', first);
    AppEventBus.emit('test:order', 1);
    AppEventBus.emit('test:order', 2);
    expect(calls).toEqual(['first 1', 'second 1', 'first 1', 'first 2', 'second 2', 'first 2']);
    calls.length = 0;
    removeFirst();
    AppEventBus.emit('test:order', 3);
    expect(calls).toEqual(['second 3', 'first 3']);
    removeSecond();
    removeAgain();
    AppEventBus.emit('test:order', 4);
    AppEventBus.emit('onshape:sync');
    expect(calls).toEqual(['second 3', 'first 3']);
  });
});

describe('handler registration', () => {
  beforeEach(() => {
    vi.resetModules();
    setActivePinia(createPinia());
  });

  async function fresh() {
    const [{ registerAppEventHandlers }, { AppEventBus: bus }, { useViewDataStore }, { Toaster }] = await Promise.all([
      import('./handlers'),
      import('@/ui/events/bus'),
      import('@/stores/viewData'),
      import('@/shared'),
    ]);
    const pinia = createPinia();
    return { registerAppEventHandlers, bus, view: useViewDataStore(pinia), pinia, Toaster };
  }

  it('registers once per page: a second call adds nothing, desktop handlers come before the update check', async () => {
    const { registerAppEventHandlers, bus, view, pinia } = await fresh();
    const order: string[] = [];
    const loadDesktop = vi.fn(async () => ({
      registerDesktopHandlers: () => void order.push('desktop'),
      startUpdatePrompt: async () => void order.push('update'),
    }));
    await registerAppEventHandlers(pinia, { desktop: true, loadDesktop });
    await registerAppEventHandlers(pinia, { desktop: true, loadDesktop });
    expect(order).toEqual(['desktop', 'update']);
    expect(loadDesktop).toHaveBeenCalledTimes(1);
    // The user store is left for the session start to make, linked to the cloud.
    expect(Object.keys(pinia.state.value)).not.toContain('user');
    bus.emit('toggle:shortcuts');
    expect(view.state.showShortcutsModal).toBe(true);
    bus.emit('toggle:sidebar', 'rightSidebar');
    bus.emit('toggle:sidebar', 'bottomSidebar');
    expect(view.state.rightSidebar).toBe(false);
    expect(view.state.leftSidebar).toBe(true);
  });

  it('reports desktop handlers that fail to register, and the general ones keep working', async () => {
    const { registerAppEventHandlers, bus, view, pinia, Toaster } = await fresh();
    const emit = vi.spyOn(Toaster, 'emit').mockImplementation(() => undefined);
    const update = vi.fn();
    await registerAppEventHandlers(pinia, {
      desktop: true,
      loadDesktop: async () => ({
        registerDesktopHandlers: () => {
          throw new Error('no window helpers');
        },
        startUpdatePrompt: update,
      }),
    });
    expect(emit).toHaveBeenCalledWith('Desktop handlers failed to register', 'error', {
      feature: 'Desktop',
      additionalData: { error: 'no window helpers' },
    });
    expect(update).not.toHaveBeenCalled();
    bus.emit('toggle:messages');
    expect(view.state.showMessagesModal).toBe(true);
  });
});

describe('shortcut list', () => {
  const actions = (platform: 'web' | 'desktop' | 'onshape', singleKeys: boolean) =>
    shortcutsFor(platform, singleKeys).flatMap((s) => s.entries.map((e) => e.action));

  it('holds the desktop entries only, and "?" only where single keys are on', () => {
    const desktop = actions('desktop', true);
    expect(desktop).toEqual(expect.arrayContaining(['Zoom in', 'Exit', 'Save the selected bike to a new file', 'Show keyboard shortcuts']));
    expect(desktop).not.toContain('Switch bike');
    expect(desktop).not.toContain('Save the selected bike to its database');
    expect(actions('desktop', false)).not.toContain('Show keyboard shortcuts');
    expect(actions('onshape', true)).toContain('Switch bike');
  });

  it('drops a section left empty', () => {
    expect(shortcutsFor('onshape', true).map((s) => s.title)).toEqual(['General', 'Bike']);
    expect(shortcutsFor('onshape', false).map((s) => s.title)).toEqual(['Bike']);
  });
});

describe('global key bindings', () => {
  const context: ShortcutContext = {
    path: '/daq',
    signedIn: true,
    singleKeyShortcuts: true,
    shortcutsShown: false,
    loadPanelShown: false,
    modalOpen: false,
  };
  const input = () => Object.assign(document.createElement('input'), { type: 'text' });
  const press = (key: string, mods: Partial<KeyPress> = {}): KeyPress => ({
    key,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    repeat: false,
    target: document.body,
    ...mods,
  });
  const ctrl = { ctrlKey: true };
  const ctrlShift = { ctrlKey: true, shiftKey: true };

  it.each<[string, KeyPress, Partial<ShortcutContext>, { event: string | null; payload?: unknown } | null]>([
    ['Ctrl+Shift+= zooms in', press('=', ctrlShift), {}, { event: 'zoom:in' }],
    ['Ctrl+Shift++ zooms in', press('+', ctrlShift), {}, { event: 'zoom:in' }],
    ['Cmd+Shift++ zooms in', press('+', { metaKey: true, shiftKey: true }), {}, { event: 'zoom:in' }],
    ['Ctrl+= does nothing', press('=', ctrl), {}, null],
    ['Ctrl+Shift+) resets the zoom', press(')', ctrlShift), {}, { event: 'zoom:reset' }],
    ['Ctrl+Shift+_ zooms out', press('_', ctrlShift), {}, { event: 'zoom:out' }],
    ['Ctrl+B toggles the left sidebar', press('b', ctrl), {}, { event: 'toggle:sidebar', payload: 'leftSidebar' }],
    ['Ctrl+Shift+B (upper case) the right one', press('B', ctrlShift), {}, { event: 'toggle:sidebar', payload: 'rightSidebar' }],
    ['Ctrl+S saves', press('s', ctrl), {}, { event: 'file:save', payload: { forceSaveAs: false } }],
    ['Ctrl+Shift+S saves as', press('S', ctrlShift), {}, { event: 'file:save', payload: { forceSaveAs: true } }],
    ['Ctrl+Alt+S is no shortcut', press('s', { ctrlKey: true, altKey: true }), {}, null],
    ['Ctrl+S in a text field still saves', press('s', { ctrlKey: true, target: input() }), {}, { event: 'file:save', payload: { forceSaveAs: false } }],
    ['Ctrl+O on the data-logger page opens a file', press('o', ctrl), {}, { event: 'file:open' }],
    ['Ctrl+O on the editor toggles the load panel', press('o', ctrl), { path: '/main' }, { event: 'toggle:loadPanel' }],
    ['Ctrl+O on the editor with the panel open', press('o', ctrl), { path: '/main', loadPanelShown: true }, { event: null }],
    ['Ctrl+O on the editor under a modal', press('o', ctrl), { path: '/main', modalOpen: true }, { event: null }],
    ['Ctrl+Shift+O opens a file on the editor too', press('O', ctrlShift), { path: '/main' }, { event: 'file:open' }],
    ['Ctrl+Q exits', press('q', ctrl), {}, { event: 'app:exit' }],
    ['? opens the shortcut list', press('?', { shiftKey: true }), {}, { event: 'toggle:shortcuts' }],
    ['? typed into a field only types', press('?', { shiftKey: true, target: input() }), {}, null],
    ['? with single-key shortcuts off', press('?'), { singleKeyShortcuts: false }, null],
    ['? while signed out', press('?'), { signedIn: false }, null],
    ['? with the list shown', press('?'), { shortcutsShown: true }, null],
    ['? held down', press('?', { repeat: true }), {}, null],
  ])('%s', (_, event, extra, expected) => {
    expect(globalShortcutFor(event, { ...context, ...extra })).toEqual(expected);
  });

  it('reads text inputs by their type and editable regions by their attribute', () => {
    const region = document.createElement('div');
    region.setAttribute('contenteditable', 'true');
    const inside = document.createElement('span');
    region.append(inside);
    const off = document.createElement('div');
    off.setAttribute('contenteditable', 'false');
    const cases: [EventTarget, boolean][] = [
      [Object.assign(document.createElement('input'), { type: 'number' }), false],
      [Object.assign(document.createElement('input'), { type: 'checkbox' }), true],
      [document.createElement('textarea'), false],
      [inside, false],
      [off, true],
    ];
    for (const [target, opens] of cases) expect(isShortcutListKey(press('?', { target }))).toBe(opens);
  });

  it('steps bikes with Shift and the arrows, outside text inputs and without other modifiers', () => {
    expect(bikeStepOf(press('ArrowLeft', { shiftKey: true }))).toBe(-1);
    expect(bikeStepOf(press('ArrowRight', { shiftKey: true }))).toBe(1);
    expect(bikeStepOf(press('ArrowRight'))).toBeNull();
    expect(bikeStepOf(press('ArrowRight', { shiftKey: true, ctrlKey: true }))).toBeNull();
    expect(bikeStepOf(press('ArrowLeft', { shiftKey: true, target: input() }))).toBeNull();
  });
});

describe('app menu', () => {
  const base = {
    path: '/team',
    hasClaims: true,
    sessionRoute: true,
    assistantAccessConfigured: false,
    singleKeyShortcuts: true,
    messageCount: 2,
    zoom: 100,
    darkMode: false,
    docsUrl: 'https://kinetrix.app/docs',
  };
  const labels = (extra: Partial<typeof base> & { apple?: boolean } = {}) =>
    appMenuItems({ ...base, ...extra }).map((i) => (i.kind === 'item' ? `${i.label}${i.hint ? ` [${i.hint}]` : ''}` : i.kind));

  it('shows its shortcuts in Apple notation for an Apple user agent', () => {
    vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15' });
    expect(labels({ path: '/main' })).toContain('Save File As [⌘⇧S]');
    vi.stubGlobal('navigator', { userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36' });
    expect(labels({ path: '/main' })).toContain('Save File As [Ctrl+Shift+S]');
  });

  it('offers "Agent Access" only on a session route with access configured, and "?" only with single keys', () => {
    const items = labels({ assistantAccessConfigured: true, singleKeyShortcuts: false, apple: false });
    expect(items.slice(items.indexOf('Team'), items.indexOf('Help') + 1)).toEqual(['Team', 'Agent Access', 'Settings', 'Help']);
    expect(items).toContain('Keyboard Shortcuts');
    expect(items).toContain('Messages [2 new messages]');
    expect(labels({ assistantAccessConfigured: true, sessionRoute: false })).not.toContain('Agent Access');
  });
});
