import { beforeEach, describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({ savePath: null as string | null, calls: [] as [string, Record<string, unknown>][] }));
vi.mock('@/frame/desktop', () => ({
  getSavePath: vi.fn(async () => shell.savePath),
  invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
    shell.calls.push([name, args]);
    return name === 'plugin:fs|open' ? 7 : null;
  }),
  toBase64: (bytes: Uint8Array) => Buffer.from(bytes).toString('base64'),
}));

import { getSavePath } from '@/frame/desktop';
import { MESSAGE_CHARS, savePiecesToDisk } from './pieces';

describe('saving in pieces', () => {
  beforeEach(() => {
    shell.calls = [];
    shell.savePath = '/out/ride-processed.csv';
  });

  it('sends the pieces in messages of bounded size, the last one marked, and lets each go once sent', async () => {
    const big = 'x'.repeat(MESSAGE_CHARS - 10);
    const pieces = ['Time (s)\r\n', big, 'é,1\r\n', big];
    expect(await savePiecesToDisk(pieces, 'ride-processed.csv')).toBe('/out/ride-processed.csv');
    expect(getSavePath).toHaveBeenCalledWith('CSV', ['csv'], 'ride-processed.csv');
    const writes = shell.calls.filter(([n]) => n === 'plugin:fs|write').map(([, a]) => a);
    expect(shell.calls[0]).toEqual(['plugin:fs|open', { path: '/out/ride-processed.csv' }]);
    expect(writes.map((w) => [w.rid, w.last])).toEqual([[7, false], [7, true]]);
    const text = writes.map((w) => Buffer.from(String(w.data), 'base64').toString('utf8')).join('');
    expect(text).toBe('Time (s)\r\n' + big + 'é,1\r\n' + big);
    expect(pieces.every((p) => p === '')).toBe(true);
  });

  it('writes nothing when the dialog is cancelled', async () => {
    shell.savePath = null;
    expect(await savePiecesToDisk(['a\r\n'], 'x.csv')).toBeNull();
    expect(shell.calls).toEqual([]);
  });
});
