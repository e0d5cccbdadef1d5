import { describe, expect, it } from 'vitest';
import { offsetText, readFieldValue, readOffsetText } from './settingsFields';

describe('reading typed settings', () => {
  it.each([
    ['speedZoneSplit', ' 300 ', 300],
    ['speedZoneSplit', '+2.5e2', 250],
    ['speedZoneSplit', '.5', 0.5],
    ['speedZoneSplit', 'abc', null],
    ['speedZoneSplit', '1,5', null],
    ['speedZoneSplit', '0', null],
    ['speedZoneSplit', '', null],
    ['speedZoneSplit', 'Infinity', null],
    ['strokeThresh', '0', 0],
    ['adcBits', '12.5', null],
    ['adcBits', '16', 16],
    ['bottomOutPct', '100', 100],
    ['bottomOutPct', '100.1', null],
  ] as const)('%s from %j', (key, text, value) => {
    expect(readFieldValue(key, text)).toBe(value);
  });

  it.each([
    ['1.5s', 1.5],
    ['1.500 s', 1.5],
    ['-2', -2],
    ['2 S', 2],
    ['s', null],
    ['1.5ss', null],
    ['one', null],
  ])('the offset from %j', (text, value) => {
    expect(readOffsetText(text)).toBe(value);
  });

  it('shows the offset to three decimals, never as −0', () => {
    expect(offsetText(1.5)).toBe('1.500 s');
    expect(offsetText(-0.0004)).toBe('0.000 s');
  });
});
