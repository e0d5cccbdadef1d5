// A generator that throws costs only its own part: the part falls back to
// its wireframe lines and the failure is reported once per bike and part.
import { describe, expect, it, vi } from 'vitest';
import { fixtureBike } from '@/bike/store/testing';
import { createOutlineBuilder, DEFAULT_OUTLINE_PLOT_SETTINGS } from './';

vi.mock('./fork', async (original) => ({
  ...(await original<typeof import('./fork')>()),
  forkOutline: () => {
    throw new Error('The stanchion never leaves the plate');
  },
}));

describe('a generator that throws', () => {
  it('falls back to the wireframe lines of its part and is reported once per bike and part', () => {
    const emit = vi.fn();
    const build = createOutlineBuilder({ logger: { emit } });
    const input = { settings: DEFAULT_OUTLINE_PLOT_SETTINGS, sweep: null, state: 0, frontTravel: 0 };
    const bike = fixtureBike('six-bar-bench.json');
    const first = build({ ...input, bikeKey: 'one', bike });
    expect(first.fork).toBeNull();
    expect(first.frame).not.toBeNull();
    expect(first.frameOutlineLines.map((l) => l.name)).toEqual(['fork']);

    const tilted = fixtureBike('six-bar-bench.json');
    tilted.geometry.hta[0] = 65;
    build({ ...input, bikeKey: 'one', bike: tilted });
    expect(emit).toHaveBeenCalledTimes(1);
    expect(emit).toHaveBeenCalledWith('The fork outline could not be built', 'error', {
      feature: 'Outlines',
      additionalData: { part: 'fork', bike: 'one', error: 'The stanchion never leaves the plate' },
    });

    build({ ...input, bikeKey: 'two', bike });
    expect(emit).toHaveBeenCalledTimes(2);
  });
});
