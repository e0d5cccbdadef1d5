// Reading the account side's documents: defaults, lenient fields and the
// issue lines of a refusal.
import { describe, expect, it } from 'vitest';
import { inboxMessageSchema, userDocumentSchema } from './account';
import { issueLines, userClaimsSchema } from './claims';
import { defaultDaqSettings } from '@/settings/daqSettings';

describe('user document', () => {
  it('fills every default of a bare document', () => {
    const doc = userDocumentSchema.parse({ email: 'me@example.org', phoneNumber: null, block_ext: true });
    expect(doc).toMatchObject({ phoneNumber: '', block_ext: 1, team_id: '', team_perm: 0, alerts: {}, dashboardOrder: [] });
    expect(doc.x_settings).toMatchObject({ screenStyle: 1, singleKeyShortcuts: true, plotSettings: { coordinateSystem: 2, dragSnap: 0.1 } });
    expect(doc.x_settings.infoPanel).toMatchObject({ wheelTravel: true, energy: false, wheelRateEnd: false });
    expect(doc.activeDashboard).toEqual({ public: '', private: '', team: '' });
    expect(doc.daqSettings).toEqual(defaultDaqSettings());
  });

  it('defaults only the bad field of daqSettings and keeps the other stored ones', () => {
    const doc = userDocumentSchema.parse({
      email: 'me@example.org',
      daqSettings: { adcBits: 20, forkTravel: 150, zeroMode: { kind: 'fixed', frontAdc: 10, rearAdc: 20 }, leverageSource: { kind: 'scalar', leverage: 11 } },
    });
    expect(doc.daqSettings).toMatchObject({ adcBits: 12, forkTravel: 150, zeroMode: { kind: 'fixed', frontAdc: 10, rearAdc: 20 } });
    expect(doc.daqSettings.leverageSource).toEqual({ kind: 'scalar', leverage: 2.5 });
    expect(userDocumentSchema.parse({ email: 'me@example.org', daqSettings: 'text' }).daqSettings).toEqual(defaultDaqSettings());
  });

  it('reads a stray drag snap as 0.1 but refuses a screen style outside its choices, with issue lines', () => {
    const snap = userDocumentSchema.parse({ email: 'a@example.org', x_settings: { plotSettings: { dragSnap: 0.25 } } });
    expect(snap.x_settings.plotSettings.dragSnap).toBe(0.1);
    const refused = userDocumentSchema.safeParse({ email: 'a@example.org', x_settings: { screenStyle: 5 } });
    expect(refused.success).toBe(false);
    expect(issueLines(refused.error!)).toBe('x_settings.screenStyle: Invalid input (invalid_union)');
  });
});

describe('claims and inbox', () => {
  it.each([
    [{ team_perm: '' }, 0],
    [{ team_perm: 2 }, 2],
    [{}, 0],
  ])('reads team_perm %o as %d', (claims, perm) => {
    expect(userClaimsSchema.parse({ sub: 'u', email: 'u@example.org', ...claims })).toMatchObject({ team_perm: perm, app_admin: false });
  });

  it('reads accept data text as an object, and unreadable text as {}', () => {
    const msg = inboxMessageSchema.parse({ msg: 'Join', type: 'team_invite', accept_data: '{"team":"t1"}', decline_data: 'nope' });
    expect(msg).toMatchObject({ accept_data: { team: 't1' }, decline_data: {} });
    expect(msg.id).toMatch(/^[A-Za-z0-9]{20}$/);
  });
});
