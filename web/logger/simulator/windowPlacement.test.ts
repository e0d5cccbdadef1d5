import { describe, expect, it } from 'vitest';
import type { StorageAccess } from '@/shared';
import { SIMULATOR_WINDOW_KEY, firstPosition, isToggleKey, keepInside, readPlacement, writePlacement } from './windowPlacement';

function memoryStorage(): StorageAccess {
  const data = new Map<string, string>();
  return { read: (k) => data.get(k) ?? null, write: (k, t) => (data.set(k, t), { ok: true }), remove: (k) => void data.delete(k) };
}

describe('simulator window placement', () => {
  it.each([
    ['a stored placement', '{"open":true,"position":{"x":40,"y":90}}', { open: true, position: { x: 40, y: 90 } }],
    ['nothing stored', null, { open: false, position: null }],
    ['unreadable text', '{open', { open: false, position: null }],
    ['no position', '{"open":true}', { open: false, position: null }],
    ['a position that is not a number', '{"open":true,"position":{"x":"40","y":90}}', { open: false, position: null }],
    ['an open flag that is not a boolean', '{"open":1,"position":{"x":40,"y":90}}', { open: false, position: null }],
  ])('reads %s', (_name, text, placement) => {
    const storage = memoryStorage();
    if (text !== null) storage.write(SIMULATOR_WINDOW_KEY, text);
    expect(readPlacement(storage)).toEqual(placement);
  });

  it('writes what it reads back', () => {
    const storage = memoryStorage();
    writePlacement({ open: true, position: { x: 5, y: 6 } }, storage);
    expect(readPlacement(storage)).toEqual({ open: true, position: { x: 5, y: 6 } });
  });

  it('keeps the window 8 px inside the viewport and first places it 24 px from the right, 72 px down', () => {
    const size = { width: 280, height: 300 };
    const viewport = { width: 1000, height: 700 };
    expect(keepInside({ x: -50, y: 900 }, size, viewport)).toEqual({ x: 8, y: 392 });
    expect(keepInside({ x: 900, y: 3 }, size, viewport)).toEqual({ x: 712, y: 8 });
    expect(firstPosition(size, viewport)).toEqual({ x: 696, y: 72 });
  });

  it('toggles on Alt+Shift+S only, never while typing or on a repeat', () => {
    const key = (init: KeyboardEventInit, target: object = { tagName: 'BODY', isContentEditable: false }) =>
      isToggleKey({ key: 'S', code: 'KeyS', repeat: false, ctrlKey: false, metaKey: false, altKey: true, shiftKey: true, ...init, target } as unknown as KeyboardEvent);
    expect(key({})).toBe(true);
    expect(key({ key: 'Í', code: 'KeyS' })).toBe(true); // the key's text under Alt on some layouts
    expect(key({ shiftKey: false })).toBe(false);
    expect(key({ ctrlKey: true })).toBe(false);
    expect(key({ metaKey: true })).toBe(false);
    expect(key({ repeat: true })).toBe(false);
    expect(key({ key: 'D', code: 'KeyD' })).toBe(false);
    expect(key({}, { tagName: 'INPUT', isContentEditable: false })).toBe(false);
    expect(key({}, { tagName: 'DIV', isContentEditable: true })).toBe(false);
  });
});
