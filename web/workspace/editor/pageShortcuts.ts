// The editor's own shortcuts with Ctrl (Cmd on Apple platforms): Z undo,
// Y or Shift+Z redo, E solve the selected bike again. A text field keeps its
// own undo, and a modal that holds the shortcuts stops them.
export type PageShortcut = 'undo' | 'redo' | 'solve';

type Keys = Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>;

export function pageShortcutOf(event: Keys): PageShortcut | null {
  if (!(event.ctrlKey || event.metaKey) || event.altKey) return null;
  const key = event.key.toLowerCase();
  if (key === 'z') return event.shiftKey ? 'redo' : 'undo';
  if (key === 'y' && !event.shiftKey) return 'redo';
  if (key === 'e' && !event.shiftKey) return 'solve';
  return null;
}
