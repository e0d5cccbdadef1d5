import { describe, expect, it } from 'vitest';
import {
  curveFromSolve,
  fileErrorText,
  leverageCurveFault,
  leveragePreview,
  readLeverageCsv,
  refusalText,
  scalarPreview,
  wheelOfLeverageCurve,
} from './curves';
import { previewDrawing } from './previewDrawing';

describe('readLeverageCsv', () => {
  it.each([
    ['no header: leverage from the fifth column', '0,a,b,c,2.9\n10,a,b,c,2.7\n', { travel: [0, 10], leverage: [2.9, 2.7] }],
    ['a header names the column', 'travel,Leverage,x\n0,2.9,9\n10,2.7,9\n', { travel: [0, 10], leverage: [2.9, 2.7] }],
    ['"lev" in any case', 'mm,x,LEV\n0,1,3\n5,1,3.5\n', { travel: [0, 5], leverage: [3, 3.5] }],
    ['a header without a leverage column reads the fifth', 'a,b,c,d,e\n0,1,1,1,2\n1,1,1,1,2\n', { travel: [0, 1], leverage: [2, 2] }],
    ['CRLF, blank lines and blanks around cells', '\r\ntravel , lev\r\n\r\n 0 , 2.5 \r\n  \r\n1,2.5\r\n', { travel: [0, 1], leverage: [2.5, 2.5] }],
    ['a leverage of 0 and a repeated travel pass', '0,0,0,0,0\n0,0,0,0,1\n', { travel: [0, 0], leverage: [0, 1] }],
  ])('%s', (_, text, curve) => {
    expect(readLeverageCsv(text)).toEqual({ ok: true, value: curve });
  });

  it.each([
    ['empty', ' \n\r\n', 'The file is empty'],
    // Rows count the non-empty lines, so a header makes the first data row 2.
    ['a bad cell under a header', 'travel,leverage\n0,2.9\n25,x\n', 'Row 3 has no numeric travel (column 1) or leverage (column 2)'],
    ['a missing fifth cell without a header', '0,1,1,1,2\n\n5,1\n', 'Row 2 has no numeric travel (column 1) or leverage (column 5)'],
    ['one row', 'travel,lev\n0,2\n', 'A leverage curve needs at least 2 rows'],
    ['travel out of range', 'travel,lev\n0,2\n501,2\n', 'Travel out of range at row 2 (must be 0–500 mm)'],
    ['leverage out of range', 'travel,lev\n0,2\n5,10.5\n', 'Leverage out of range at row 2 (must be 0–10)'],
    ['travel going back', 'travel,lev\n0,2\n5,2\n4,2\n', 'Travel decreases at row 3'],
  ])('%s', (_, text, message) => {
    expect(readLeverageCsv(text)).toEqual({ ok: false, message });
  });

  it('names the file before its error', () => {
    const read = readLeverageCsv('');
    expect(read.ok ? '' : fileErrorText('curve.csv', read.message)).toBe('curve.csv: The file is empty');
  });
});

describe('leverageCurveFault', () => {
  it.each([
    [[0, 1], [2], 'Travel and leverage columns have different lengths'],
    [[0, Number.NaN], [2, 2], 'Row 2 is not a number'],
    [[-1, 1], [2, 2], 'Travel out of range at row 1 (must be 0–500 mm)'],
    [[0, 1], [2, 2], null],
  ])('%j / %j', (travel, leverage, fault) => {
    expect(leverageCurveFault(travel, leverage)).toBe(fault);
  });
});

describe('curveFromSolve', () => {
  it('takes magnitudes, reverses a descending travel and skips travel that does not rise', () => {
    // A pull shock: negative strokes running from the largest down.
    const travel = [-30, -20, -20, -10, 0];
    const wheel = [-90, -61, -60, -30, 0];
    expect(curveFromSolve(travel, wheel, 'shock')).toEqual({ ok: true, value: { sensor: [0, 10, 20, 30], wheel: [0, 30, 60, 90] } });
  });

  it('keeps the wheel travel rising through a dip below a micrometre', () => {
    const read = curveFromSolve([0, 1, 2], [0, 3, 3 - 5e-7], 'shock');
    expect(read).toEqual({ ok: true, value: { sensor: [0, 1, 2], wheel: [0, 3, 3] } });
  });

  it.each([
    [[0, 1], [0], 'The solve returned 2 shock points but 1 wheel points'],
    [[0, null, 2], [0, 1, 2], 'The solve returned a non-finite shock travel'],
    [[0, 1, 2.06], [0, 3, 2], 'Wheel travel decreases as shock travel increases (at 2.1 mm), so it cannot be mapped'],
    [[5, 5, 5], [0, 1, 2], 'The solve has fewer than 2 usable shock travel points'],
    [[0, 200], [0, 501], 'Travel above 500 mm is not supported'],
  ])('%j against %j fails', (travel, wheel, message) => {
    expect(curveFromSolve(travel, wheel, 'shock')).toEqual({ ok: false, message });
  });

  it('names the sensor in its texts', () => {
    expect(curveFromSolve([1], [1], 'DAQ sensor')).toEqual({ ok: false, message: 'The solve has fewer than 2 usable DAQ sensor travel points' });
  });
});

describe('refusalText', () => {
  it.each([
    [['chainringSize', 'linkLength', 'chainringSize'], 'Chainring size must be above 0; A link is shorter than 1 mm'],
    [['tireDiameter_front', 'somethingNew', 'other'], 'Front tire diameter must be above 0; Invalid bike parameters'],
    [[], 'Invalid bike parameters'],
    [undefined, 'Invalid bike parameters'],
    [['toString'], 'Invalid bike parameters'],
  ])('%j', (params, text) => {
    expect(refusalText(params)).toBe(text);
  });
});

describe('previews', () => {
  it('a leverage curve integrates to wheel travel, and a ratio is a straight line over the stroke', () => {
    expect(wheelOfLeverageCurve([0, 10], [2, 3])).toEqual([0, 25]);
    expect(scalarPreview(2.5, 60)).toEqual({ sensor: [0, 60], wheel: [0, 150] });
  });

  it('a short curve gives one leverage per segment at its mid wheel travel', () => {
    // Nine points; a repeated sensor value takes the later wheel value.
    const sensor = [0, 1, 2, 3, 3, 4, 5, 6, 7, 8];
    const wheel = [0, 3, 6, 9, 9.5, 12.5, 15.5, 18.5, 21.5, 24.5];
    const preview = leveragePreview({ sensor, wheel });
    expect(preview.wheel).toEqual([1.5, 4.5, 7.75, 11, 14, 17, 20, 23]);
    expect(preview.leverage).toEqual([3, 3, 3.5, 3, 3, 3, 3, 3]);
  });

  it('a longer curve gives the least-squares slope over four points on either side', () => {
    // Wheel = s² over ten points: inside, the symmetric window's slope is 2s.
    const sensor = Array.from({ length: 10 }, (_, i) => i);
    const preview = leveragePreview({ sensor, wheel: sensor.map((s) => s * s) });
    expect(preview.wheel).toEqual(sensor.map((s) => s * s));
    expect(preview.leverage[4]).toBeCloseTo(8, 12);
    // At the ends the window is clamped: points 0..4 have slope 4.
    expect(preview.leverage[0]).toBeCloseTo(4, 12);
    expect(preview.leverage).toHaveLength(10);
  });

  it('fewer than two rising points give an empty curve', () => {
    expect(leveragePreview({ sensor: [1, 1, 0], wheel: [1, 2, 3] })).toEqual({ wheel: [], leverage: [] });
  });
});

describe('previewDrawing', () => {
  it.each([
    [[2.43, 2.87], 2.3, 3.0],
    [[2.3, 2.3], 2.2, 2.4],
    [[0.05, 1], 0, 1.1],
  ])('leverage %j gives the axis %d to %d', (leverage, min, max) => {
    const drawing = previewDrawing({ wheel: [0, 100], leverage }, 300, 120)!;
    expect(drawing.leverageAxis).toEqual({ min, max, minLabel: min.toFixed(1), maxLabel: max.toFixed(1) });
  });

  it('runs from wheel travel 0 at the first leverage to the largest travel at the last, in a box-shaped drawing', () => {
    const drawing = previewDrawing({ wheel: [10, 150], leverage: [3.0, 2.0] }, 480, 120)!;
    // Width 480: the plot spans x 24..474; leverage 1.9..3.1 spans y 106..6.
    expect(drawing.width).toBe(480);
    expect(drawing.path).toBe('M24 14.33 L54 14.33 L474 97.67 L474 97.67');
    expect(drawing.wheelLabel).toBe('150 mm');
    expect(previewDrawing({ wheel: [0, 1], leverage: [2, 2] }, 10, 120)!.width).toBe(200);
  });

  it('draws nothing without a leverage value or without wheel travel', () => {
    expect(previewDrawing({ wheel: [], leverage: [] }, 300, 120)).toBeNull();
    expect(previewDrawing({ wheel: [0, 0], leverage: [2, 3] }, 300, 120)).toBeNull();
  });
});
