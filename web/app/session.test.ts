// @vitest-environment happy-dom
// The session on the memory adapter: the view state follows the signed-in
// user (dark mode through the user's settings, the team library from the
// claims), and the open-bike store follows the auth state.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, disposePinia, type Pinia } from 'pinia';
import { MemoryCloud } from '@/cloud/adapters/memory';
import { createAuthService, createCloudDataService, type CloudServices } from '@/cloud';
import { startSession } from './session';
import { useBikeDataStore } from '@/stores/bikeData';
import { useViewDataStore } from '@/stores/viewData';

vi.mock('./cloudStart', () => ({ startPageCloud: () => new Promise(() => undefined), webAppOrigin: () => '' }));

let cloud: MemoryCloud;
let pinia: Pinia;
let services: CloudServices;

beforeEach(() => {
  localStorage.clear();
  cloud = new MemoryCloud();
  cloud.seedUsers([{ uid: 'u1', email: 'u1@example.org', claims: { team_id: 't1', team_perm: 1 } }]);
  const port = cloud.connect();
  services = { port, auth: createAuthService({ port }), data: createCloudDataService({ port }) };
  pinia = createPinia();
});
afterEach(() => {
  services.auth.stop();
  disposePinia(pinia);
});

const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
};

describe('the session', () => {
  it('links the view state to the user and the open bikes to the auth state', async () => {
    localStorage.setItem('isDarkMode', 'false');
    const { user } = startSession(pinia, Promise.resolve(services));
    const view = useViewDataStore(pinia);
    const bikes = useBikeDataStore(pinia);
    const handled = vi.spyOn(bikes, 'handleAuthState');
    await settle();
    expect(user.state.authChecked).toBe(true);
    expect(view.state.databaseOptions).toEqual(['Public', 'Private']);

    await services.auth.loginCustomToken(cloud.mintCustomToken('u1'));
    await settle();
    expect(handled).toHaveBeenLastCalledWith(expect.objectContaining({ uid: 'u1' }));
    expect(user.isLoggedIn).toBe(true);
    expect(view.state.databaseOptions).toEqual(['Public', 'Private', 'Team']);

    // Signed in, dark mode is the user's setting: stored in the user document, and the theme follows it.
    view.toggleDarkMode();
    await settle();
    expect(cloud.stored('user-data/u1')).toMatchObject({ x_settings: { useDarkMode: true } });
    expect(view.state.isDarkMode).toBe(true);
    expect(document.body.classList.contains('dark-mode')).toBe(true);
  });
});
