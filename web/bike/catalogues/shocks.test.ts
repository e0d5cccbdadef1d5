import { describe, expect, it } from 'vitest';
import { SHOCK_MODELS, mountKindOf, shockLabel, shockModelOf } from './shocks';
import { SHOCK_OUTLINES, readShockOutline, stretchShockOutline, type ShockOutline } from './outlines';
import outlineData from './data/shock-outlines.json';

describe('shock models', () => {
  it('are sorted by brand, family and years', () => {
    expect(SHOCK_MODELS.map((m) => `${m.name} ${m.years.from}`)).toEqual([
      'Float X2 2025',
      'Float X2 Parallel 2025',
      'Float X 2022',
      'Float X Neo 2025',
      'DHX2 2025',
      'DHX2 2021',
      'DHX2 Parallel 2025',
      'DHX 2022',
      'DHX Neo 2025',
      'Vivid Coil 2027',
      'Vivid Air 2024',
      'Deluxe 2023',
      'Super Deluxe 2023',
      'Super Deluxe Coil 2023',
    ]);
  });

  it.each([
    ['fox-dhx2-2025', 'DHX2 2025–27'],
    ['rockshox-vivid-coil-2027', 'Vivid Coil 2027'],
    ['rockshox-deluxe-2023', 'Deluxe 2023–26'],
  ])('labels %s as %s', (id, label) => {
    expect(shockLabel(shockModelOf(id))).toBe(label);
  });

  it('labels years across centuries in full', () => {
    expect(shockLabel({ name: 'Old', years: { from: 1998, to: 2003 } })).toBe('Old 1998–2003');
    expect(shockLabel({ name: 'Old', years: { from: 2000, to: 2005 } })).toBe('Old 2000–05');
  });

  it('refuses an unknown model id', () => {
    expect(() => shockModelOf('nope')).toThrow('Unknown shock model nope');
  });

  it.each([
    [185.4, 'trunnion'],
    [185.5, 'trunnion'],
    [185.6, 'standard'],
    [210, 'standard'],
    [164.6, 'trunnion'],
    [225, 'trunnion'],
    [230, 'standard'],
  ])('mountKindOf(%s) is %s', (length, kind) => {
    expect(mountKindOf(length)).toBe(kind);
  });

  it('gives every model an outline whose reference matches its listed size', () => {
    expect(SHOCK_OUTLINES).toHaveLength(26);
    const coil = shockModelOf('rockshox-vivid-coil-2027').outlines.standard!;
    expect(coil.reference).toEqual({ eyeToEye: 230, stroke: 65 });
    expect(coil.spring).toEqual({ od: 55, wire: 8, targetPitch: 24, bodySeat: 49.7, shaftSeat: 28.2 });
    expect(shockModelOf('fox-dhx2-parallel-2025').outlines.trunnion).toBeUndefined();
    for (const o of SHOCK_OUTLINES) {
      const ids = o.parts.map((p) => p.id);
      expect(ids).toContain('shaft');
      expect(ids).toContain('body');
    }
    expect(shockModelOf('fox-float-x2-2025').outlines.standard!.spring).toBeNull();
  });

  it('marks the built-in outlines as drawn from dimensions', () => {
    expect(outlineData.source).toBe('drawn from dimensions');
  });
});

describe('shock outlines', () => {
  const base = {
    version: 1,
    name: 'Test',
    reference: { eyeToEye: 230, stroke: 65 },
    parts: [
      {
        id: 'shaft',
        name: 'Shaft',
        anchor: 'shaft',
        z: 0,
        when: {},
        rings: [
          {
            start: [0, -5],
            segments: [[[50, -5]], [[60, -5]], [[70, -5]], [[90, -5]], [[90, 5]], { to: [0, -5], center: [70, 0], sweep: 1 }],
          },
        ],
        path: '',
        stretch: [{ from: 55, to: 80, k: { L: 0.5, S: 0, travel: 0 } }],
      },
    ],
  };

  it('moves points beyond a zone by the amount and inside it in proportion', () => {
    const [shaft] = stretchShockOutline(readShockOutline(base), { eyeToEye: 250, stroke: 65 });
    const ring = shaft!.rings[0]!;
    const xs = ring.segments.slice(0, 5).map((s) => (Array.isArray(s) ? s[0]![0] : NaN));
    expect(xs).toEqual([50, 62, 76, 100, 100]);
    const arc = ring.segments[5] as { to: [number, number]; center: [number, number]; sweep: number };
    // The arc's centre follows its mid point, which lies beyond the zone.
    expect(arc.sweep).toBe(1);
    expect(arc.to).toEqual([0, -5]);
    expect(shaft!.path.startsWith('M 0 -5 L 50 -5 L 62 -5 L 76 -5 L 100 -5')).toBe(true);
  });

  it('never shrinks a zone past its own length', () => {
    const [shaft] = stretchShockOutline(readShockOutline(base), { eyeToEye: 100, stroke: 65 });
    const first = shaft!.rings[0]!.segments[3] as [[number, number]];
    expect(first[0][0]).toBe(90 - 25);
  });

  it('stretches the Vivid Coil shaft by half the extra length beyond its zone', () => {
    const outline = shockModelOf('rockshox-vivid-coil-2027').outlines.standard!;
    const parts = stretchShockOutline(outline, { eyeToEye: 250, stroke: 65 });
    const shaft = parts.find((p) => p.id === 'shaft')!;
    const original = outline.parts.find((p) => p.id === 'shaft')!;
    const pointsOf = (rings: typeof shaft.rings) =>
      rings.flatMap((r) => [r.start, ...r.segments.flatMap((s) => (Array.isArray(s) ? s : [s.to]))]);
    const before = pointsOf(original.rings);
    const after = pointsOf(shaft.rings);
    before.forEach((p, i) => {
      const x = p[0];
      const expected = x >= 80 ? x + 10 : x > 55 ? x + (10 * (x - 55)) / 25 : x;
      expect(after[i]![0]).toBeCloseTo(expected, 9);
      expect(after[i]![1]).toBe(p[1]);
    });
    expect(before.some((p) => p[0] > 80)).toBe(true);
  });

  it('draws only the parts whose bounds admit the size, in z order', () => {
    const outline = readShockOutline({
      ...base,
      parts: [
        { ...base.parts[0], id: 'top', z: 5 },
        { ...base.parts[0], id: 'long-only', z: 1, when: { eyeToEye: { min: 240 } } },
        { ...base.parts[0], id: 'bottom', z: -1 },
      ],
    });
    expect(stretchShockOutline(outline, { eyeToEye: 230, stroke: 65 }).map((p) => p.id)).toEqual(['bottom', 'top']);
    expect(stretchShockOutline(outline, { eyeToEye: 240, stroke: 65 }).map((p) => p.id)).toEqual(['bottom', 'long-only', 'top']);
  });

  it.each([
    [{ id: 'Shaft' }, 'lowercase letters, digits and dashes'],
    [{ id: '-x' }, 'lowercase letters, digits and dashes'],
    [{ stretch: [{ from: 80, to: 55, k: { L: 0.5, S: 0, travel: 0 } }] }, 'to must be >= from'],
  ])('refuses a broken part %j', (patch, message) => {
    const broken = { ...base, parts: [{ ...base.parts[0], ...patch }] };
    expect(() => readShockOutline(broken)).toThrow(message);
  });

  it('keeps path text and rings in step in the built-in data', () => {
    for (const o of SHOCK_OUTLINES as ShockOutline[]) {
      for (const p of o.parts) {
        const [same] = stretchShockOutline({ ...o, parts: [p] }, o.reference);
        expect(same!.path).toBe(p.path);
      }
    }
  });
});

describe('zone edges', () => {
  it('moves every point beyond a zone of no length by the whole amount', () => {
    const outline = readShockOutline({
      version: 1,
      name: 'Edge',
      reference: { eyeToEye: 200, stroke: 50 },
      parts: [
        {
          id: 'body',
          name: 'Body',
          anchor: 'body',
          z: 0,
          when: {},
          rings: [{ start: [0, 0], segments: [[[40, 0]], [[40.001, 1]], [[100, 1]]] }],
          path: '',
          stretch: [{ from: 40, to: 40, k: { L: 1, S: 2, travel: 0 } }],
        },
      ],
    });
    const [body] = stretchShockOutline(outline, { eyeToEye: 210, stroke: 55 });
    const xs = body!.rings[0]!.segments.map((s) => (s as [[number, number]])[0][0]);
    expect(xs[0]).toBe(40);
    expect(xs[1]).toBeCloseTo(60.001, 9);
    expect(xs[2]).toBe(120);
  });
});
