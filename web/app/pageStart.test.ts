// @vitest-environment happy-dom
// The start-up pieces: the stale-chunk policy of each build, the solver's
// start failure, the layout breakpoints and console.proxy.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { reactive } from 'vue';
import { createStaleChunkPolicy, isStaleChunkError } from './staleChunk';
import {
  SOLVER_TOO_OLD_TOAST,
  installComposingKeyGuard,
  installConsoleProxy,
  isCompileError,
  reportSolverStartFailure,
  setBreakpoints,
} from './pageStart';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function policy(canBeSuperseded: boolean, age = 45_000) {
  const navigate = vi.fn<(url: string) => void>();
  let pageAge = age;
  const p = createStaleChunkPolicy({ canBeSuperseded, pageAge: () => pageAge, navigate });
  return { p, navigate, setAge: (ms: number) => (pageAge = ms) };
}

const chunkGone = new TypeError('Failed to fetch dynamically imported module: https://app.example/assets/team-1a2b.js');

describe('stale chunks', () => {
  it.each([
    ['Failed to fetch dynamically imported module: /assets/a.js', true],
    ['Importing a module script failed.', true],
    ['unable to preload css for /assets/a.css', true],
    ["'text/html' is not a valid JavaScript MIME type.", true],
    ['Cannot read properties of undefined', false],
    ['NetworkError when attempting to fetch resource.', false],
  ])('%s → %s', (message, stale) => {
    expect(isStaleChunkError(new Error(message))).toBe(stale);
  });

  it('the web build reloads once, on the next turn, to the newest target', async () => {
    const { p, navigate } = policy(true);
    expect(p.handleRouterError(chunkGone, { fullPath: '/team?x=1' })).toBe(true);
    expect(p.handleRouterError(new Error('Unable to preload CSS for /assets/b.css'), { fullPath: '/daq' })).toBe(true);
    expect(navigate).not.toHaveBeenCalled();
    vi.advanceTimersByTime(0);
    expect(navigate.mock.calls).toEqual([['/daq']]);
    // A preload error reloads the current address.
    expect(p.handlePreloadError(chunkGone)).toBe(true);
    vi.advanceTimersByTime(0);
    expect(navigate).toHaveBeenLastCalledWith(location.href);
    expect(navigate).toHaveBeenCalledTimes(2);
  });

  it('the web build leaves a page younger than 30,000 ms and other errors alone', () => {
    const { p, navigate, setAge } = policy(true, 29_999);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(p.handleRouterError(chunkGone, { fullPath: '/team' })).toBe(false);
    expect(p.handlePreloadError(chunkGone)).toBe(false);
    setAge(30_000);
    expect(p.handleRouterError(new Error('x is not a function'), { fullPath: '/team' })).toBe(false);
    vi.advanceTimersByTime(10);
    expect(navigate).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledWith(chunkGone);
    error.mockRestore();
  });

  it('the desktop build only writes the error to the console', () => {
    const { p, navigate } = policy(false, 3_600_000);
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(p.handleRouterError(chunkGone, { fullPath: '/team' })).toBe(false);
    expect(p.handlePreloadError(chunkGone)).toBe(false);
    vi.advanceTimersByTime(10);
    expect(navigate).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledOnce();
    error.mockRestore();
  });
});

describe('the solver start failure', () => {
  it.each([
    ['the engine refusing the module', new WebAssembly.CompileError('expected magic word'), true],
    ['the module loader wrapping that refusal', new WebAssembly.RuntimeError('Aborted(CompileError: WebAssembly.instantiate(): bad)'), true],
    ['running out of memory', new WebAssembly.RuntimeError('Aborted(RangeError: Out of memory)'), false],
    ['a failed fetch', new TypeError('Failed to fetch'), false],
  ])('%s', (_case, error, compile) => {
    expect(isCompileError(error)).toBe(compile);
    const logger = { emit: vi.fn(), toast: vi.fn(() => 'id') };
    reportSolverStartFailure(error, logger);
    expect(logger.emit).toHaveBeenCalledWith(
      'The solver module failed to start; the solver is unavailable',
      'error',
      expect.objectContaining({ feature: 'Solver', additionalData: expect.objectContaining({ compileError: compile }) }),
    );
    expect(logger.toast).toHaveBeenCalledWith(
      compile ? SOLVER_TOO_OLD_TOAST : 'The linkage solver is not available. Reload the app and try again.',
      'error',
    );
  });
});

describe('small start-up pieces', () => {
  it('sets the breakpoints, taking a build setting only when it is a positive number', () => {
    const target = {} as Window;
    expect(setBreakpoints(target, {})).toEqual({ mobileBreak: 500, tabletBreak: 800, largeTabletBreak: 1100 });
    setBreakpoints(target, { VITE_MOBILE_BREAK: '420', VITE_TABLET_BREAK: 'wide', VITE_LARGE_TABLET_BREAK: '-3' });
    expect([target.mobileBreak, target.tabletBreak, target.largeTabletBreak]).toEqual([420, 800, 1100]);
  });

  it('console.proxy logs a plain copy of a reactive value', () => {
    const target = { log: vi.fn() } as unknown as Console;
    installConsoleProxy(target);
    const value = reactive({ a: { b: [1, 2] } });
    target.proxy!(value);
    const logged = (target.log as ReturnType<typeof vi.fn>).mock.calls[0]![0];
    expect(logged).toEqual({ a: { b: [1, 2] } });
    value.a.b.push(3);
    expect(logged).toEqual({ a: { b: [1, 2] } });
  });

  it('a composing key stops before any other listener; other keys pass', () => {
    installComposingKeyGuard(window);
    const seen: number[] = [];
    const listen = (e: KeyboardEvent) => seen.push(e.keyCode);
    window.addEventListener('keydown', listen, { capture: true });
    document.addEventListener('keydown', listen);
    document.body.dispatchEvent(new KeyboardEvent('keydown', { keyCode: 229, bubbles: true }));
    document.body.dispatchEvent(new KeyboardEvent('keydown', { keyCode: 79, bubbles: true }));
    expect(seen).toEqual([79, 79]);
  });
});
