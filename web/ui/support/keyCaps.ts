// Keyboard shortcut labels, written in the "Ctrl + Shift + S" form.

function isApplePlatform(userAgent = globalThis.navigator?.userAgent ?? ''): boolean {
  return /mac|iphone|ipad|ipod/i.test(userAgent);
}

const APPLE_KEYS: Record<string, string> = { ctrl: '⌘', meta: '⌘', shift: '⇧', alt: '⌥' };
const OTHER_KEYS: Record<string, string> = { ctrl: 'Ctrl', meta: 'Win', shift: 'Shift', alt: 'Alt' };

/** The key caps of a shortcut label for the platform. */
export function keyCapParts(label: string, apple = isApplePlatform()): string[] {
  const names = apple ? APPLE_KEYS : OTHER_KEYS;
  return label
    .split('+')
    .map((part) => part.trim())
    .filter((part) => part !== '')
    .map((part) => names[part.toLowerCase()] ?? part);
}

/** The shortcut label as one text: joined without separator on Apple platforms, else with "+". */
export function keyCapText(label: string, apple = isApplePlatform()): string {
  return keyCapParts(label, apple).join(apple ? '' : '+');
}

const SPOKEN: Record<string, string> = { '⌘': 'Command', '⇧': 'Shift', '⌥': 'Option', '←': 'Left arrow', '→': 'Right arrow' };

export function spokenKeyName(cap: string): string {
  return SPOKEN[cap] ?? cap;
}
