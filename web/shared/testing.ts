// Test helpers of the shared layer.
import { afterEach, beforeEach, vi } from 'vitest';
import { Toaster } from './toaster';

/** Removes every shown toast. */
export function clearToasts(): void {
  for (const t of [...Toaster.toasts]) Toaster.burnToast(t.id);
}

/** Around every test of the calling block: fake timers and no toast left over. */
export function withFakeToastTimers(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    clearToasts();
  });
  afterEach(() => {
    clearToasts();
    vi.useRealTimers();
  });
}

/**
 * The first difference between two engine answers (JSON values), or null when
 * they agree: the same keys in the same order, the same structure, and numbers
 * within `relative` of the larger magnitude (two builds' maths libraries may
 * differ in the last bit).
 */
export function answerDifference(a: unknown, b: unknown, relative = 1e-9, path = '$'): string | null {
  if (typeof a === 'number' && typeof b === 'number') {
    if (a === b) return null;
    const scale = Math.max(Math.abs(a), Math.abs(b));
    return Math.abs(a - b) <= relative * scale ? null : `${path}: ${a} != ${b}`;
  }
  if (Array.isArray(a) && Array.isArray(b)) {
    if (a.length !== b.length) return `${path}: length ${a.length} != ${b.length}`;
    for (let i = 0; i < a.length; i++) {
      const d = answerDifference(a[i], b[i], relative, `${path}[${i}]`);
      if (d) return d;
    }
    return null;
  }
  if (a && b && typeof a === 'object' && typeof b === 'object' && !Array.isArray(a) && !Array.isArray(b)) {
    const ka = Object.keys(a);
    const kb = Object.keys(b);
    if (ka.join(',') !== kb.join(',')) return `${path}: keys ${ka.join(',')} != ${kb.join(',')}`;
    for (const k of ka) {
      const [va, vb] = [(a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]];
      const d = answerDifference(va, vb, relative, `${path}.${k}`);
      if (d) return d;
    }
    return null;
  }
  return Object.is(a, b) ? null : `${path}: ${JSON.stringify(a)} != ${JSON.stringify(b)}`;
}
