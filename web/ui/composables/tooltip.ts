// The "tooltip" directive: v-tooltip="'Text'" or v-tooltip="{ content, placement, ... }";
// null disables it. Tooltips are positioned next to the element and kept in view.
import type { Directive, DirectiveBinding } from 'vue';
import { isTrustedHtml, type TrustedHtml } from '../support/trustedHtml';
import { placeFloating, viewportSize, type Placement } from '../support/floating';
import { randomId } from '@/shared';

export interface TooltipOptions {
  content: string | TrustedHtml;
  theme?: string;
  arrow?: boolean;
  followCursor?: boolean;
  delay?: number | [number, number];
  duration?: number | [number, number];
  trigger?: string;
  interactive?: boolean;
  offset?: [number, number];
  placement?: Placement;
  maxWidth?: number | string;
  /** true or false forces the tooltip shown or hidden. */
  show?: boolean;
}

export type TooltipValue = string | TrustedHtml | TooltipOptions | null | undefined;

interface Resolved {
  content: string | TrustedHtml;
  theme: string;
  arrow: boolean;
  followCursor: boolean;
  delay: [number, number];
  duration: [number, number];
  trigger: string[];
  interactive: boolean;
  offset: [number, number];
  placement: Placement;
  maxWidth: string | undefined;
  show: boolean | undefined;
}

interface Controller {
  value: TooltipValue;
  options: Resolved | null;
  tip: HTMLElement | null;
  timer: ReturnType<typeof setTimeout> | undefined;
  hideTimer: ReturnType<typeof setTimeout> | undefined;
  cursor: { x: number; y: number } | null;
  id: string;
  builds: number;
  listeners: [string, EventListener][];
  /** The Tab count when the trigger was last pressed or clicked; -1 once the pointer has left it. */
  usedAt: number;
}

// How the user last moved: focus shows a tooltip only when it came from the
// keyboard (not the focus a menu or dialog hands back to its trigger after a
// click), and not on a trigger just used until the user tabs on.
let keyboardLast = false;
let tabPresses = 0;
let modalityWatched = false;

function watchModality(): void {
  if (modalityWatched || typeof document === 'undefined') return;
  modalityWatched = true;
  document.addEventListener(
    'keydown',
    (e) => {
      keyboardLast = true;
      if (e.key === 'Tab') tabPresses++;
    },
    true,
  );
  const pointer = (): void => {
    keyboardLast = false;
  };
  document.addEventListener('pointerdown', pointer, true);
  document.addEventListener('mousedown', pointer, true);
}

const controllers = new WeakMap<HTMLElement, Controller>();

const pair = (v: number | [number, number] | undefined, fallback: [number, number]): [number, number] =>
  v === undefined ? fallback : Array.isArray(v) ? v : [v, v];

function resolve(value: TooltipValue): Resolved | null {
  if (value === null || value === undefined || value === '') return null;
  const o: TooltipOptions = typeof value === 'string' || isTrustedHtml(value) ? { content: value } : value;
  if (o.content === null || o.content === undefined || o.content === '') return null;
  return {
    content: o.content,
    theme: o.theme ?? 'app-tooltip',
    arrow: o.arrow ?? false,
    followCursor: o.followCursor ?? false,
    delay: pair(o.delay, [0, 0]),
    duration: pair(o.duration, [100, 100]),
    trigger: (o.trigger ?? 'mouseenter focus').split(/\s+/).filter(Boolean),
    interactive: o.interactive ?? false,
    offset: o.offset ?? [5, 5],
    placement: o.placement ?? 'top',
    maxWidth: o.maxWidth === undefined ? undefined : typeof o.maxWidth === 'number' ? `${o.maxWidth}px` : o.maxWidth,
    show: o.show,
  };
}

const contentKey = (c: string | TrustedHtml): string => (isTrustedHtml(c) ? `html:${c.markup}` : `text:${c}`);

/** Whether two directive values describe the same tooltip (texts by value, trusted HTML by markup). */
function sameTooltipValue(a: TooltipValue, b: TooltipValue): boolean {
  const ra = resolve(a);
  const rb = resolve(b);
  if (ra === null || rb === null) return ra === rb;
  const { content: ca, ...restA } = ra;
  const { content: cb, ...restB } = rb;
  return contentKey(ca) === contentKey(cb) && JSON.stringify(restA) === JSON.stringify(restB);
}

function position(el: HTMLElement, c: Controller): void {
  const tip = c.tip;
  const o = c.options;
  if (!tip || !o) return;
  const rect = el.getBoundingClientRect();
  const anchor =
    o.followCursor && c.cursor
      ? { x: c.cursor.x, y: c.cursor.y, width: 0, height: 0 }
      : { x: rect.left, y: rect.top, width: rect.width, height: rect.height };
  const placed = placeFloating({
    anchor,
    floating: { width: tip.offsetWidth, height: tip.offsetHeight },
    placement: o.placement,
    skid: o.offset[0],
    distance: o.offset[1],
    viewport: viewportSize(),
    padding: 4,
  });
  tip.style.left = `${placed.x}px`;
  tip.style.top = `${placed.y}px`;
  tip.dataset.placement = placed.placement;
}

function build(el: HTMLElement, c: Controller): void {
  const o = c.options!;
  const tip = document.createElement('div');
  tip.className = `app-tooltip-box ${o.theme}`;
  tip.id = c.id;
  tip.setAttribute('role', 'tooltip');
  tip.dataset.theme = o.theme;
  tip.style.position = 'fixed';
  tip.style.zIndex = '1200';
  tip.style.transitionDuration = `${o.duration[0]}ms`;
  if (o.maxWidth) tip.style.maxWidth = o.maxWidth;
  if (!o.interactive) tip.style.pointerEvents = 'none';
  const body = document.createElement('div');
  body.className = 'app-tooltip-content';
  if (isTrustedHtml(o.content)) body.innerHTML = o.content.markup;
  else body.textContent = o.content;
  tip.appendChild(body);
  if (o.arrow) {
    const arrow = document.createElement('div');
    arrow.className = 'app-tooltip-arrow';
    tip.appendChild(arrow);
  }
  if (o.interactive) {
    tip.addEventListener('mouseenter', () => clearTimeout(c.hideTimer));
    tip.addEventListener('mouseleave', () => scheduleHide(el, c));
  }
  document.body.appendChild(tip);
  c.tip = tip;
  c.builds++;
  el.setAttribute('aria-describedby', c.id);
  position(el, c);
  requestFrame(() => tip.classList.add('is-visible'));
}

function requestFrame(cb: () => void): void {
  (globalThis.requestAnimationFrame ?? ((f: () => void) => setTimeout(f, 0)))(cb);
}

function destroy(el: HTMLElement, c: Controller): void {
  clearTimeout(c.timer);
  clearTimeout(c.hideTimer);
  if (c.tip) {
    c.tip.remove();
    c.tip = null;
    if (el.getAttribute('aria-describedby') === c.id) el.removeAttribute('aria-describedby');
  }
}

function scheduleShow(el: HTMLElement, c: Controller): void {
  if (!c.options || c.options.show === false) return;
  clearTimeout(c.hideTimer);
  clearTimeout(c.timer);
  const [delayIn] = c.options.delay;
  if (delayIn > 0) c.timer = setTimeout(() => !c.tip && el.isConnected && build(el, c), delayIn);
  else if (!c.tip) build(el, c);
}

function scheduleHide(el: HTMLElement, c: Controller): void {
  if (!c.options || c.options.show === true) return;
  clearTimeout(c.timer);
  const [, delayOut] = c.options.delay;
  const wait = delayOut + (c.options.interactive ? 100 : 0);
  if (wait > 0) c.hideTimer = setTimeout(() => destroy(el, c), wait);
  else destroy(el, c);
}

function bindListeners(el: HTMLElement, c: Controller): void {
  for (const [name, fn] of c.listeners) el.removeEventListener(name, fn);
  c.listeners = [];
  const o = c.options;
  if (!o) return;
  const add = (name: string, fn: EventListener): void => {
    el.addEventListener(name, fn);
    c.listeners.push([name, fn]);
  };
  if (o.trigger.includes('mouseenter')) {
    add('mouseenter', () => {
      c.usedAt = -1;
      scheduleShow(el, c);
    });
    add('mouseleave', () => {
      c.usedAt = -1;
      scheduleHide(el, c);
    });
  }
  if (o.trigger.includes('focus')) {
    add('focusin', () => {
      if (keyboardLast && c.usedAt !== tabPresses) scheduleShow(el, c);
    });
    add('focusout', () => scheduleHide(el, c));
  }
  if (o.trigger.includes('click')) {
    add('click', () => (c.tip ? destroy(el, c) : scheduleShow(el, c)));
  } else if (o.show === undefined) {
    // Using the trigger (pointer or keyboard) closes its tooltip, and a
    // pending one is not shown.
    const used = (): void => {
      c.usedAt = tabPresses;
      destroy(el, c);
    };
    add('pointerdown', used);
    add('mousedown', used);
    add('click', used);
  }
  if (o.followCursor) {
    add('mousemove', ((e: MouseEvent) => {
      c.cursor = { x: e.clientX, y: e.clientY };
      position(el, c);
    }) as EventListener);
  }
}

function apply(el: HTMLElement, c: Controller, value: TooltipValue): void {
  c.value = value;
  const wasShown = !!c.tip;
  destroy(el, c);
  c.options = resolve(value);
  bindListeners(el, c);
  if (!c.options) return;
  if (c.options.show === true || (wasShown && c.options.show !== false)) build(el, c);
}

export const vTooltip: Directive<HTMLElement, TooltipValue> = {
  mounted(el, binding: DirectiveBinding<TooltipValue>) {
    const c: Controller = {
      value: undefined,
      options: null,
      tip: null,
      timer: undefined,
      hideTimer: undefined,
      cursor: null,
      id: `tooltip-${randomId(10)}`,
      builds: 0,
      listeners: [],
      usedAt: -1,
    };
    watchModality();
    controllers.set(el, c);
    apply(el, c, binding.value);
  },
  updated(el, binding) {
    const c = controllers.get(el);
    if (!c || sameTooltipValue(c.value, binding.value)) return;
    apply(el, c, binding.value);
  },
  beforeUnmount(el) {
    const c = controllers.get(el);
    if (!c) return;
    destroy(el, c);
    for (const [name, fn] of c.listeners) el.removeEventListener(name, fn);
    controllers.delete(el);
  },
};

/** How many times the element's tooltip was built (for diagnostics and tests). */
export function tooltipBuildCount(el: HTMLElement): number {
  return controllers.get(el)?.builds ?? 0;
}
