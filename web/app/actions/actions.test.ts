// @vitest-environment happy-dom
// Desktop actions: opening bike files through the shell's dialog and file
// reads, saving local bikes (a refused write, a file that was only opened, a
// cancelled dialog), and the update prompt's texts and steps.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createDefaultBike, type BikeDefinition } from '@/bike/schema';
import { createBikeData } from '@/bike/store';
import { memoryStorage, offlineSolve, offlineSteps, quietLogger } from '@/bike/store/testing';
import { FILE_TOO_LARGE_MESSAGE, MAX_BIKE_FILE_SIZE, ZIP_MESSAGE, bikeFileText } from '@/bike/files';
import { pivoraDocumentText, pivoraFile } from '@/bike/files/testing/pivoraFixture';
import { ShellRefusal } from '@/desktop/bridge';
import { openExternalLink } from '@/desktop/externalLink';
import { openLocalTextFiles, type OpenedTextFile } from '@/bike/files/desktopFiles';
import { saveBlobToDisk } from '@/desktop/api';
import { TOO_MANY_BIKES_MESSAGE, openBikeFiles } from './fileOpen';
import { saveSelectedBike, type FileSaveDeps } from './fileSave';
import { progressText, runUpdatePrompt, updateQuestion, type UpdateDeps } from './updatePrompt';

type Answer = { ok: true; value: unknown } | { ok: false; error: string };

/** The shell's end of the bridge, answering each call by name. */
function fakeShell(answer: (name: string, args: Record<string, unknown>) => Answer) {
  const calls: { name: string; args: Record<string, unknown> }[] = [];
  const onInvoke = (e: Event) => {
    const { id, name, args } = JSON.parse((e as CustomEvent).detail as string);
    calls.push({ name, args });
    const reply = answer(name, args);
    queueMicrotask(() => document.dispatchEvent(new CustomEvent('kinetrix:reply', { detail: JSON.stringify({ id, ...reply }) })));
  };
  document.addEventListener('kinetrix:invoke', onInvoke);
  (globalThis as Record<string, unknown>).__KINETRIX_SHELL__ = { bridge: 1 };
  return {
    calls,
    remove() {
      document.removeEventListener('kinetrix:invoke', onInvoke);
      delete (globalThis as Record<string, unknown>).__KINETRIX_SHELL__;
    },
  };
}

const bikes = () =>
  createBikeData({ storage: memoryStorage().storage, logger: quietLogger(), steps: offlineSteps(), solve: offlineSolve, pageEvents: false });

const named = (fields: Partial<BikeDefinition> = {}): BikeDefinition => ({
  ...createDefaultBike(),
  brand: 'Kx',
  modelYear: '2024',
  modelName: 'Trail',
  version: '1.0',
  ...fields,
});

const file = (path: string, text: string): OpenedTextFile => ({ path, content: { ok: true, value: text } });

describe('reading a chosen file', () => {
  let shell: ReturnType<typeof fakeShell> | null = null;
  afterEach(() => shell?.remove());

  it.each(['C:\\a\\b.tarvo', '/x/y/b.tarvo'])('names %s by its base name when the shell cannot read it', async (path) => {
    shell = fakeShell((name) =>
      name === 'plugin:dialog|open'
        ? { ok: true, value: path }
        : { ok: false, error: `Could not read ${path}: Permission denied.` },
    );
    const [opened] = await openLocalTextFiles('files', ['tarvo']);
    expect(opened!.content).toEqual({ ok: false, message: 'Unable to read b.tarvo.', error: `Could not read ${path}: Permission denied.` });
  });

  it('asks the shell to refuse a file larger than a bike file, and says so', async () => {
    shell = fakeShell((name) =>
      name === 'plugin:dialog|open'
        ? { ok: true, value: '/x/huge.tarvo' }
        : { ok: false, error: 'Could not read /x/huge.tarvo: the file is larger than 20 MiB.' },
    );
    const [opened] = await openLocalTextFiles('files', ['tarvo', 'json', 'ltx']);
    expect(shell.calls.map((c) => c.args)).toEqual([
      { multiple: false, directory: false, filters: [{ name: 'files', extensions: ['tarvo', 'json', 'ltx'] }] },
      { path: '/x/huge.tarvo', maxBytes: MAX_BIKE_FILE_SIZE },
    ]);
    expect(opened!.content).toMatchObject({ ok: false, message: FILE_TOO_LARGE_MESSAGE });
  });

  it('answers nothing for a cancelled dialog', async () => {
    shell = fakeShell(() => ({ ok: true, value: null }));
    expect(await openLocalTextFiles('files', ['tarvo'])).toEqual([]);
    expect(shell.calls).toHaveLength(1);
  });
});

describe('saving downloaded bytes', () => {
  let shell: ReturnType<typeof fakeShell> | null = null;
  afterEach(() => shell?.remove());

  it('proposes the name with a filter of its extension and writes the bytes to the chosen path', async () => {
    shell = fakeShell((name) => (name === 'plugin:dialog|save' ? { ok: true, value: '/out/Kx_2024.csv' } : { ok: true, value: null }));
    expect(await saveBlobToDisk(new Blob(['a,b\n']), 'Kx_2024.csv')).toBe('/out/Kx_2024.csv');
    expect(shell.calls.map((c) => c.args)).toEqual([
      { defaultPath: 'Kx_2024.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] },
      { path: '/out/Kx_2024.csv', data: btoa('a,b\n') },
    ]);
  });

  it('writes nothing when the dialog is cancelled', async () => {
    shell = fakeShell(() => ({ ok: true, value: null }));
    expect(await saveBlobToDisk('text', 'notes')).toBeNull();
    expect(shell.calls.map((c) => c.args)).toEqual([{ defaultPath: 'notes', filters: [] }]);
  });
});

describe('outside links', () => {
  it('open through open_external_url; a refusal is a warning and a missing bridge an error, both answering false', async () => {
    const emit = vi.fn();
    const invoke = vi.fn(async () => null);
    expect(await openExternalLink('https://kinetrix.app/docs', async () => ({ invoke }) as never, { emit })).toBe(true);
    expect(invoke).toHaveBeenCalledWith('open_external_url', { url: 'https://kinetrix.app/docs' });

    const refused = async () => ({ invoke: async () => Promise.reject(new ShellRefusal('open_external_url', 'The address is not allowed.')) }) as never;
    expect(await openExternalLink('https://example.org/', refused, { emit })).toBe(false);
    expect(emit).toHaveBeenLastCalledWith('Desktop external link refused', 'warn', {
      feature: 'Outside links',
      additionalData: { url: 'https://example.org/', error: 'The address is not allowed.' },
    });

    // Outside the shell the bridge does not load.
    expect(await openExternalLink('https://kinetrix.app/', undefined, { emit })).toBe(false);
    expect(emit).toHaveBeenLastCalledWith('External link bridge failed to load', 'error', {
      feature: 'Outside links',
      additionalData: { url: 'https://kinetrix.app/', error: 'The desktop shell is not present, so open_external_url cannot be called.' },
    });
  });
});

describe('file:open', () => {
  it('opens a bike file as a saved local bike that remembers its path', async () => {
    const store = bikes();
    const logger = quietLogger();
    const [uid] = await openBikeFiles({ bikes: store, logger, openFiles: async () => [file('/bikes/trail.tarvo', bikeFileText(named()))] });
    const rec = store.state.bikes.get(uid!)!;
    expect([rec.bike.database, rec.bike.filePath, rec.bike.brand]).toEqual([3, '/bikes/trail.tarvo', 'Kx']);
    expect(store.isBikeUnsaved(uid!)).toBe(false);
    expect(logger.toast).not.toHaveBeenCalled();
  });

  it('opens a bike file on the flip chip it was saved with', async () => {
    const store = bikes();
    const bike = named();
    const stock = bike.solverInfo.chipConfigs[0]!;
    bike.solverInfo.chipConfigs = [stock, { ...stock, name: 'Low' }];
    bike.solverInfo.selectedChip = 1;
    const [uid] = await openBikeFiles({ bikes: store, logger: quietLogger(), openFiles: async () => [file('/bikes/low.tarvo', bikeFileText(bike))] });
    const rec = store.state.bikes.get(uid!)!;
    expect(rec.bike.solverInfo.selectedChip).toBe(1);
    expect(rec.bike.solverInfo.chipConfigs.map((c) => c.name)).toEqual(['Default', 'Low']);
    expect(store.isBikeUnsaved(uid!)).toBe(false);
  });

  it('opens a Pivora file unsaved and without a path, so it is never written back', async () => {
    const store = bikes();
    const [uid] = await openBikeFiles({ bikes: store, logger: quietLogger(), openFiles: async () => [file('/imports/frame.ltx', pivoraFile(pivoraDocumentText()))] });
    const rec = store.state.bikes.get(uid!)!;
    expect([rec.bike.database, rec.bike.filePath]).toEqual([3, '']);
    expect(store.isBikeUnsaved(uid!)).toBe(true);
  });

  it('refuses a ZIP archive with a toast and a warning report, and opens nothing', async () => {
    const store = bikes();
    const logger = quietLogger();
    expect(await openBikeFiles({ bikes: store, logger, openFiles: async () => [file('/x/b.tarvo', 'PK\u0003\u0004…')] })).toEqual([]);
    expect(logger.toast).toHaveBeenCalledWith(ZIP_MESSAGE, 'error');
    expect(logger.emit).toHaveBeenCalledWith(ZIP_MESSAGE, 'warn', { feature: 'Bike file import' });
    expect(store.state.order).toEqual([]);
  });

  it('shows an unreadable file and reports it with its name', async () => {
    const logger = quietLogger();
    await openBikeFiles({
      bikes: bikes(),
      logger,
      openFiles: async () => [{ path: '/x/b.tarvo', content: { ok: false, message: 'Unable to read b.tarvo.', error: 'Could not read /x/b.tarvo: Permission denied.' } }],
    });
    expect(logger.toast).toHaveBeenCalledWith('Unable to read b.tarvo.', 'error');
    expect(logger.emit).toHaveBeenCalledWith('Unable to read b.tarvo.', 'error', {
      feature: 'Bike file import',
      additionalData: { fileName: 'b.tarvo', error: 'Could not read /x/b.tarvo: Permission denied.' },
    });
  });

  it('skips a bike when 18 are open and says so once', async () => {
    const store = bikes();
    for (let i = 0; i < 18; i++) store.putBike(named());
    const logger = quietLogger();
    expect(await openBikeFiles({ bikes: store, logger, openFiles: async () => [file('/b.tarvo', bikeFileText(named()))] })).toEqual([]);
    expect(logger.toast).toHaveBeenCalledWith(TOO_MANY_BIKES_MESSAGE, 'warn');
    expect(store.state.order).toHaveLength(18);
  });
});

describe('file:save of a local bike', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function setup(filePath: string, overrides: Partial<FileSaveDeps> = {}) {
    const store = bikes();
    const uid = store.putBike(named({ database: 3, filePath }))!;
    store.setInfo('Changed', 'modelName', uid);
    const cursor: string[] = [];
    const written: { path: string; model: string }[] = [];
    const deps: FileSaveDeps = {
      bikes: store,
      logger: quietLogger(),
      requestSave: vi.fn(),
      getSavePath: vi.fn(async () => '/chosen/new.tarvo'),
      writeBike: vi.fn(async (bike: BikeDefinition, path: string) => void written.push({ path, model: bike.modelName })),
      setCursor: async (icon) => void cursor.push(icon),
      nextRender: () => Promise.resolve(),
      apple: false,
      ...overrides,
    };
    return { store, uid, deps, cursor, written };
  }

  it('writes to its own file and marks it saved; the cursor comes back 300 ms later', async () => {
    const { store, uid, deps, cursor, written } = setup('/bikes/trail.tarvo');
    expect(await saveSelectedBike(deps, { forceSaveAs: false })).toBe('saved');
    expect(written).toEqual([{ path: '/bikes/trail.tarvo', model: 'Changed' }]);
    expect(deps.getSavePath).not.toHaveBeenCalled();
    expect(store.isBikeUnsaved(uid)).toBe(false);
    expect(cursor).toEqual(['wait']);
    await vi.advanceTimersByTimeAsync(299);
    expect(cursor).toEqual(['wait']);
    await vi.advanceTimersByTimeAsync(1);
    expect(cursor).toEqual(['wait', 'default']);
  });

  it('shows the shell\'s refusal of a write; the bike stays unsaved and the cursor still comes back', async () => {
    const refusal = new ShellRefusal('plugin:fs|write_text_file', 'Could not write /bikes/trail.tarvo: No space left on device.');
    const { store, uid, deps, cursor } = setup('/bikes/trail.tarvo', { writeBike: vi.fn(async () => Promise.reject(refusal)) });
    expect(await saveSelectedBike(deps)).toBe('failed');
    expect(deps.logger.toast).toHaveBeenCalledWith('Could not write /bikes/trail.tarvo: No space left on device.', 'error');
    expect(store.isBikeUnsaved(uid)).toBe(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(cursor).toEqual(['wait', 'default']);
  });

  it('asks for a file, proposing its own, when the shell holds its file as opened only', async () => {
    const path = '/bikes/trail.tarvo';
    const writeBike = vi
      .fn<FileSaveDeps['writeBike']>()
      .mockRejectedValueOnce(new ShellRefusal('plugin:fs|write_text_file', `The file ${path} was chosen to be opened, not saved, so the application may not write it.`))
      .mockResolvedValueOnce(undefined);
    const { store, uid, deps } = setup(path, { writeBike, getSavePath: vi.fn(async () => path) });
    expect(await saveSelectedBike(deps)).toBe('saved');
    expect(deps.getSavePath).toHaveBeenCalledWith('files', ['tarvo', 'json'], path);
    expect(writeBike.mock.calls.map((c) => c[1])).toEqual([path, path]);
    expect(store.isBikeUnsaved(uid)).toBe(false);
    expect(deps.logger.toast).not.toHaveBeenCalled();
  });

  it.each([
    ['a Pivora import (no path)', '', false],
    ['Save File As', '/bikes/trail.tarvo', true],
  ])('%s asks for a path; cancelling saves nothing and restores the cursor', async (_, filePath, forceSaveAs) => {
    const { store, uid, deps, cursor } = setup(filePath, { getSavePath: vi.fn(async () => null) });
    expect(await saveSelectedBike(deps, { forceSaveAs })).toBe('cancelled');
    expect(deps.getSavePath).toHaveBeenCalledWith('files', ['tarvo', 'json'], undefined);
    expect(deps.writeBike).not.toHaveBeenCalled();
    expect(store.isBikeUnsaved(uid)).toBe(true);
    await vi.advanceTimersByTimeAsync(300);
    expect(cursor).toEqual(['wait', 'default']);
  });

  it('sends a library bike to the save prompt, and refuses Save File As for it', async () => {
    const { store, deps } = setup('');
    store.putBike(named({ database: 1 }));
    const button = document.createElement('button');
    expect(await saveSelectedBike(deps, { returnTo: button })).toBe('prompt');
    expect(deps.requestSave).toHaveBeenCalledWith(button);
    expect(await saveSelectedBike(deps, { forceSaveAs: true })).toBe('library-only');
    expect(deps.logger.toast).toHaveBeenCalledWith(
      'Save File As is only for local files. Use Ctrl+S to save this bike to its library.',
      'warn',
    );
    expect(deps.writeBike).not.toHaveBeenCalled();
  });
});

describe('update prompt', () => {
  it.each([
    ['x'.repeat(300), true],
    ['x'.repeat(301), false],
    ['   ', false],
  ])('shows release notes of %#', (notes, shown) => {
    expect(updateQuestion('3.2.0', notes)).toBe(shown ? `Kinetrix 3.2.0 is available.\n\n${notes}` : 'Kinetrix 3.2.0 is available.');
  });

  it.each([
    [{ total: null, received: 0 }, 'Downloading update…'],
    [{ total: null, received: 1_500_000 }, 'Downloading update… 1.5 MB'],
    [{ total: 3_000_000, received: 1_499_999 }, 'Downloading update… 49%'],
    [{ total: 1_000, received: 1_200 }, 'Downloading update… 100%'],
  ])('reads progress %o as %s', (progress, text) => {
    expect(progressText(progress)).toBe(text);
  });

  function deps(overrides: Partial<UpdateDeps> = {}) {
    const toasts: string[] = [];
    const logger = {
      emit: vi.fn(),
      toast: vi.fn((m: string) => (toasts.push(m), 'update-toast')),
      updateToast: vi.fn((_: string, m: string) => void toasts.push(m)),
      burnToast: vi.fn(),
    };
    const base: UpdateDeps = {
      checkForUpdate: async () => ({ version: '3.2.0', currentVersion: '3.1.4', body: 'Faster solves.', date: null }),
      downloadAndInstall: async (onEvent) => {
        onEvent({ event: 'Started', data: { contentLength: null } });
        onEvent({ event: 'Progress', data: { chunkLength: 1_000_000 } });
        onEvent({ event: 'Progress', data: { chunkLength: 500_000 } });
        onEvent({ event: 'Finished', data: {} });
      },
      ask: vi.fn(async (_m: string, o: { okLabel: string }) => o.okLabel === 'Install' || o.okLabel === 'Restart'),
      message: vi.fn(async () => undefined),
      relaunch: vi.fn(async () => null),
      logger,
      ...overrides,
    };
    return { base, toasts, logger };
  }

  it('installs with its progress in one toast, then relaunches on "Restart"', async () => {
    const { base, toasts, logger } = deps();
    expect(await runUpdatePrompt(base)).toBe('restarting');
    expect(base.ask).toHaveBeenNthCalledWith(1, 'Kinetrix 3.2.0 is available.\n\nFaster solves.', {
      title: 'Update available',
      okLabel: 'Install',
      cancelLabel: 'Later',
    });
    expect(toasts).toEqual([
      'Downloading update…',
      'Downloading update…',
      'Downloading update… 1.0 MB',
      'Downloading update… 1.5 MB',
      'Installing update…',
    ]);
    expect(logger.toast).toHaveBeenCalledWith('Downloading update…', 'info', { persists: true });
    expect(logger.burnToast).toHaveBeenCalledWith('update-toast');
    expect(base.ask).toHaveBeenLastCalledWith('Restart now to finish updating? Any unsaved changes will be lost.', {
      title: 'Update installed',
      okLabel: 'Restart',
      cancelLabel: 'Later',
    });
    expect(base.relaunch).toHaveBeenCalled();
  });

  it('tells a failed install in the error dialog and reports it', async () => {
    const { base, logger } = deps({ downloadAndInstall: async () => Promise.reject(new Error('The signature does not match.')) });
    expect(await runUpdatePrompt(base)).toBe('failed');
    expect(base.message).toHaveBeenCalledWith('Kinetrix 3.2.0 could not be installed.\n\nThe signature does not match.', {
      title: 'Update failed',
      kind: 'error',
    });
    expect(logger.burnToast).toHaveBeenCalled();
    expect(logger.emit).toHaveBeenCalledWith('Desktop update install failed', 'error', expect.anything());
    expect(base.relaunch).not.toHaveBeenCalled();
  });

  it('ends quietly without an update, and counts a failed question as "Later"', async () => {
    expect(await runUpdatePrompt(deps({ checkForUpdate: async () => null }).base)).toBe('none');
    const { base, logger } = deps({ ask: async () => Promise.reject(new Error('no dialog')) });
    expect(await runUpdatePrompt(base)).toBe('declined');
    expect(logger.emit).toHaveBeenCalledWith('Desktop update prompt failed', 'error', expect.anything());
    expect(logger.toast).not.toHaveBeenCalled();
    const failed = deps({ checkForUpdate: async () => Promise.reject(new Error('offline')) });
    expect(await runUpdatePrompt(failed.base)).toBe('check-failed');
    expect(failed.logger.emit).toHaveBeenCalledWith('Desktop update check failed', 'warn', expect.anything());
  });
});
