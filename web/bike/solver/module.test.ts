import { describe, expect, it } from 'vitest';
import { loadPivraxModule } from './module';

describe('solver WebAssembly module', () => {
  it('loads in Node and answers the sprocket and sag operations', async () => {
    const pivrax = await loadPivraxModule();
    // A tooth spans one 12.7 mm chord of the pitch circle.
    for (const teeth of [10, 32, 51]) {
      const r = pivrax.pitch_radius(teeth);
      expect(2 * r * Math.sin(Math.PI / teeth)).toBeCloseTo(12.7, 12);
    }
    expect(pivrax.pitch_radius(10)).toBeCloseTo(20.549, 3);
    expect(pivrax.drivetrain_shock_sag()).toBe(0.3);
  });
});
