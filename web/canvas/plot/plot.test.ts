import { describe, expect, it } from 'vitest';
import type { TravelSweep } from '@/bike/solver';
import { frontAxleAt } from '@/bike/outlines';
import { groundLayout } from './ground';
import { equiv, over, parseColour, plotPalette, scaleAlpha } from './palette';
import { shownStateIndex, staticSweep, sweepWarning } from './travel';
import { plotWarnings } from './warnings';
import { FIT_BOX, fitView, freeRegion, resizeView, wheelZoomEnabled, wheelZoomFactor, zoomAbout } from './view';
import { createDefaultBike } from '@/bike/schema';

describe('wheel zoom', () => {
  const page = { pageHeight: 900 };
  it.each([
    ['one pixel step of 100', { deltaY: 100, deltaMode: 0, ctrlKey: false }, {}, 1.09],
    ['the other way', { deltaY: -100, deltaMode: 0, ctrlKey: false }, {}, 1 / 1.09],
    ['a small pixel step takes the least step', { deltaY: 2, deltaMode: 0, ctrlKey: false }, {}, 1.015],
    ['inverted', { deltaY: 100, deltaMode: 0, ctrlKey: false }, { invertZoom: true }, 1 / 1.09],
    ['control (a trackpad pinch) turns and is finer', { deltaY: 10, deltaMode: 0, ctrlKey: true }, {}, Math.exp(-0.1)],
    ['line mode counts 16 px a line', { deltaY: 3, deltaMode: 1, ctrlKey: false }, {}, Math.exp((48 * Math.log(1.09)) / 100)],
    ['page mode takes the window height, capped at 1.25', { deltaY: 1, deltaMode: 2, ctrlKey: false }, {}, 1.25],
  ])('%s', (_name, e, options, factor) => {
    expect(wheelZoomFactor(e, { ...page, ...options })).toBeCloseTo(factor, 12);
  });

  it.each([0, Number.NaN, Infinity])('a delta of %s does nothing', (deltaY) => {
    expect(wheelZoomFactor({ deltaY, deltaMode: 0, ctrlKey: false }, page)).toBeNull();
  });

  it('keeps the model point under the pointer', () => {
    const view = { x: 120, y: -40, scale: 0.5 };
    const pointer = { x: 300, y: 210 };
    const before = [(pointer.x - view.x) / view.scale, (pointer.y - view.y) / view.scale];
    const next = zoomAbout(view, pointer, 1.09);
    expect(next.scale).toBeCloseTo(0.545, 12);
    expect((pointer.x - next.x) / next.scale).toBeCloseTo(before[0]!, 9);
    expect((pointer.y - next.y) / next.scale).toBeCloseTo(before[1]!, 9);
  });

  it.each([
    [800, false, false],
    [801, false, true],
    [800, true, true],
  ])('a window %i px wide with alwaysZoom %s zooms: %s', (width, always, on) => {
    expect(wheelZoomEnabled(width, always)).toBe(on);
  });
});

describe('view fit and resize', () => {
  it('fits the drawing box at 90 % and keeps the anchor in place on a resize', () => {
    const view = fitView(1000, 600);
    expect(view.scale).toBeCloseTo(Math.min(1000 / 2100, 600 / 1100) * 0.9, 12);
    // The box centre (250, -200) sits at the view centre.
    expect(view.x + 250 * view.scale).toBeCloseTo(500, 9);
    expect(view.y - 200 * view.scale).toBeCloseTo(300, 9);
    const anchor = { x: 0, y: 0 };
    const next = resizeView(view, anchor, { width: 1000, height: 600 }, { width: 2000, height: 1200 });
    expect(next.scale).toBeCloseTo(view.scale * 2, 12);
    expect(next.x / 2000).toBeCloseTo(view.x / 1000, 12);
    expect(next.y / 1200).toBeCloseTo(view.y / 600, 12);
    expect(() => fitView(100, 100, { top: 0, left: 0, width: 0, height: 10 })).toThrow('Incorrectly specified resize box');
  });
});

/** A sweep whose shock shortens by the given displacements. */
function sweepOf(displacements: number[], stroke: number, extra: Partial<TravelSweep> = {}): TravelSweep {
  return {
    shockLengths: displacements.map((d) => 200 - d),
    points: displacements.map(() => []),
    transforms: displacements.map(() => []),
    instantCenters: displacements.map(() => [0, 0]),
    shockStroke: stroke,
    shockDir: 1,
    error: false,
    termination: 'full',
    ...extra,
  };
}

describe('shown travel state', () => {
  const sweep = sweepOf([0, 0.5, 1, 1.5, 2, 2.5, 3], 3);
  it.each([
    ['0 % shows state 0', sweep, 0, 0],
    ['full travel shows the last state', sweep, 1, 6],
    ['a one-state sweep shows state 0 at any travel', sweepOf([0], 60), 0.8, 0],
    ['a tie takes the later state', sweepOf([0, 1, 3], 10), 0.2, 2],
    ['travel past the sweep shows its last state', sweepOf([0, 1, 2], 60), 1, 2],
  ])('%s', (_name, s, fraction, state) => {
    expect(shownStateIndex(s, fraction)).toBe(state);
  });

  it('falls back to a one-state sweep of the static points', () => {
    const bike = createDefaultBike();
    const s = staticSweep(bike);
    expect(s.points).toHaveLength(1);
    expect(s.error).toBe(true);
    expect(s.termination).toBe('full');
    expect(s.shockLengths[0]).toBeCloseTo(Math.hypot(bike.points[2]![0] - bike.points[3]![0], bike.points[2]![1] - bike.points[3]![1]), 9);
    expect(sweepWarning(s)).toBeNull();
  });
});

describe('sweep warning', () => {
  const short = (termination: TravelSweep['termination']) => sweepOf([0, 6, 12.34], 60, { error: true, termination });
  it.each([
    ['lock', 'Linkage lock found at 12.3 of 60 mm'],
    ['full', 'Linkage lock found at 12.3 of 60 mm'],
    ['inversion', 'Shock inversion found at 12.3 of 60 mm'],
  ] as const)('%s', (termination, text) => {
    expect(sweepWarning(short(termination))).toBe(text);
  });
  it('says nothing for a whole sweep', () => {
    expect(sweepWarning(sweepOf([0, 30, 60], 60, { error: true, termination: 'lock' }))).toBeNull();
    expect(sweepWarning(sweepOf([0, 6], 60))).toBeNull();
  });
});

describe('front wheel and ground', () => {
  it('moves the front axle up the head angle by the travel share', () => {
    const hta = 64;
    const a = (hta * Math.PI) / 180;
    const at = frontAxleAt([700, 20], hta, 0.25, 160);
    expect(at[0]).toBeCloseTo(700 - Math.cos(a) * 40, 12);
    expect(at[1]).toBeCloseTo(20 + Math.sin(a) * 40, 12);
  });

  it('in frame reference puts one segment under each of two equal tyres at one height', () => {
    const layout = groundLayout({ coordinateSystem: 0, frontAxle: [760, 10], rearAxle: [-440, 10], frontRadius: 370, rearRadius: 370, bb: [0, 0], bbHeight: 340 });
    expect(layout.rotation).toBe(0);
    expect(layout.segments).toHaveLength(2);
    const heights = layout.segments.flatMap((s) => s.map((p) => p[1]));
    expect(new Set(heights)).toEqual(new Set([-360]));
  });

  it('in ground reference levels the tangent of the tyres and puts the bottom bracket at its height', () => {
    const layout = groundLayout({ coordinateSystem: 2, frontAxle: [760, 30], rearAxle: [-440, 0], frontRadius: 370, rearRadius: 360, bb: [0, 0], bbHeight: 340 });
    expect(layout.segments).toHaveLength(1);
    const [a, b] = layout.segments[0]!;
    // Turned by the rotation, the ground line is level.
    const turn = (p: readonly number[]) => p[0]! * Math.sin(layout.rotation) + p[1]! * Math.cos(layout.rotation);
    expect(turn(a)).toBeCloseTo(turn(b), 9);
    expect(turn([0, 0]) + layout.lift - (turn(a) + layout.lift)).toBeCloseTo(340 + layout.lift, 9);
  });
});

describe('palette', () => {
  it('derives colours that look the same over the background', () => {
    const c = 'rgba(120, 104, 126, 0.16)';
    const e = parseColour(equiv(c, '#ffffff', 0.85))!;
    expect(e.a).toBeCloseTo(0.85, 9);
    // Laid on white, the equivalent colour shows what c shows on white.
    const shown = parseColour(over(c, '#ffffff'))!;
    for (const k of ['r', 'g', 'b'] as const) expect(Math.abs(e[k] * 0.85 + 255 * 0.15 - shown[k])).toBeLessThanOrEqual(1);
  });

  it('lowers the alphas of tyres, shock, spring, sprockets and chain to 0.3 over a picture', () => {
    const plain = plotPalette(false);
    const picture = plotPalette(false, {}, true);
    for (const key of ['TIRE', 'SHOCK', 'SHOCK_SPRING', 'SPROCKET', 'CHAIN'] as const) {
      expect(parseColour(picture[key])!.a).toBeCloseTo(parseColour(plain[key])!.a * 0.3, 3);
    }
    expect(parseColour(picture.OUTLINE_LINK_TINT)!.a).toBeCloseTo(0.2, 9);
    expect(picture.OUTLINE_FRAME_TINT).toBe(picture.OUTLINE_LINK_TINT);
  });

  it('refuses to scale the alpha of a colour it cannot read', () => {
    expect(() => scaleAlpha('lightgrey', 0.3)).toThrow('Cannot scale the alpha of colour lightgrey');
    expect(scaleAlpha('#000000ab', 0.3)).toBe(`rgba(0, 0, 0, ${Math.round((0xab / 255) * 0.3 * 1000) / 1000})`);
  });
});

describe('warnings', () => {
  const base = {
    chip: { error: false },
    invalidParams: [] as string[],
    solveFailed: false,
    sweepWarning: 'Linkage lock found at 12.3 of 60 mm',
    invalidAttachments: ['shock2', 'daq1'] as const,
    seatpostWarnings: ['Dropper too long: saddle sits 2 mm above the nominal height even fully inserted'],
    showDrivetrainParts: true,
    report: null,
    clearance: [
      { issue: 'idlersOverlap' as const, rows: null },
      { issue: 'idlerOverlapsChainring' as const, rows: [[10, 20]] as [number, number][] },
    ],
    resultRow: 5,
    pose: null,
  };

  it('lists the solve message, attachments, seatpost, then the drivetrain texts in force', () => {
    expect(plotWarnings({ ...base, invalidAttachments: [...base.invalidAttachments] })).toEqual([
      'Linkage lock found at 12.3 of 60 mm',
      'Invalid attachment specified for Shock End 2',
      'Invalid attachment specified for DAQ Sensor 1',
      'Dropper too long: saddle sits 2 mm above the nominal height even fully inserted',
      'Lower idler overlaps the idler',
    ]);
  });

  it.each([
    ['a failed solve replaces the sweep warning', { solveFailed: true }, 'Unable to solve linkage'],
    ['refused fields come before a failed solve', { solveFailed: true, invalidParams: ['chainringSize'] }, 'Chainring size must be above 0'],
    ['a failed chip solution comes first', { solveFailed: true, chip: { error: true } }, 'Invalid Chip Configuration'],
  ])('%s', (_name, change, first) => {
    expect(plotWarnings({ ...base, invalidAttachments: [], ...change })[0]).toBe(first);
  });

  it('applies a clearance issue with rows only near them', () => {
    const texts = plotWarnings({ ...base, invalidAttachments: [], resultRow: 15 });
    expect(texts).toContain('Idler overlaps the chainring');
  });
});

describe('the fit beside a floating panel', () => {
  // The fit box's corners on screen must lie inside the free region, off the panel.
  const corners = (v: { x: number; y: number; scale: number }) => [
    [v.x + FIT_BOX.left * v.scale, v.y + FIT_BOX.top * v.scale],
    [v.x + (FIT_BOX.left + FIT_BOX.width) * v.scale, v.y + (FIT_BOX.top + FIT_BOX.height) * v.scale],
  ];
  it.each([
    { what: 'a tall panel on the left', pane: [600, 400], cover: { left: 5, top: 5, right: 200, bottom: 380 }, band: { left: 208, top: 0, right: 600, bottom: 400 } },
    { what: 'a tall panel on the right', pane: [600, 400], cover: { left: 400, top: 36, right: 595, bottom: 380 }, band: { left: 0, top: 0, right: 392, bottom: 400 } },
    { what: 'a wide, low panel at the top', pane: [600, 400], cover: { left: 5, top: 5, right: 400, bottom: 40 }, band: { left: 0, top: 48, right: 600, bottom: 400 } },
    { what: 'a panel outside the pane', pane: [600, 400], cover: { left: 700, top: 5, right: 900, bottom: 40 }, band: { left: 0, top: 0, right: 600, bottom: 400 } },
  ])('keeps the drawing clear of $what', ({ pane, cover, band }) => {
    const [w, h] = pane as [number, number];
    expect(freeRegion(w, h, cover)).toEqual(band);
    const v = fitView(w, h, undefined, cover);
    for (const [x, y] of corners(v)) {
      expect(x).toBeGreaterThanOrEqual(band.left);
      expect(x).toBeLessThanOrEqual(band.right);
      expect(y).toBeGreaterThanOrEqual(band.top);
      expect(y).toBeLessThanOrEqual(band.bottom);
    }
  });
});
