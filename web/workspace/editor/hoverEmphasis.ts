// While a tab is hovered or focused its bike's lines in the plots grow to
// width 2 over 300 ms, and go back to 1 when it is left.
import { animateValue } from '@/shared';

export const EMPHASIS_WIDTH = 2;
export const NORMAL_WIDTH = 1;
export const EMPHASIS_MS = 300;
export const EMPHASIS_STEP_MS = 50;

export function createHoverEmphasis(get: () => number | undefined, set: (width: number) => void) {
  let stop: (() => void) | null = null;
  let over = false;
  let focused = false;
  const run = () => {
    stop?.();
    const target = over || focused ? EMPHASIS_WIDTH : NORMAL_WIDTH;
    stop = animateValue(
      () => get() ?? NORMAL_WIDTH,
      (w) => {
        if (get() === undefined) return false;
        set(w);
        return true;
      },
      target,
      EMPHASIS_MS,
      EMPHASIS_STEP_MS,
    );
  };
  return {
    enter: () => ((over = true), run()),
    leave: () => ((over = false), run()),
    focus: () => ((focused = true), run()),
    blur: () => ((focused = false), run()),
    dispose: () => stop?.(),
  };
}
