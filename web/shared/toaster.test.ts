// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Toaster, setErrorReportSink, TOAST_LIFETIME_MS, type LogErrorReport } from './toaster';
import { toastSegments } from './toastText';
import { withFakeToastTimers } from './testing';

describe('Toaster.emit', () => {
  let reports: LogErrorReport[];
  const spies = {
    info: vi.spyOn(console, 'info'),
    warn: vi.spyOn(console, 'warn'),
    error: vi.spyOn(console, 'error'),
  };

  beforeEach(() => {
    reports = [];
    setErrorReportSink((r) => reports.push(r));
    for (const s of Object.values(spies)) s.mockReset().mockImplementation(() => undefined);
    localStorage.setItem('active-user', 'uid-7');
  });
  afterEach(() => setErrorReportSink(null));

  it('writes nothing and reports nothing at level debug', () => {
    Toaster.emit('hidden', 'debug');
    expect(reports).toEqual([]);
    for (const s of Object.values(spies)) expect(s).not.toHaveBeenCalled();
  });

  it('writes the four-line block with defaults and the additional data', () => {
    Toaster.emit('Solve took long', 'warn', { additionalData: { ms: 900 } });
    expect(spies.warn).toHaveBeenNthCalledWith(1, 'WARN:\nmsg: Solve took long,\ncode: N/A,\nfeature: General');
    expect(spies.warn).toHaveBeenNthCalledWith(2, 'Additional data:', { ms: 900 });
    expect(reports).toEqual([]);
  });

  it('reports a text error with the data fields in the payload', () => {
    Toaster.emit('Save failed', 'error', { code: 'E1', feature: 'Files', additionalData: { bike: 'b1' } });
    expect(reports).toHaveLength(1);
    const r = reports[0]!;
    expect(r.transaction).toBe('log-error');
    expect(r.errorType).toBe('Files');
    expect(r.value).toBe('Save failed');
    expect(r.fingerprint).toEqual(['log-error', 'Files', 'Save failed']);
    expect(r.extra).toMatchObject({
      user: 'uid-7',
      domain: 'web',
      level: 'error',
      message: 'Save failed',
      payload: { code: 'E1', feature: 'Files', bike: 'b1' },
    });
    expect(typeof r.extra.timestamp).toBe('number');
    expect(spies.error).toHaveBeenCalled();
  });

  it('reports an error object by its stack, and skipConsole silences only the console', () => {
    const error = new Error('boom');
    Toaster.emit(error, 'error', { skipConsole: true });
    expect(reports[0]!.value).toBe('boom');
    expect(reports[0]!.extra.message).toBe(error.stack);
    expect(reports[0]!.extra.payload).toMatchObject({ code: 'N/A', feature: 'General', message: error, additionalData: null });
    expect(spies.error).not.toHaveBeenCalled();
  });

  it('with skipReporting writes the block only', () => {
    const error = new Error('quiet');
    Toaster.emit(error, 'error', { skipReporting: true });
    expect(reports).toEqual([]);
    expect(spies.error).toHaveBeenNthCalledWith(1, 'ERROR:\nmsg: error,\ncode: N/A,\nfeature: General');
    expect(spies.error).toHaveBeenNthCalledWith(2, error);
  });

  it('survives a reporter that throws', () => {
    setErrorReportSink(() => {
      throw new Error('offline');
    });
    expect(() => Toaster.emit('x', 'error')).not.toThrow();
  });
});

describe('toasts', () => {
  withFakeToastTimers();

  it('two toasts raised 1 s apart leave 1 s apart', () => {
    const a = Toaster.toast('first');
    vi.advanceTimersByTime(1000);
    const b = Toaster.toast('second', 'success');
    vi.advanceTimersByTime(4000);
    expect(Toaster.toasts.map((t) => t.id)).toEqual([b]);
    vi.advanceTimersByTime(1000);
    expect(Toaster.toasts).toHaveLength(0);
    expect(a).not.toBe(b);
  });

  it('updates and burns of unknown or removed toasts change nothing', () => {
    const keep = Toaster.toast('keep', 'warn', { persists: true });
    const gone = Toaster.toast('gone');
    Toaster.burnToast(gone);
    Toaster.updateToast(gone, 'changed');
    Toaster.burnToast('no-such-id');
    vi.advanceTimersByTime(TOAST_LIFETIME_MS);
    expect(Toaster.toasts.map((t) => [t.id, t.message])).toEqual([[keep, 'keep']]);
  });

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
