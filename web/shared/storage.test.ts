// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { nextTick, reactive } from 'vue';
import {
  pageStorage,
  persistField,
  persistentStorage,
  readStoredJson,
  storedSetting,
  writeStoredJson,
} from './storage';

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
  localStorage.clear();
  sessionStorage.clear();
});

describe('storage wrappers', () => {
  it('read, write and remove in persistent and per-page storage', () => {
    expect(persistentStorage.write('k', '{"a":1}')).toEqual({ ok: true });
    expect(persistentStorage.read('k')).toBe('{"a":1}');
    expect(readStoredJson('k', null)).toEqual({ a: 1 });
    persistentStorage.remove('k');
    expect(persistentStorage.read('k')).toBeNull();
    expect(pageStorage.write('p', 'x')).toEqual({ ok: true });
    expect(sessionStorage.getItem('p')).toBe('x');
  });

  it('never throw: a failed read gives null, a failed write answers ok false with the message', () => {
    vi.stubGlobal('localStorage', failing);
    expect(persistentStorage.read('k')).toBeNull();
    expect(persistentStorage.write('k', 'v')).toEqual({ ok: false, error: 'QuotaExceededError' });
    expect(() => persistentStorage.remove('k')).not.toThrow();
    expect(readStoredJson('k', 7)).toBe(7);
  });

  it('work without any storage at all', () => {
    vi.stubGlobal('localStorage', undefined);
    expect(persistentStorage.read('k')).toBeNull();
    expect(persistentStorage.write('k', 'v').ok).toBe(false);
  });

  it('read and write JSON with a fallback for unparsable text', () => {
    expect(writeStoredJson('a', { x: 1 })).toEqual({ ok: true });
    expect(readStoredJson('a', null)).toEqual({ x: 1 });
    localStorage.setItem('b', '{oops');
    expect(readStoredJson('b', 'fallback')).toBe('fallback');
    expect(writeStoredJson('c', undefined).ok).toBe(false);
  });
});

describe('stored fields', () => {
  it('a watched field is written back on every change', async () => {
    const state = reactive({ list: [1] });
    const stop = persistField(state, 'list', 'saved');
    state.list.push(2);
    await nextTick();
    expect(localStorage.getItem('saved')).toBe('[1,2]');
    stop();
  });

  it('a stored setting starts from the stored value and writes every change back as JSON', async () => {
    localStorage.setItem('tarvo:optimizeSettings', '{"steps":3}');
    const setting = storedSetting('tarvo:optimizeSettings', { steps: 1 });
    expect(setting.value).toEqual({ steps: 3 });
    setting.value.steps = 5;
    await nextTick();
    expect(localStorage.getItem('tarvo:optimizeSettings')).toBe('{"steps":5}');
  });
});
