// Where the simulator window stands and whether it is open, kept in browser
// storage between page loads, and the key that shows or hides it.
import { isRecord, persistentStorage, readStoredJson, writeStoredJson, type StorageAccess } from '@/shared';

export const SIMULATOR_WINDOW_KEY = 'tarvo:daqSimulatorWindow';
/** The window keeps this far inside the viewport. */
export const VIEWPORT_MARGIN_PX = 8;
/** Where the window first appears: from the right edge and from the top. */
export const FIRST_RIGHT_PX = 24;
export const FIRST_TOP_PX = 72;

export interface Point {
  x: number;
  y: number;
}

export interface WindowPlacement {
  open: boolean;
  position: Point | null;
}

const isPoint = (v: unknown): v is Point => isRecord(v) && Number.isFinite(v.x) && Number.isFinite(v.y);

/** The stored placement; anything else reads as closed and unplaced. */
export function readPlacement(storage: StorageAccess = persistentStorage): WindowPlacement {
  const stored = readStoredJson<unknown>(SIMULATOR_WINDOW_KEY, null, storage);
  if (!isRecord(stored) || typeof stored.open !== 'boolean' || !isPoint(stored.position)) return { open: false, position: null };
  return { open: stored.open, position: { x: stored.position.x, y: stored.position.y } };
}

export function writePlacement(placement: WindowPlacement, storage: StorageAccess = persistentStorage): void {
  writeStoredJson(SIMULATOR_WINDOW_KEY, placement, storage);
}

/** The position moved so the whole window stays inside the viewport, 8 px from its edges where it fits. */
export function keepInside(position: Point, size: { width: number; height: number }, viewport: { width: number; height: number }): Point {
  const clamp = (v: number, extent: number, room: number) =>
    Math.max(VIEWPORT_MARGIN_PX, Math.min(v, room - extent - VIEWPORT_MARGIN_PX));
  return { x: clamp(position.x, size.width, viewport.width), y: clamp(position.y, size.height, viewport.height) };
}

export function firstPosition(size: { width: number }, viewport: { width: number }): Point {
  return { x: viewport.width - size.width - FIRST_RIGHT_PX, y: FIRST_TOP_PX };
}

/** Alt+Shift+S, not repeated, without Ctrl or Cmd, and not while typing in a field. */
export function isToggleKey(event: KeyboardEvent): boolean {
  if (!event.altKey || !event.shiftKey || event.ctrlKey || event.metaKey || event.repeat) return false;
  if (event.code !== 'KeyS' && event.key.toLowerCase() !== 's') return false;
  const target = event.target as HTMLElement | null;
  const typing = !!target && (target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName));
  return !typing;
}
