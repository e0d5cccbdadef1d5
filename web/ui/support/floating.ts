// Placement of floating panels (menus, tooltips) next to their anchor:
// flips to the other side when there is no room, shifts to stay in view.

export type Side = 'top' | 'bottom' | 'left' | 'right';
export type Placement = Side | `${Side}-start` | `${Side}-end`;

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface FloatingRequest {
  anchor: Box;
  floating: { width: number; height: number };
  placement: Placement;
  /** Distance from the anchor along the main axis. */
  distance?: number;
  /** Shift along the cross axis. */
  skid?: number;
  viewport: { width: number; height: number };
  /** Smallest gap kept to the viewport edges. */
  padding?: number;
}

export interface FloatingResult {
  x: number;
  y: number;
  placement: Placement;
  /** Height available on the chosen side (for scrollable panels). */
  availableHeight: number;
}

const OPPOSITE: Record<Side, Side> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' };

function split(placement: Placement): [Side, 'start' | 'end' | undefined] {
  const [side, align] = placement.split('-') as [Side, 'start' | 'end' | undefined];
  return [side, align];
}

function room(side: Side, r: FloatingRequest, distance: number, padding: number): number {
  const a = r.anchor;
  switch (side) {
    case 'top':
      return a.y - distance - padding;
    case 'bottom':
      return r.viewport.height - (a.y + a.height) - distance - padding;
    case 'left':
      return a.x - distance - padding;
    case 'right':
      return r.viewport.width - (a.x + a.width) - distance - padding;
  }
}

export function placeFloating(r: FloatingRequest): FloatingResult {
  const distance = r.distance ?? 0;
  const skid = r.skid ?? 0;
  const padding = r.padding ?? 0;
  let [side, align] = split(r.placement);
  const need = side === 'top' || side === 'bottom' ? r.floating.height : r.floating.width;
  if (room(side, r, distance, padding) < need && room(OPPOSITE[side], r, distance, padding) > room(side, r, distance, padding)) {
    side = OPPOSITE[side];
  }
  const a = r.anchor;
  const f = r.floating;
  let x: number;
  let y: number;
  if (side === 'top' || side === 'bottom') {
    y = side === 'top' ? a.y - distance - f.height : a.y + a.height + distance;
    x = align === 'start' ? a.x : align === 'end' ? a.x + a.width - f.width : a.x + (a.width - f.width) / 2;
    x += skid;
    x = Math.min(Math.max(x, padding), Math.max(padding, r.viewport.width - padding - f.width));
  } else {
    x = side === 'left' ? a.x - distance - f.width : a.x + a.width + distance;
    y = align === 'start' ? a.y : align === 'end' ? a.y + a.height - f.height : a.y + (a.height - f.height) / 2;
    y += skid;
    y = Math.min(Math.max(y, padding), Math.max(padding, r.viewport.height - padding - f.height));
  }
  const availableHeight =
    side === 'top' || side === 'bottom' ? Math.max(0, room(side, r, distance, padding)) : r.viewport.height - 2 * padding;
  return { x, y, placement: (align ? `${side}-${align}` : side) as Placement, availableHeight };
}

export function viewportSize(): { width: number; height: number } {
  return {
    width: globalThis.innerWidth || globalThis.document?.documentElement.clientWidth || 0,
    height: globalThis.innerHeight || globalThis.document?.documentElement.clientHeight || 0,
  };
}
