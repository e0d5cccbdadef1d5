import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';
import { readStorage, readStoredJson, removeStorage, storedSetting, writeStorage, writeStoredJson } from './storage';
import { animateValue } from './helpers';
import { keyCapParts, keyCapText } from './keyCaps';
import { useLatestResult } from '../composables/helpers';

class MemoryStorage {
  data = new Map<string, string>();
  getItem(k: string): string | null {
    return this.data.get(k) ?? null;
  }
  setItem(k: string, v: string): void {
    this.data.set(k, v);
  }
  removeItem(k: string): void {
    this.data.delete(k);
  }
}

const failing = {
  getItem: () => {
    throw new Error('SecurityError');
  },
  setItem: () => {
    throw new Error('QuotaExceededError');
  },
  removeItem: () => {
    throw new Error('SecurityError');
  },
};

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('storage wrappers', () => {
  it('never throw: a failed read gives null, a failed write answers ok false with the error', () => {
    vi.stubGlobal('localStorage', failing);
    expect(readStorage('k')).toBeNull();
    const result = writeStorage('k', 'v');
    expect(result.ok).toBe(false);
    expect(!result.ok && (result.error as Error).message).toBe('QuotaExceededError');
    expect(() => removeStorage('k')).not.toThrow();
    expect(readStoredJson('k', 7)).toBe(7);
  });

  it('work without any storage at all', () => {
    vi.stubGlobal('localStorage', undefined);
    expect(readStorage('k')).toBeNull();
    expect(writeStorage('k', 'v').ok).toBe(false);
  });

  it('read and write JSON with a fallback for unparsable text', () => {
    const memory = new MemoryStorage();
    vi.stubGlobal('localStorage', memory);
    expect(writeStoredJson('a', { x: 1 })).toEqual({ ok: true });
    expect(readStoredJson('a', null)).toEqual({ x: 1 });
    memory.setItem('b', '{oops');
    expect(readStoredJson('b', 'fallback')).toBe('fallback');
    expect(writeStoredJson('c', undefined).ok).toBe(false);
  });

  it('a stored setting writes every change back as JSON', async () => {
    const memory = new MemoryStorage();
    vi.stubGlobal('localStorage', memory);
    memory.setItem('tarvo:optimizeSettings', '{"steps":3}');
    const setting = storedSetting('tarvo:optimizeSettings', { steps: 1 });
    expect(setting.value).toEqual({ steps: 3 });
    setting.value.steps = 5;
    await nextTick();
    expect(memory.getItem('tarvo:optimizeSettings')).toBe('{"steps":5}');
  });
});

describe('value animation', () => {
  it('steps every 50 ms to the target and stops when setting fails', () => {
    vi.useFakeTimers();
    const seen: number[] = [];
    animateValue(0, 100, 200, (v) => void seen.push(v));
    vi.advanceTimersByTime(1000);
    expect(seen).toEqual([25, 50, 75, 100]);
    const stopped: number[] = [];
    animateValue(0, 100, 200, (v) => {
      stopped.push(v);
      return false;
    });
    vi.advanceTimersByTime(1000);
    expect(stopped).toEqual([25]);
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
