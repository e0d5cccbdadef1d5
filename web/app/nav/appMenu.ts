// The app menu's items for the page's current state, in order. Each item
// shows its shortcut as one text in the platform's key notation.
import { SHORTCUT_LABELS as L } from '@/ui/events/shortcutLabels';
import type { FileSavePayload } from '@/ui/events/bus';
import { keyCapText } from '@/ui/support/keyCaps';
import { ZOOM_DEFAULT, canStepZoom } from '@/ui/support/zoom';

/** What an item does: emit an app event, go to a page, or open an outside address. */
export type MenuAction =
  | { event: string; payload?: unknown }
  | { route: string }
  | { external: string };

export type AppMenuItem =
  | { kind: 'separator' }
  | { kind: 'profile' }
  | {
      kind: 'item';
      label: string;
      /** The shortcut in the platform's notation, or another short hint. */
      hint?: string;
      danger?: boolean;
      disabled?: boolean;
      /** The menu stays open after the item runs (the zoom items). */
      keepOpen?: boolean;
      icon?: 'darkMode' | 'lightMode';
      action: MenuAction;
    };

export interface AppMenuContext {
  path: string;
  hasClaims: boolean;
  /** A route on which a signed-in session works. */
  sessionRoute: boolean;
  assistantAccessConfigured: boolean;
  singleKeyShortcuts: boolean;
  messageCount: number;
  zoom: number;
  darkMode: boolean;
  docsUrl: string;
  /** Apple key notation (the platform's unless given). */
  apple?: boolean;
}

const SEPARATOR: AppMenuItem = { kind: 'separator' };

export function appMenuItems(c: AppMenuContext): AppMenuItem[] {
  const hint = (label: string) => keyCapText(label, c.apple);
  const item = (label: string, action: MenuAction, extra: Partial<Extract<AppMenuItem, { kind: 'item' }>> = {}): AppMenuItem => ({
    kind: 'item',
    label,
    action,
    ...extra,
  });
  const save = (forceSaveAs: boolean): FileSavePayload => ({ forceSaveAs });
  const onEditor = c.path === '/main';
  const items: AppMenuItem[] = [];

  if (c.hasClaims) items.push({ kind: 'profile' }, SEPARATOR);
  if (onEditor) {
    items.push(
      item('Open File', { event: 'file:open' }, { hint: hint(L.openFile) }),
      item('Save File', { event: 'file:save', payload: save(false) }, { hint: hint(L.save) }),
      item('Save File As', { event: 'file:save', payload: save(true) }, { hint: hint(L.saveAs) }),
      item('Refresh Solve', { event: 'bike:solve' }, { hint: hint(L.solve) }),
      SEPARATOR,
    );
  }
  items.push(
    item('Kinetrix', { route: '/main' }),
    item('Spring', { route: '/spring' }),
    item('DAQ', { route: '/daq' }),
    item('Files', { route: '/files' }),
    item('Account', { route: '/account' }),
    item('Team', { route: '/team' }),
  );
  if (c.sessionRoute && c.assistantAccessConfigured) items.push(item('Agent Access', { event: 'toggle:agentAccessModal' }));
  items.push(
    item('Settings', { event: 'toggle:settings' }),
    item('Help', { external: c.docsUrl }),
    item('Keyboard Shortcuts', { event: 'toggle:shortcuts' }, c.singleKeyShortcuts ? { hint: hint(L.shortcuts) } : {}),
    SEPARATOR,
    item('Messages', { event: 'toggle:messages' }, { hint: `${c.messageCount} new messages` }),
  );
  if (onEditor || c.path === '/daq') {
    items.push(
      item('Left Sidebar', { event: 'toggle:sidebar', payload: 'leftSidebar' }, { hint: hint(L.leftSidebar) }),
      item('Right Sidebar', { event: 'toggle:sidebar', payload: 'rightSidebar' }, { hint: hint(L.rightSidebar) }),
    );
  }
  items.push(
    item('Dark Mode', { event: 'toggle:darkMode' }, { hint: hint(L.darkMode), icon: c.darkMode ? 'darkMode' : 'lightMode' }),
    item(`Zoom In (${c.zoom}%)`, { event: 'zoom:in' }, { hint: hint(L.zoomIn), keepOpen: true, disabled: !canStepZoom(c.zoom, 1) }),
    item('Zoom Out', { event: 'zoom:out' }, { hint: hint(L.zoomOut), keepOpen: true, disabled: !canStepZoom(c.zoom, -1) }),
  );
  if (c.zoom !== ZOOM_DEFAULT) items.push(item('Reset Zoom', { event: 'zoom:reset' }, { hint: hint(L.zoomReset), keepOpen: true }));
  items.push(
    SEPARATOR,
    item('Logout', { event: 'auth:logout' }, { danger: true }),
    item('Exit', { event: 'app:exit' }, { hint: hint(L.exit), danger: true }),
  );
  return items;
}
