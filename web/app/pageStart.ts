// The small pieces the entry script and the application factory install
// before anything is shown: the file-drop guard, the composing-key guard, the
// layout breakpoints, `console.proxy`, and the report of a solver that could
// not start.
import { Toaster, deepCopy, errorMessage, type ToasterApi } from '@/shared';
import { UNAVAILABLE_MESSAGE } from '@/bike/solver';
import { SOLVE_FEATURE } from '@/bike/recompute';
import { LARGE_TABLET_BREAK, MOBILE_BREAK, TABLET_BREAK } from '@/ui/support/breakpoints';

export const UNSUPPORTED_BROWSER_MESSAGE = 'Unsupported browser: the app was not started';
export const SOLVER_TOO_OLD_TOAST =
  'The solver could not start — your browser may be too old to run it. Please update your browser, or reload the page to retry.';
export const SOLVER_START_FAILED_MESSAGE = 'The solver module failed to start; the solver is unavailable';

/**
 * A file dropped anywhere but on a file input must never make the web view
 * navigate to it; the pages' drop zones handle their own drops.
 */
export function installFileDropGuard(target: Window): void {
  const guard = (event: DragEvent) => {
    const types = event.dataTransfer?.types;
    if (!types || !Array.from(types).includes('Files')) return;
    const element = event.target;
    if (element instanceof HTMLInputElement && element.type === 'file') return;
    event.preventDefault();
  };
  target.addEventListener('dragover', guard);
  target.addEventListener('drop', guard);
}

/** Key code of a key press that an input method is still composing. */
export const COMPOSING_KEY_CODE = 229;

/** No shortcut acts on a keystroke that an input method is composing. */
export function installComposingKeyGuard(target: Window): void {
  target.addEventListener(
    'keydown',
    (event) => {
      if (event.keyCode === COMPOSING_KEY_CODE) event.stopImmediatePropagation();
    },
    { capture: true },
  );
}

export interface Breakpoints {
  mobileBreak: number;
  tabletBreak: number;
  largeTabletBreak: number;
}

declare global {
  interface Window extends Partial<Breakpoints> {}
  interface Console {
    /** Logs a deep copy of the value (a debugging helper). */
    proxy?(value: unknown): void;
  }
}

function breakpointSetting(value: unknown, fallback: number): number {
  const n = Number(value);
  return typeof value === 'string' && value.trim() !== '' && Number.isFinite(n) && n > 0 ? n : fallback;
}

/** The layout breakpoints (pixels of window width); build settings may override them. */
export function setBreakpoints(target: Window, env: Record<string, unknown> = import.meta.env): Breakpoints {
  const breaks: Breakpoints = {
    mobileBreak: breakpointSetting(env.VITE_MOBILE_BREAK, MOBILE_BREAK),
    tabletBreak: breakpointSetting(env.VITE_TABLET_BREAK, TABLET_BREAK),
    largeTabletBreak: breakpointSetting(env.VITE_LARGE_TABLET_BREAK, LARGE_TABLET_BREAK),
  };
  Object.assign(target, breaks);
  return breaks;
}

/** `console.proxy(value)`: logs a deep JSON copy, so a reactive value shows as plain data. */
export function installConsoleProxy(target: Console): void {
  target.proxy = (value: unknown) => {
    let copy: unknown;
    try {
      copy = value === undefined ? undefined : JSON.parse(JSON.stringify(value));
    } catch {
      copy = deepCopy(value);
    }
    target.log(copy);
  };
}

/** Whether a solver start failure is the engine refusing to compile the module. */
export function isCompileError(error: unknown): boolean {
  if (typeof WebAssembly !== 'undefined' && error instanceof WebAssembly.CompileError) return true;
  // The module's loader wraps the engine's refusal: "Aborted(CompileError: …)".
  return /\bCompileError\b/.test(errorMessage(error));
}

/** Reports a solver that could not start and raises its toast (shown once the app is mounted). */
export function reportSolverStartFailure(error: unknown, logger: Pick<ToasterApi, 'emit' | 'toast'> = Toaster): void {
  const compileError = isCompileError(error);
  logger.emit(SOLVER_START_FAILED_MESSAGE, 'error', {
    feature: SOLVE_FEATURE,
    code: 'solver-start',
    additionalData: { error: errorMessage(error), compileError },
  });
  logger.toast(compileError ? SOLVER_TOO_OLD_TOAST : UNAVAILABLE_MESSAGE, 'error');
}
