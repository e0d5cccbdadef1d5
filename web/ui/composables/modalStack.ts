// One stack of the shown modals and floating panels. While it is not empty
// the document listens for keys and focus: Escape closes the top entry, Tab
// wraps inside it, and focus that leaves it is pulled back.
import { shallowReactive, computed } from 'vue';
import { focusableElements } from '../support/focus';

export interface ModalStackEntry {
  /** The dialog (or panel) element. */
  element: () => HTMLElement | null;
  /** Asks the owner to close. */
  close: () => void;
  /** Page shortcuts pass this entry. */
  pageShortcuts?: boolean;
  /** Tab closes the entry (menus) instead of wrapping inside it. */
  tabCloses?: boolean;
  /** Escape is ignored when false. */
  closeOnEscape?: boolean;
  /** Keeps the focus inside while on top (true for modals and dialogs). */
  trapFocus?: boolean;
}

/** Elements that belong to the top entry although they lie outside it. */
const OWNED_OUTSIDE = '[data-floating-panel], .app-tooltip-box';

const stack = shallowReactive<ModalStackEntry[]>([]);
let lastTabBackward = false;
let listening = false;

function top(): ModalStackEntry | undefined {
  return stack[stack.length - 1];
}

function onKeyDown(event: KeyboardEvent): void {
  const entry = top();
  if (!entry) return;
  if (event.key === 'Escape' && !event.ctrlKey && !event.metaKey && !event.shiftKey) {
    if (entry.closeOnEscape === false) return;
    event.preventDefault();
    event.stopPropagation();
    entry.close();
    return;
  }
  if (event.key !== 'Tab') return;
  lastTabBackward = event.shiftKey;
  if (entry.tabCloses) {
    entry.close();
    return;
  }
  const root = entry.element();
  if (!root) return;
  const items = focusableElements(root);
  const active = document.activeElement as HTMLElement | null;
  if (items.length === 0) {
    event.preventDefault();
    root.focus();
    return;
  }
  const first = items[0]!;
  const last = items[items.length - 1]!;
  const inside = !!active && root.contains(active);
  if (event.shiftKey && (active === first || !inside)) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !inside)) {
    event.preventDefault();
    first.focus();
  }
}

function onFocusIn(event: FocusEvent): void {
  const entry = top();
  if (!entry || entry.trapFocus === false) return;
  const root = entry.element();
  const target = event.target as Element | null;
  if (!root || !target || typeof target.closest !== 'function') return;
  if (root.contains(target) || target.closest(OWNED_OUTSIDE)) return;
  const items = focusableElements(root);
  const next = (lastTabBackward ? items[items.length - 1] : items[0]) ?? root;
  next.focus();
}

function sync(): void {
  if (typeof document === 'undefined') return;
  if (stack.length > 0 && !listening) {
    document.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('focusin', onFocusIn, true);
    listening = true;
  } else if (stack.length === 0 && listening) {
    document.removeEventListener('keydown', onKeyDown, true);
    document.removeEventListener('focusin', onFocusIn, true);
    listening = false;
  }
}

export const ModalStack = {
  /** Pushes an entry; answers the function that removes it. */
  push(entry: ModalStackEntry): () => void {
    stack.push(entry);
    sync();
    return () => {
      const index = stack.indexOf(entry);
      if (index >= 0) stack.splice(index, 1);
      sync();
    };
  },
  top,
  get size(): number {
    return stack.length;
  },
  /** Whether any modal or panel is shown. */
  anyOpen(): boolean {
    return stack.length > 0;
  },
  /** Whether the top entry keeps page shortcuts from firing. */
  blocksShortcuts(): boolean {
    const entry = top();
    return !!entry && !entry.pageShortcuts;
  },
  isOpen: computed(() => stack.length > 0),
};
