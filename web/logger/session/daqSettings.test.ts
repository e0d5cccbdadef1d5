import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultDaqSettings } from '@/cloud';
import { daqHarness } from './testing';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('DaqSettingsStore', () => {
  it('reads each stored field on its own and falls back to the defaults without a user document', () => {
    const h = daqHarness({
      daqSettings: { forkTravel: 150, adcBits: 17, bottomOutPct: 100, brake1: 'left', zeroMode: { kind: 'fixed', frontAdc: 3, rearAdc: -1 } },
    });
    expect(h.settings.settings).toEqual({ ...defaultDaqSettings(), forkTravel: 150, bottomOutPct: 100 });
    h.user.state.userInfo = null;
    expect(h.settings.settings).toEqual(defaultDaqSettings());
  });

  it('writes the whole validated record and answers true', async () => {
    const h = daqHarness({ daqSettings: { forkTravel: 150 } });
    expect(await h.settings.updateDaqSettings({ speedZoneSplit: 300 })).toBe(true);
    expect(h.user.updateUserData).toHaveBeenCalledWith({ daqSettings: { ...defaultDaqSettings(), forkTravel: 150, speedZoneSplit: 300 } });
    expect(h.settings.settings.speedZoneSplit).toBe(300);
    expect(h.logger.toast).not.toHaveBeenCalled();
  });

  it.each([
    ['signed out', (h: ReturnType<typeof daqHarness>) => (h.user.state.claims = null), { speedZoneSplit: 300 }, 'Sign in to save DAQ settings'],
    ['a value outside its rule', () => undefined, { bottomOutPct: 101 }, 'Those DAQ settings are not valid'],
    ['a member that is not a setting', () => undefined, { speed: 1 }, 'Those DAQ settings are not valid'],
    [
      'a failed write',
      (h: ReturnType<typeof daqHarness>) => (h.user.answer = { error: true, status: 'permission-denied', message: 'Missing or insufficient permissions.', data: null }),
      { speedZoneSplit: 300 },
      'Could not save DAQ settings: Missing or insufficient permissions.',
    ],
  ])('refuses %s with its text, as a toast or quietly as a warning', async (_, arrange, partial, text) => {
    const h = daqHarness({ daqSettings: { forkTravel: 150 } });
    arrange(h);
    expect(await h.settings.updateDaqSettings(partial as never)).toBe(false);
    expect(h.logger.toast).toHaveBeenCalledWith(text, 'error');
    expect(await h.settings.updateDaqSettings(partial as never, { quiet: true })).toBe(false);
    expect(h.logger.toast).toHaveBeenCalledTimes(1);
    expect(h.logger.emit).toHaveBeenCalledWith(text, 'warn', { feature: 'DAQ' });
    expect(h.settings.settings.forkTravel).toBe(150);
  });
});
