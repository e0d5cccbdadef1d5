// Time-outs, value animation and the clock.

/**
 * The promise's outcome, or a rejection with `error` after `ms`; the timer is
 * cleared when the promise settles first.
 */
export function withTimeout<T>(ms: number, promise: Promise<T>, error: unknown): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => reject(error), ms);
    promise.then(
      (v) => {
        clearTimeout(timer);
        resolve(v);
      },
      (e: unknown) => {
        clearTimeout(timer);
        reject(e);
      },
    );
  });
}

/**
 * Every interval, moves the value toward `target` by (target − start) ×
 * interval / duration, reading the current value through `get` each time; it
 * ends on the target, or as soon as `set` throws or answers false (the value
 * can no longer be set). Answers a function that stops it.
 */
export function animateValue(
  get: () => number,
  set: (value: number) => unknown,
  target: number,
  durationMs: number,
  intervalMs = 50,
): () => void {
  const start = get();
  const stepSize = durationMs > 0 ? ((target - start) * intervalMs) / durationMs : target - start;
  if (!Number.isFinite(stepSize)) {
    // nothing to animate through: go straight to the end
    try {
      set(target);
    } catch {
      // the value can no longer be set
    }
    return () => undefined;
  }
  const timer = setInterval(() => {
    try {
      const next = get() + stepSize;
      const passed = stepSize >= 0 ? next >= target : next <= target;
      const kept = set(passed ? target : next);
      if (passed || kept === false) clearInterval(timer);
    } catch {
      clearInterval(timer);
    }
  }, intervalMs);
  return () => clearInterval(timer);
}
