// The solve throttle of a point drag: a move may solve only when the solver
// is ready and at least 50 ms have passed since the last move that solved.

export const DRAG_SOLVE_INTERVAL_MS = 50;

export interface SolveThrottle {
  /** True when this move may solve (and counts it as the last solve); false when it must lock the solve. */
  allow(): boolean;
  /** Forgets the last solve, so that the next move may solve at once. */
  reset(): void;
}

export function createSolveThrottle({
  now = () => performance.now(),
  isReady = () => true,
  intervalMs = DRAG_SOLVE_INTERVAL_MS,
}: { now?: () => number; isReady?: () => boolean; intervalMs?: number } = {}): SolveThrottle {
  let last: number | null = null;
  return {
    allow() {
      if (!isReady()) return false;
      const t = now();
      if (last !== null && t - last < intervalMs) return false;
      last = t;
      return true;
    },
    reset() {
      last = null;
    },
  };
}
