// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { isReactive, reactive } from 'vue';
import { z } from 'zod';
import {
  animateValue,
  capitalizeFirst,
  cutText,
  deepCopy,
  deepEqual,
  differsAsText,
  errorMessage,
  flagField,
  formatDateAs,
  formatRelativeTime,
  getPath,
  listToKeyed,
  nextNumberedName,
  nonNegativeIntegerField,
  orderByIds,
  parseJsonText,
  parseWithSchema,
  percentageField,
  phoneField,
  randomId,
  replaceContents,
  sameText,
  setPath,
  withTimeout,
} from '.';
import { answerDifference } from './testing';

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('records', () => {
  it('validates with or without throwing', () => {
    const schema = z.object({ a: z.number() });
    expect(parseWithSchema({ a: 1, b: 2 }, schema)).toEqual({ a: 1 });
    expect(parseWithSchema({ a: 'x' }, schema, false)).toBeNull();
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => parseWithSchema({ a: 'x' }, schema)).toThrow();
    expect(spy.mock.calls[0]![0]).toMatch(/^a: /);
  });

  it('copies deeply', () => {
    const src = { d: new Date(5), r: /x/g, s: new Set([1]), m: new Map([['k', [1]]]), l: [{ a: 1 }], n: null, u: undefined };
    const copy = deepCopy(src);
    expect(copy).toEqual(src);
    expect(copy.l[0]).not.toBe(src.l[0]);
    expect(copy.d).not.toBe(src.d);
    expect(copy.m.get('k')).not.toBe(src.m.get('k'));
    const cyclic: { self?: unknown } = {};
    cyclic.self = cyclic;
    const c2 = deepCopy(cyclic);
    expect(c2.self).toBe(c2);
  });

  it('copies a reactive value from its raw object and shares class instances', () => {
    class Handle {
      constructor(readonly name: string) {}
    }
    const handle = new Handle('engine');
    const src = reactive({ list: [{ a: 1 }], handle });
    const copy = deepCopy(src);
    expect(isReactive(copy)).toBe(false);
    expect(isReactive(copy.list[0])).toBe(false);
    expect(copy).toEqual({ list: [{ a: 1 }], handle });
    expect(copy.handle).toBe(handle);
  });

  it.each([
    [{ a: 1 }, { a: 1, b: undefined }, true],
    [{ a: 1 }, { a: 1, b: null }, false],
    [[1, [2, { x: 3 }]], [1, [2, { x: 3 }]], true],
    [[1, 2], [1, 2, 3], false],
    [[1], { 0: 1 }, false],
    [NaN, NaN, true],
    [new Date(1), new Date(1), true],
    [new Date(1), new Date(2), false],
    [new Map([[1, { a: 1 }]]), new Map([[1, { a: 1 }]]), true],
    [new Map([[1, 1]]), new Map([[1, 2]]), false],
    [new Set([1, 2]), new Set([1, 3]), false],
    [null, {}, false],
  ])('deepEqual(%j, %j) is %s', (a, b, expected) => {
    expect(deepEqual(a, b)).toBe(expected);
  });

  it('reads and writes paths', () => {
    const o: Record<string, unknown> = { a: { b: [10, 20] } };
    expect(getPath(o, ['a', 'b', 1])).toBe(20);
    expect(getPath(o, ['a', 'x', 'y'])).toBeUndefined();
    setPath(o, ['a', 'c'], 5);
    expect(o).toEqual({ a: { b: [10, 20], c: 5 } });
    setPath(o, [], { z: 1 });
    expect(o.z).toBe(1);
    expect(() => setPath(null, ['a'], 1)).toThrow('Invalid object provided');
    expect(() => setPath(5, ['a'], 1)).toThrow('Invalid object provided');
    expect(() => setPath(o, ['missing', 'x'], 1)).toThrow('Invalid object provided');
    expect(() => setPath(o, ['__proto__'], { polluted: true })).toThrow('Invalid object provided');
    expect(() => setPath(o, ['__proto__', 'polluted'], true)).toThrow('Invalid object provided');
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('replaces contents in place', () => {
    const target: Record<string, number> = { a: 1, b: 2 };
    const same = replaceContents(target, { b: 3, c: 4 });
    expect(same).toBe(target);
    expect(target).toEqual({ b: 3, c: 4 });
  });

  it('keys lists by index and compares as text', () => {
    expect(listToKeyed(['x', 'y'])).toEqual({ 0: 'x', 1: 'y' });
    expect(differsAsText({ a: 1 }, { a: 1 })).toBe(false);
    expect(differsAsText({ a: 1 }, { a: '1' })).toBe(true);
  });

  it('orders by ids: listed first, the rest after in list order', () => {
    const items = [{ id: 'a' }, { id: 'b' }, { id: 'c' }];
    expect(orderByIds(items, ['c', 'x', 'a'], (i) => i.id).map((i) => i.id)).toEqual(['c', 'a', 'b']);
  });

  it('makes URL-safe random ids of the asked length', () => {
    expect(randomId()).toMatch(/^[A-Za-z0-9_-]{21}$/);
    expect(randomId(8)).toMatch(/^[A-Za-z0-9_-]{8}$/);
    expect(randomId(30, 'ab')).toMatch(/^[ab]{30}$/);
    expect(randomId()).not.toBe(randomId());
  });
});

describe('text', () => {
  it('cuts without leaving half a surrogate pair', () => {
    const text = 'a'.repeat(49) + '😀' + 'b';
    expect(cutText(text, 50)).toBe('a'.repeat(49));
    expect(cutText(text, 51)).toBe('a'.repeat(49) + '😀');
    expect(cutText('short', 50)).toBe('short');
  });

  it.each([
    [['Chip 2', 'Other 7'], 'Chip', 'Chip 8'],
    [['Chip'], 'Chip', 'Chip 1'],
    [[], 'Chip', 'Chip'],
    [['Something'], 'Chip', 'Chip'],
    [['Chip', 'Chip 3'], 'Chip', 'Chip 4'],
    [['Bike', 'Bike 2', 'Other 7'], 'Bike', 'Bike 8'],
    [['Bike '], 'Bike', 'Bike 1'],
    [['Road'], 'Bike', 'Bike'],
  ])('nextNumberedName(%j, %s) is %s', (names, base, expected) => {
    expect(nextNumberedName(names, base)).toBe(expected);
  });

  it('compares and capitalises', () => {
    expect(sameText('  Hello ', 'hello')).toBe(true);
    expect(sameText(null, ' ')).toBe(true);
    expect(capitalizeFirst('istanbul', 'tr')).toBe('İstanbul');
    expect(capitalizeFirst('', 'en')).toBe('');
    expect(capitalizeFirst('élan', 'not a locale!')).toBe('Élan');
  });

  it('gives the message of anything thrown', () => {
    expect(errorMessage(new Error('boom'))).toBe('boom');
    expect(errorMessage('plain')).toBe('plain');
  });
});

describe('fields', () => {
  it.each([
    [30, 0.3],
    [0.3, 0.3],
    ['45', 0.45],
    [100, 1],
    [0, 0],
    [50, 0.5],
    ['0.25', 0.25],
    ['100', 1],
    [1, 1],
  ])('reads the percentage %j as %s', (input, expected) => {
    expect(percentageField.parse(input)).toBeCloseTo(expected, 12);
  });

  it.each([
    ['abc', 'Not a number'],
    ['', 'Not a number'],
    [101, 'Not a valid percentage'],
    [-1, 'Not a valid percentage'],
  ])('refuses the percentage %j', (input, message) => {
    const r = percentageField.safeParse(input);
    expect(r.success).toBe(false);
    expect(r.error?.issues[0]?.message).toBe(message);
  });

  it('normalises phone numbers', () => {
    expect(phoneField.parse('(49) 301-234 5678')).toBe('+493012345678');
    expect(phoneField.parse('+14155550123')).toBe('+14155550123');
    expect(phoneField.parse('1 (555) 123-4567')).toBe('+15551234567');
    const r = phoneField.safeParse('+0123456789012');
    expect(r.error?.issues[0]?.message).toBe('Invalid phone number format. Try adding the country code.');
    expect(phoneField.safeParse('12345').success).toBe(false);
    expect(phoneField.safeParse('555-1234').error?.issues[0]?.message).toBe(
      'Invalid phone number format. Try adding the country code.',
    );
  });

  it('reads flags and non-negative integers', () => {
    expect(flagField.parse(true)).toBe(1);
    expect(flagField.parse(0)).toBe(0);
    expect(flagField.safeParse(2).success).toBe(false);
    expect(nonNegativeIntegerField.safeParse(3).success).toBe(true);
    expect(nonNegativeIntegerField.safeParse(-1).success).toBe(false);
    expect(nonNegativeIntegerField.safeParse(1.5).success).toBe(false);
  });
});

describe('timing', () => {
  it('times out a slow promise and clears the timer when the promise wins', async () => {
    vi.useFakeTimers();
    const slow = new Promise<number>((resolve) => setTimeout(() => resolve(1), 1000));
    const raced = withTimeout(100, slow, new Error('late'));
    vi.advanceTimersByTime(100);
    await expect(raced).rejects.toThrow('late');
    const never = withTimeout(20_000, new Promise(() => undefined), 'timeout');
    vi.advanceTimersByTime(20_000);
    await expect(never).rejects.toBe('timeout');
    await expect(withTimeout(100, Promise.resolve(3), 'x')).resolves.toBe(3);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('animates towards a target and stops there', () => {
    vi.useFakeTimers();
    let v = 0;
    animateValue(() => v, (n) => (v = n), 10, 200, 50);
    vi.advanceTimersByTime(100);
    expect(v).toBeCloseTo(5, 12);
    vi.advanceTimersByTime(1000);
    expect(v).toBe(10);
  });

  it('steps every 50 ms by default, ending on the target', () => {
    vi.useFakeTimers();
    let v = 0;
    const seen: number[] = [];
    animateValue(
      () => v,
      (n) => void seen.push((v = n)),
      100,
      200,
    );
    vi.advanceTimersByTime(1000);
    expect(seen).toEqual([25, 50, 75, 100]);
  });

  it.each([
    ['throws', () => {
      throw new Error('gone');
    }],
    ['answers false', () => false],
  ])('stops animating when the setter %s', (_, set) => {
    vi.useFakeTimers();
    let calls = 0;
    animateValue(
      () => 0,
      () => {
        calls++;
        return set();
      },
      10,
      200,
    );
    vi.advanceTimersByTime(1000);
    expect(calls).toBe(1);
  });

  it('goes straight to the target from a value that is not a number, instead of stepping forever', () => {
    vi.useFakeTimers();
    let v = Number.NaN;
    animateValue(() => v, (n) => (v = n), 10, 200);
    expect(v).toBe(10);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('dates and JSON', () => {
  it('gives an empty text for an unparsable date', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(formatDateAs('not a date', 'll')).toBe('');
    expect(spy).toHaveBeenCalledWith('Invalid Date Provided. ');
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

describe('test support', () => {
  it('tells differing engine answers apart', () => {
    expect(answerDifference({ a: [1, 2] }, { a: [1, 2 + 1e-12] })).toBeNull();
    expect(answerDifference({ a: [1, 2] }, { a: [1, 2.001] })).toBe('$.a[1]: 2 != 2.001');
    expect(answerDifference({ a: 1, b: 2 }, { b: 2, a: 1 })).toBe('$: keys a,b != b,a');
    expect(answerDifference([null], [0])).toBe('$[0]: null != 0');
  });
});
