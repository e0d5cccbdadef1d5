import { afterEach, describe, expect, it, vi } from 'vitest';
import { evaluateExpression } from './expression';
import { LoaderState } from './loaderState';
import { html, trustHtml } from './trustedHtml';
import { nextNumberedName, deepCopy, setAtPath, getAtPath, timeoutRace, nearestIndex } from './helpers';
import { toastSegments } from './toastText';
import { percentageField, phoneField } from './fields';
import { formatDateAs, formatRelativeTime } from './dates';
import { parseJsonText } from './json';
import { orderByIds } from './sort';
import { z } from 'zod';

describe('evaluateExpression', () => {
  it.each([
    ['2^3^2', 512],
    ['-2^2', 4],
    ['-(2)^2', -4],
    ['sqrt(16)+1', 5],
    [' 12.5 ', 12.5],
    ['.5*4', 2],
    ['2 - -3', 5],
    ['(1+2)*3', 9],
    ['SIN(0) + cos(0)', 1],
    ['10/4', 2.5],
  ])('%s evaluates to %s', (text, value) => {
    expect(evaluateExpression(text)).toBe(value);
  });

  it.each(['2(3)', 'foo(2)', '1..2', '2 +', '(2', 'sqrt 4', 'sqrt(4', '-sin(1)', '3 $ 4', '2 3'])(
    '%s comes back unchanged',
    (text) => {
      expect(evaluateExpression(text)).toBe(text);
    },
  );

  it('answers "NaN" for results that are not finite, passes non-text through', () => {
    expect(evaluateExpression('1/0')).toBe('NaN');
    expect(evaluateExpression('sqrt(-1)')).toBe('NaN');
    expect(evaluateExpression('')).toBe('');
    expect(evaluateExpression(7)).toBe(7);
    expect(evaluateExpression(null)).toBe(null);
  });
});

describe('LoaderState', () => {
  afterEach(() => vi.useRealTimers());

  it('shows the check mark for 500 ms by default, then clears it and loading', async () => {
    vi.useFakeTimers();
    const loader = new LoaderState();
    loader.startLoading();
    const done = loader.isValid();
    expect(loader.valid).toBe(true);
    vi.advanceTimersByTime(499);
    expect(loader.valid).toBe(true);
    expect(loader.isLoading).toBe(true);
    vi.advanceTimersByTime(1);
    expect(loader.valid).toBe(false);
    expect(loader.isLoading).toBe(false);
    await expect(done).resolves.toBe(true);
  });

  it('keeps the cross for the given time', () => {
    vi.useFakeTimers();
    const loader = new LoaderState();
    void loader.isInvalid(1200);
    vi.advanceTimersByTime(1000);
    expect(loader.invalid).toBe(true);
    vi.advanceTimersByTime(200);
    expect(loader.invalid).toBe(false);
  });
});

describe('html template', () => {
  it('escapes plain values, inserts trusted markup and joins lists', () => {
    const name = `<img src=x onerror="alert('x')">&`;
    const out = html`<b>${name}</b>${trustHtml('<i>ok</i>')}${[trustHtml('<br>'), '<a>']}${null}${undefined}`;
    expect(out.markup).toBe(
      '<b>&lt;img src=x onerror=&quot;alert(&#39;x&#39;)&quot;&gt;&amp;</b><i>ok</i><br>&lt;a&gt;',
    );
    expect(String(out)).toBe(out.markup);
    expect(Object.isFrozen(out)).toBe(true);
  });
});

describe('toast text links', () => {
  it('turns known placeholders into links and keeps unknown ones literally', () => {
    const segments = toastSegments('Read {docs} or {faq}.', { docs: { label: 'the guide', href: 'https://x.test/g' } });
    expect(segments).toEqual([
      { kind: 'text', text: 'Read ' },
      { kind: 'link', label: 'the guide', href: 'https://x.test/g' },
      { kind: 'text', text: ' or {faq}.' },
    ]);
    expect(toastSegments('Plain {docs}')).toEqual([{ kind: 'text', text: 'Plain {docs}' }]);
  });
});

describe('helpers', () => {
  it('finds the next numbered name', () => {
    expect(nextNumberedName(['Bike', 'Bike 2', 'Other 7'], 'Bike')).toBe('Bike 8');
    expect(nextNumberedName(['Bike'], 'Bike')).toBe('Bike 1');
    expect(nextNumberedName(['Bike '], 'Bike')).toBe('Bike 1');
    expect(nextNumberedName(['Road'], 'Bike')).toBe('Bike');
    expect(nextNumberedName([], 'Bike')).toBe('Bike');
  });

  it('copies nested structures deeply', () => {
    const source = { d: new Date(5), s: new Set([1]), m: new Map([['a', { x: 1 }]]), r: /a/g, l: [{ y: 2 }], n: null };
    const copy = deepCopy(source);
    expect(copy).toEqual(source);
    expect(copy.m.get('a')).not.toBe(source.m.get('a'));
    expect(copy.l[0]).not.toBe(source.l[0]);
    expect(copy.d).not.toBe(source.d);
  });

  it('sets and gets at paths', () => {
    const target: Record<string, unknown> = { a: 1 };
    setAtPath(target, ['b', 'c'], 3);
    setAtPath(target, [], { z: 9 });
    expect(target).toEqual({ a: 1, b: { c: 3 }, z: 9 });
    expect(getAtPath(target, ['b', 'c'])).toBe(3);
    expect(getAtPath(target, ['b', 'q', 'r'])).toBeUndefined();
    expect(() => setAtPath(5, ['a'], 1)).toThrow('Invalid object provided');
  });

  it('races a promise with a timer and clears it when the promise wins', async () => {
    vi.useFakeTimers();
    const slow = timeoutRace(new Promise(() => undefined), 20_000, 'timeout');
    vi.advanceTimersByTime(20_000);
    await expect(slow).rejects.toBe('timeout');
    await expect(timeoutRace(Promise.resolve(1), 20_000, 'timeout')).resolves.toBe(1);
    expect(vi.getTimerCount()).toBe(0);
    vi.useRealTimers();
  });

  it('finds the nearest index, first on ties', () => {
    expect(nearestIndex([0, 10, 20], 5)).toBe(0);
    expect(nearestIndex([0, 10, 20], 16)).toBe(2);
    expect(nearestIndex([], 1)).toBe(-1);
  });

  it('orders by ids: listed first, the rest after in list order', () => {
    const items = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
    expect(orderByIds(items, ['c', 'x', 'a'], (i) => i.id).map((i) => i.id)).toEqual(['c', 'a', 'b']);
  });
});

describe('field rules', () => {
  it.each([
    [50, 0.5],
    ['0.25', 0.25],
    ['100', 1],
    [1, 1],
  ])('percentage %s reads as %s', (input, value) => {
    expect(percentageField.parse(input)).toBe(value);
  });

  it('refuses non-numbers and out-of-range percentages', () => {
    expect(percentageField.safeParse('abc').error?.issues[0]?.message).toBe('Not a number');
    expect(percentageField.safeParse(101).error?.issues[0]?.message).toBe('Not a valid percentage');
    expect(percentageField.safeParse(-1).error?.issues[0]?.message).toBe('Not a valid percentage');
  });

  it('normalises phone numbers', () => {
    expect(phoneField.parse('1 (555) 123-4567')).toBe('+15551234567');
    expect(phoneField.safeParse('555-1234').error?.issues[0]?.message).toBe(
      'Invalid phone number format. Try adding the country code.',
    );
  });
});

describe('dates and JSON', () => {
  it('gives an empty text for an unparsable date', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(formatDateAs('not a date', 'll')).toBe('');
    expect(spy).toHaveBeenCalledWith('Invalid Date Provided. ');
    spy.mockRestore();
  });

  it('formats fixed forms', () => {
    const d = new Date(2024, 0, 5, 14, 7);
    expect(formatDateAs(d, 'yyyy-mm')).toBe('2024-01');
    expect(formatDateAs(d, 'mm/dd/yy')).toBe('01/05/24');
    expect(formatDateAs(d, 'mm/dd/yyyy')).toBe('1/5/2024');
  });

  it('writes relative times in the largest exceeded unit', () => {
    const now = new Date(2024, 0, 10).getTime();
    expect(formatRelativeTime(now - 3 * 86_400_000, { present: now, style: 'long' })).toBe('3 days ago');
    expect(formatRelativeTime(now + 2 * 3_600_000, { present: now, style: 'long' })).toBe('in 2 hours');
    expect(formatRelativeTime(now - 10_000, { present: now, style: 'long' })).toBe('0 minutes ago');
  });

  it('parses JSON without throwing', () => {
    expect(parseJsonText('{"a":1}')).toEqual({ success: true, data: { a: 1 } });
    expect(parseJsonText('{').success).toBe(false);
    expect(parseJsonText('{"a":"x"}', z.object({ a: z.number() })).success).toBe(false);
  });
});
