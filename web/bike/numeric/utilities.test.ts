// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick, reactive } from 'vue';
import { z } from 'zod';
import {
  animateValue,
  capitalizeFirst,
  cutText,
  deepCopy,
  deepEqual,
  differsAsText,
  flagField,
  getPath,
  listToKeyed,
  nextNumberedName,
  nonNegativeIntegerField,
  pageStorage,
  parseWithSchema,
  percentageField,
  persistField,
  persistentStorage,
  phoneField,
  readStoredJson,
  replaceContents,
  sameText,
  setPath,
  withTimeout,
} from './utilities';

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  localStorage.clear();
  sessionStorage.clear();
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
});

describe('text', () => {
  it('cuts without leaving half a surrogate pair', () => {
    const text = 'a'.repeat(49) + '😀' + 'b';
    expect(cutText(text, 50)).toBe('a'.repeat(49));
    expect(cutText(text, 51)).toBe('a'.repeat(49) + '😀');
    expect(cutText('short', 50)).toBe('short');
  });

  it.each([
    [['Chip 2', 'Other 7'], 'Chip 8'],
    [['Chip'], 'Chip 1'],
    [[], 'Chip'],
    [['Something'], 'Chip'],
    [['Chip', 'Chip 3'], 'Chip 4'],
  ])('nextNumberedName(%j, Chip) is %s', (names, expected) => {
    expect(nextNumberedName(names, 'Chip')).toBe(expected);
  });

  it('compares and capitalises', () => {
    expect(sameText('  Hello ', 'hello')).toBe(true);
    expect(capitalizeFirst('istanbul', 'tr')).toBe('İstanbul');
    expect(capitalizeFirst('', 'en')).toBe('');
  });
});

describe('fields', () => {
  it.each([
    [30, 0.3],
    [0.3, 0.3],
    ['45', 0.45],
    [100, 1],
    [0, 0],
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
    const r = phoneField.safeParse('+0123456789012');
    expect(r.error?.issues[0]?.message).toBe('Invalid phone number format. Try adding the country code.');
    expect(phoneField.safeParse('12345').success).toBe(false);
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

describe('storage', () => {
  it('reads, writes and removes', () => {
    expect(persistentStorage.write('k', '{"a":1}')).toEqual({ ok: true });
    expect(persistentStorage.read('k')).toBe('{"a":1}');
    expect(readStoredJson('k', null)).toEqual({ a: 1 });
    persistentStorage.remove('k');
    expect(persistentStorage.read('k')).toBeNull();
    expect(pageStorage.write('p', 'x')).toEqual({ ok: true });
    expect(sessionStorage.getItem('p')).toBe('x');
  });

  it('never throws on storage failures', () => {
    vi.stubGlobal('localStorage', {
      setItem: () => {
        throw new Error('quota');
      },
      getItem: () => {
        throw new Error('denied');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    });
    try {
      expect(persistentStorage.write('k', 'v')).toEqual({ ok: false, error: 'quota' });
      expect(persistentStorage.read('k')).toBeNull();
      expect(readStoredJson('k', 7)).toBe(7);
      expect(() => persistentStorage.remove('k')).not.toThrow();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('falls back for unreadable JSON', () => {
    localStorage.setItem('bad', '{');
    expect(readStoredJson('bad', 'fallback')).toBe('fallback');
  });

  it('persists a watched field', async () => {
    const state = reactive({ list: [1] });
    const stop = persistField(state, 'list', 'saved');
    state.list.push(2);
    await nextTick();
    expect(localStorage.getItem('saved')).toBe('[1,2]');
    stop();
  });
});

describe('timing', () => {
  it('times out a slow promise', async () => {
    vi.useFakeTimers();
    const slow = new Promise<number>((resolve) => setTimeout(() => resolve(1), 1000));
    const raced = withTimeout(100, slow, new Error('late'));
    vi.advanceTimersByTime(100);
    await expect(raced).rejects.toThrow('late');
    await expect(withTimeout(100, Promise.resolve(3), 'x')).resolves.toBe(3);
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

  it('stops animating when the setter throws', () => {
    vi.useFakeTimers();
    let calls = 0;
    animateValue(
      () => 0,
      () => {
        calls++;
        throw new Error('gone');
      },
      10,
      200,
    );
    vi.advanceTimersByTime(1000);
    expect(calls).toBe(1);
  });
});
