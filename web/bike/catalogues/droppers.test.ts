import { describe, expect, it } from 'vitest';
import {
  dropperHardware,
  dropperMinInsertion,
  dropperPost,
  dropperPosts,
  dropperTravelOptions,
  insertionShortfall,
  nearestDropperTravel,
} from './droppers';

describe('dropper hardware', () => {
  it('is generic without a model', () => {
    expect(dropperHardware(undefined, 31.6)).toEqual({ collar: 20, head: 13.5, controller: null, below: null });
  });

  it('applies the overrides of a diameter', () => {
    expect(dropperHardware('reverb-axs', 31.6).head).toBe(27.5);
    expect(dropperHardware('reverb-axs', 34.9).head).toBe(29.2);
    const neo = dropperHardware('fox-transfer-neo', 34.9).controller!;
    expect(neo).toEqual({
      forward: 40.7,
      rear: 23.2,
      stations: [
        { at: 16, height: 28 },
        { at: 34.7, height: 27.5 },
        { at: 40.7, height: 26 },
      ],
      drop: 0,
    });
    expect(dropperHardware('fox-transfer-neo', 31.6).controller!.forward).toBe(38.2);
  });

  it('refuses an unknown model', () => {
    expect(() => dropperHardware('no-such', 31.6)).toThrow('No dropper preset for no-such');
  });
});

describe('dropper posts and travels', () => {
  it('lists the posts that exist at a diameter, shortest first', () => {
    expect(dropperPosts('fox-transfer-neo', 34.9).map((p) => p.travel)).toEqual([125, 150, 175, 200, 225]);
    expect(dropperPosts('fox-transfer', 30.9).map((p) => p.travel)).toEqual([120, 150, 180, 210]);
    expect(dropperPosts('reverb-axs', 34.9)[0]!.body['34.9']).toBe(177.6);
    expect(dropperPosts('reverb-axs', 31.6)[6]!.body['31.6']).toBe(324.7);
  });

  it('offers full and reduced travels, longest first', () => {
    const labels = dropperTravelOptions('oneup-v3', 31.6).map((o) => o.label);
    expect(labels.slice(0, 6)).toEqual(['240', '230 (240)', '220 (240)', '210', '200 (210)', '190 (210)']);
    expect(labels).toHaveLength(18);
    expect(dropperTravelOptions('reverb-stealth', 31.6).map((o) => o.label)).toEqual(['200', '175', '150', '125', '100']);
  });

  it('sorts equal travels by the shorter base first', () => {
    const options = dropperTravelOptions('fox-transfer', 31.6).filter((o) => o.travel === 125);
    expect(options).toEqual([{ base: 150, travel: 125, label: '125 (150)' }]);
    const ties = dropperTravelOptions('pnw-loam', 31.6).filter((o) => o.travel === 150);
    expect(ties.map((o) => o.base)).toEqual([150, 175]);
  });

  it.each([
    [{ model: 'oneup-v3', base: 240, travel: 220, diameter: 31.6 }, { insertion: 319, travel: 220, postTravel: 240 }],
    [{ model: 'oneup-v3', base: 240, travel: 215, diameter: 31.6 }, null],
    [{ model: 'fox-transfer', base: 240, travel: 240, diameter: 30.9 }, null],
    [{ model: 'fox-transfer', base: 240, travel: 240, diameter: 34.9 }, { insertion: 329, travel: 240, postTravel: 240 }],
  ])('dropperPost(%j)', (args, expected) => {
    expect(dropperPost(args)).toEqual(expected);
  });

  it.each([
    ['pnw-loam', 31.6, 187.5, 200],
    ['pnw-loam', 31.6, 180, 175],
    ['pnw-loam', 31.6, 1000, 225],
    ['fox-transfer', 30.9, 240, 210],
  ])('nearestDropperTravel(%s, %s, %s) is %s', (model, diameter, travel, expected) => {
    expect(nearestDropperTravel({ model, diameter, travel })).toBe(expected);
  });

  it.each([
    ['fox-transfer-neo', 200, 31.6, 150],
    ['fox-transfer-neo', 200, 34.9, 100],
    ['fox-transfer-neo', 100, 34.9, null],
    ['reverb-axs', 250, 31.6, 160],
    ['oneup-v3', 200, 31.6, null],
  ])('dropperMinInsertion(%s, %s, %s) is %s', (model, postTravel, diameter, expected) => {
    expect(dropperMinInsertion({ model, postTravel, diameter })).toBe(expected);
  });

  it.each([
    [200, 22],
    [100, null],
    [178, null],
    [178.06, 0.1],
  ])('insertionShortfall with exposed %s is %s', (exposed, expected) => {
    expect(insertionShortfall({ model: 'fox-transfer', insertion: 278, postTravel: 210, exposed, diameter: 31.6 })).toBe(expected);
  });

  it('has no shortfall without a minimum', () => {
    expect(insertionShortfall({ model: 'fox-transfer', insertion: 278, postTravel: 205, exposed: 250, diameter: 31.6 })).toBeNull();
  });
});
