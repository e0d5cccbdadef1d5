import { afterEach, describe, expect, it, vi } from 'vitest';
import { evaluateExpression } from './expression';
import { LoaderState } from './loaderState';
import { html, trustHtml } from './trustedHtml';
import { keyCapParts, keyCapText } from './keyCaps';
import { useLatestResult } from '../composables/helpers';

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

describe('key caps', () => {
  it('writes shortcuts per platform', () => {
    expect(keyCapParts('Ctrl + Shift + S', true)).toEqual(['⌘', '⇧', 'S']);
    expect(keyCapText('Ctrl + Shift + S', true)).toBe('⌘⇧S');
    expect(keyCapText('Ctrl + Shift + S', false)).toBe('Ctrl+Shift+S');
  });
});

describe('useLatestResult', () => {
  it('applies only the newest run and reports loading only while there is no data', async () => {
    const resolvers: ((v: { error: boolean; data: number | null }) => void)[] = [];
    const result = useLatestResult<number>({
      action: () => new Promise((resolve) => resolvers.push(resolve)),
    });
    expect(result.loading.value).toBe(true);
    void result.refetch();
    resolvers[1]!({ error: false, data: 2 });
    await Promise.resolve();
    await Promise.resolve();
    resolvers[0]!({ error: false, data: 1 });
    await Promise.resolve();
    await Promise.resolve();
    expect(result.data.value).toBe(2);
    void result.refetch();
    expect(result.loading.value).toBe(false);
    expect(result.fetching.value).toBe(true);
    resolvers[2]!({ error: true, data: null });
    await Promise.resolve();
    await Promise.resolve();
    expect(result.error.value?.error).toBe(true);
    expect(result.data.value).toBe(2);
  });
});
