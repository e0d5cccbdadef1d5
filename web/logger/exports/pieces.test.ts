import { beforeEach, describe, expect, it, vi } from 'vitest';

const shell = vi.hoisted(() => ({ savePath: null as string | null, calls: [] as [string, Record<string, unknown>][] }));
vi.mock('@/desktop', () => ({
  savesInBrowser: () => false,
  downloadParts: vi.fn(),
  getSavePath: vi.fn(async () => shell.savePath),
  invoke: vi.fn(async (name: string, args: Record<string, unknown>) => {
    shell.calls.push([name, args]);
    return name === 'plugin:fs|open' ? 7 : null;
  }),
}));

import { getSavePath } from '@/desktop';
import { MESSAGE_BYTES, base64InScript, base64Of, savePiecesToDisk } from './pieces';

describe('saving in pieces', () => {
  beforeEach(() => {
    shell.calls = [];
    shell.savePath = '/out/ride-processed.csv';
  });

  it('sends the pieces in messages of bounded size, the last one marked, and lets each go once sent', async () => {
    const encode = (text: string) => new TextEncoder().encode(text);
    const big = 'x'.repeat(MESSAGE_BYTES - 10);
    const pieces = [encode('Time (s)\r\n'), encode(big), encode('é,1\r\n'), encode(big)];
    expect(await savePiecesToDisk(pieces, 'ride-processed.csv')).toBe('/out/ride-processed.csv');
    expect(getSavePath).toHaveBeenCalledWith('CSV', ['csv'], 'ride-processed.csv');
    const writes = shell.calls.filter(([n]) => n === 'plugin:fs|write').map(([, a]) => a);
    expect(shell.calls[0]).toEqual(['plugin:fs|open', { path: '/out/ride-processed.csv' }]);
    expect(writes.map((w) => [w.rid, w.last])).toEqual([[7, false], [7, true]]);
    const text = writes.map((w) => Buffer.from(String(w.data), 'base64').toString('utf8')).join('');
    expect(text).toBe('Time (s)\r\n' + big + 'é,1\r\n' + big);
    expect(pieces.every((p) => p.length === 0)).toBe(true);
  });

  it.each([0, 1, 2, 3, 4, 5, 300])('encodes %i bytes as base64', (n) => {
    const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 97 + 255) & 255);
    expect(base64InScript(bytes)).toBe(Buffer.from(bytes).toString('base64'));
    expect(base64Of(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });

  it('prefers the engine\'s own encoder', () => {
    const bytes = Object.assign(new Uint8Array([1, 2, 3]), { toBase64: () => 'engine' });
    expect(base64Of(bytes)).toBe('engine');
  });

  it('writes nothing when the dialog is cancelled', async () => {
    shell.savePath = null;
    expect(await savePiecesToDisk([new Uint8Array([97])], 'x.csv')).toBeNull();
    expect(shell.calls).toEqual([]);
  });
});
