// Key presses that mean something to the whole page: the global shortcuts of
// the root component, the "?" key that opens the shortcut list, and the
// bike-stepping keys the editor uses.
import { isTextEntryTarget } from '../support/textEntry';
import type { FileSavePayload } from './bus';

/** What a shortcut reads of a key press. */
export type KeyPress = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey' | 'repeat' | 'target'>;

/** The "?" key alone: no Ctrl, Meta or Alt, not held down, not typed into a text input. */
export function isShortcutListKey(event: KeyPress): boolean {
  return (
    event.key === '?' &&
    !event.ctrlKey &&
    !event.metaKey &&
    !event.altKey &&
    !event.repeat &&
    !isTextEntryTarget(event.target)
  );
}

/** Shift with ArrowLeft steps to the previous open bike (-1), with ArrowRight to the next (+1). */
export function bikeStepOf(event: KeyPress): -1 | 1 | null {
  if (!event.shiftKey || event.ctrlKey || event.metaKey || event.altKey) return null;
  if (isTextEntryTarget(event.target)) return null;
  if (event.key === 'ArrowLeft') return -1;
  if (event.key === 'ArrowRight') return 1;
  return null;
}

/** What the page knows when a global shortcut is pressed. */
export interface ShortcutContext {
  /** The current route's path. */
  path: string;
  signedIn: boolean;
  singleKeyShortcuts: boolean;
  shortcutsShown: boolean;
  loadPanelShown: boolean;
  modalOpen: boolean;
}

/** A matched shortcut: the event to emit (null: matched, but nothing to do now). */
export interface ShortcutMatch {
  event: string | null;
  payload?: unknown;
}

interface ModBinding {
  /** Keys, lower case; any of them matches. */
  keys: readonly string[];
  shift: boolean;
  match: (context: ShortcutContext) => ShortcutMatch;
}

const emit = (event: string, payload?: unknown) => () => ({ event, payload });
const save = (forceSaveAs: boolean): FileSavePayload => ({ forceSaveAs });

// Mod is Ctrl or Cmd. A binding without Shift fires only without it, one with
// Shift only with it.
const MOD_BINDINGS: readonly ModBinding[] = [
  { keys: ['+', '='], shift: true, match: emit('zoom:in') },
  { keys: ['-', '_'], shift: true, match: emit('zoom:out') },
  { keys: ['0', ')'], shift: true, match: emit('zoom:reset') },
  { keys: ['d'], shift: false, match: emit('toggle:darkMode') },
  { keys: ['b'], shift: false, match: emit('toggle:sidebar', 'leftSidebar') },
  { keys: ['b'], shift: true, match: emit('toggle:sidebar', 'rightSidebar') },
  {
    keys: ['o'],
    shift: false,
    // The editor opens its load panel; everywhere else the file dialog opens.
    match: (c) =>
      c.path === '/main'
        ? { event: c.loadPanelShown || c.modalOpen ? null : 'toggle:loadPanel' }
        : { event: 'file:open' },
  },
  { keys: ['o'], shift: true, match: emit('file:open') },
  { keys: ['q'], shift: false, match: emit('app:exit') },
  { keys: ['s'], shift: false, match: emit('file:save', save(false)) },
  { keys: ['s'], shift: true, match: emit('file:save', save(true)) },
];

/** The global shortcut a key press makes, or null when it makes none. */
export function globalShortcutFor(event: KeyPress, context: ShortcutContext): ShortcutMatch | null {
  if ((event.ctrlKey || event.metaKey) && !event.altKey) {
    const key = event.key.toLowerCase();
    const binding = MOD_BINDINGS.find((b) => b.shift === event.shiftKey && b.keys.includes(key));
    return binding ? binding.match(context) : null;
  }
  if (isShortcutListKey(event) && context.signedIn && context.singleKeyShortcuts && !context.shortcutsShown) {
    return { event: 'toggle:shortcuts' };
  }
  return null;
}
