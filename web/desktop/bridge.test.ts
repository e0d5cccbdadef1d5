// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { downloadAndInstall, toBase64, writeFile, askDialog, type DownloadEvent } from './api';
import { invoke, isDesktopShell, listen, ShellAbsentError, ShellRefusal } from './bridge';

type Answer = { ok: true; value: unknown } | { ok: false; error: string };

// A stand-in for the shell's end: answers each call through the same document
// events, and can push events and channel messages to the page.
function fakeShell(answer: (name: string, args: Record<string, unknown>) => Answer) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const onInvoke = (e: Event) => {
    const { id, name, args } = JSON.parse((e as CustomEvent).detail as string);
    calls.push({ name, args });
    const reply = answer(name, args);
    queueMicrotask(() =>
      document.dispatchEvent(new CustomEvent('kinetrix:reply', { detail: JSON.stringify({ id, ...reply }) })),
    );
  };
  document.addEventListener('kinetrix:invoke', onInvoke);
  (globalThis as Record<string, unknown>).__KINETRIX_SHELL__ = { bridge: 1 };
  return {
    calls,
    push: (message: unknown) =>
      document.dispatchEvent(new CustomEvent('kinetrix:message', { detail: JSON.stringify(message) })),
    remove: () => {
      document.removeEventListener('kinetrix:invoke', onInvoke);
      delete (globalThis as Record<string, unknown>).__KINETRIX_SHELL__;
    },
  };
}

describe('outside the shell', () => {
  it('reports that the shell is absent instead of failing obscurely', async () => {
    expect(isDesktopShell()).toBe(false);
    await expect(invoke('plugin:window|close')).rejects.toThrow(
      new ShellAbsentError('plugin:window|close'),
    );
    await expect(invoke('plugin:window|close')).rejects.toThrow(
      'The desktop shell is not present, so plugin:window|close cannot be called.',
    );
    await expect(listen('desktop-login-url', () => undefined)).rejects.toBeInstanceOf(ShellAbsentError);
  });
});

describe('inside the shell', () => {
  let shell: ReturnType<typeof fakeShell>;
  afterEach(() => shell.remove());

  beforeEach(() => {
    shell = fakeShell((name, args) => {
      if (name === 'plugin:window|set_title') {
        return { ok: false, error: "The operation plugin:window|set_title is not permitted for the application's pages." };
      }
      if (name === 'plugin:window|is_maximized') return { ok: true, value: true };
      if (name === 'plugin:event|listen') return { ok: true, value: args.handler };
      if (name === 'plugin:dialog|message') return { ok: true, value: 'Install' };
      return { ok: true, value: null };
    });
  });

  it('answers calls with their value and refusals with the sentence', async () => {
    expect(await invoke('plugin:window|is_maximized')).toBe(true);
    const refused = await invoke('plugin:window|set_title', { value: 'x' }).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(ShellRefusal);
    expect((refused as Error).message).toBe(
      "The operation plugin:window|set_title is not permitted for the application's pages.",
    );
    expect(shell.calls.map((c) => c.name)).toEqual(['plugin:window|is_maximized', 'plugin:window|set_title']);
  });

  it('keeps concurrent calls apart', async () => {
    const [a, b] = await Promise.all([invoke('plugin:window|is_maximized'), invoke('plugin:window|minimize')]);
    expect([a, b]).toEqual([true, null]);
  });

  it('delivers events to their listener until it stops listening', async () => {
    const seen: unknown[] = [];
    const stop = await listen<string>('desktop-login-url', (e) => seen.push(e.payload));
    const handler = shell.calls[0]!.args.handler as number;
    shell.push({ kind: 'event', event: 'desktop-login-url', id: handler, payload: 'https://app.kinetrix.app/auth/desktop' });
    shell.push({ kind: 'event', event: 'desktop-login-url', id: handler + 1000, payload: 'not mine' });
    stop();
    await Promise.resolve();
    shell.push({ kind: 'event', event: 'desktop-login-url', id: handler, payload: 'after' });
    expect(seen).toEqual(['https://app.kinetrix.app/auth/desktop']);
    expect(shell.calls.at(-1)).toEqual({
      name: 'plugin:event|unlisten',
      args: { event: 'desktop-login-url', eventId: handler },
    });
  });

  it('ignores malformed messages from the document', async () => {
    document.dispatchEvent(new CustomEvent('kinetrix:reply', { detail: 'not json' }));
    document.dispatchEvent(new CustomEvent('kinetrix:message', { detail: '{"id":"x"}' }));
    expect(await invoke('plugin:window|is_maximized')).toBe(true);
  });

  it('passes download progress through a channel', async () => {
    const events: DownloadEvent[] = [];
    const done = downloadAndInstall((e) => events.push(e));
    const id = shell.calls.at(-1)!.args.onEvent as number;
    shell.push({ kind: 'channel', id, message: { event: 'Started', data: { contentLength: 3 } } });
    shell.push({ kind: 'channel', id, message: { event: 'Progress', data: { chunkLength: 3 } } });
    shell.push({ kind: 'channel', id, message: { event: 'Finished', data: {} } });
    await done;
    expect(events.map((e) => e.event)).toEqual(['Started', 'Progress', 'Finished']);
  });

  it('sends bytes as base64 and reads the ask dialog by its ok label', async () => {
    await writeFile('/tmp/x.bin', new Uint8Array([0, 1, 2, 255]));
    expect(shell.calls.at(-1)!.args).toEqual({ path: '/tmp/x.bin', data: 'AAEC/w==' });
    expect(toBase64(new Uint8Array(100_000).fill(65))).toBe(btoa('A'.repeat(100_000)));
    expect(await askDialog('Kinetrix 3.2.0 is available.', { title: 'Update available', okLabel: 'Install', cancelLabel: 'Later' })).toBe(true);
    expect(shell.calls.at(-1)!.args).toEqual({
      message: 'Kinetrix 3.2.0 is available.',
      title: 'Update available',
      kind: 'info',
      buttons: { ok: 'Install', cancel: 'Later' },
    });
  });
});

