// Waiting for a condition by polling it.

export interface WaitForOptions {
  /** Milliseconds before giving up (default 5,000). */
  timeout?: number;
  /** Milliseconds between two looks (default 100). */
  interval?: number;
}

/**
 * Evaluates the condition at once and then after every interval until it is
 * true ({success: true}) or the time is up ({success: false}). A condition
 * that raises is written to the console and gives {success: false} at once.
 */
export function waitFor(condition: () => unknown, options: WaitForOptions = {}): Promise<{ success: boolean }> {
  const timeout = options.timeout ?? 5_000;
  const interval = options.interval ?? 100;
  const started = Date.now();
  return new Promise((resolve) => {
    const look = () => {
      let met: unknown;
      try {
        met = condition();
      } catch (error) {
        console.error('waitFor callback threw an error:', error);
        resolve({ success: false });
        return;
      }
      if (met) resolve({ success: true });
      else if (Date.now() - started >= timeout) resolve({ success: false });
      else setTimeout(look, Math.min(interval, Math.max(0, timeout - (Date.now() - started))));
    };
    look();
  });
}
