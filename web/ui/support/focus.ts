// Focus helpers of dialogs and menus.

const FOCUSABLE = [
  'button:not([disabled]):not([tabindex="-1"])',
  'input:not([disabled]):not([tabindex="-1"])',
  'select:not([disabled]):not([tabindex="-1"])',
  'textarea:not([disabled]):not([tabindex="-1"])',
  'a[href]:not([tabindex="-1"])',
  '[tabindex]:not([tabindex="-1"]):not(button):not(input):not(select):not(textarea):not(a[href])',
].join(',');

/** Marks information icons, which are never part of a dialog's tab cycle. */
export const INFO_ICON_ATTR = 'data-info-icon';

export function focusableElements(root: ParentNode): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(
    (el) => !el.closest(`[${INFO_ICON_ATTR}]`) && !el.hasAttribute(INFO_ICON_ATTR),
  );
}

const FORM_FIELD = [
  'input:not([type="button"]):not([type="submit"]):not([type="reset"]):not([type="checkbox"]):not([type="radio"]):not([type="range"]):not([type="file"]):not([type="hidden"])',
  'select',
  'textarea',
  'button[aria-haspopup="listbox"]',
  '[role="group"][tabindex]',
  '[role="radiogroup"][tabindex]',
  '[role="region"][tabindex]',
].join(',');

function isVisible(el: HTMLElement): boolean {
  if (el.hidden) return false;
  const style = globalThis.getComputedStyle?.(el);
  return !style || (style.display !== 'none' && style.visibility !== 'hidden');
}

/** The first enabled, visible form field that does not opt out of the opening focus. */
export function firstFormField(root: ParentNode): HTMLElement | null {
  for (const el of Array.from(root.querySelectorAll<HTMLElement>(FORM_FIELD))) {
    if ((el as HTMLInputElement).disabled || el.getAttribute('tabindex') === '-1') continue;
    if (el.hasAttribute('data-skip-open-focus') || el.closest('[data-skip-open-focus]')) continue;
    if (!isVisible(el)) continue;
    return el;
  }
  return null;
}
