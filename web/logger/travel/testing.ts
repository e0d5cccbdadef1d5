// A travel-map source over the memory cloud with one signed-in user, the
// real settings store and the page's solver, for tests and the benchmark.
import { readFileSync } from 'node:fs';
import { reactive } from 'vue';
import { vi } from 'vitest';
import type { BikeDefinition } from '@/bike/schema';
import { bikeInfoSchema, readStoredBike, type BikeInfo } from '@/bike/stored';
import { cloudSuccess, createCloudDataService, type UserClaims } from '@/cloud';
import { MemoryCloud } from '@/cloud/adapters/memory';
import { daqSettingsSetup } from '../session/daqSettings';
import { pageSolver, type TravelSolver } from './solve';
import { createTravelMapSource } from './travelMapSource';

/** How long the helpers wait for the cloud and the solver: generous, for busy machines. */
export const WAIT = { timeout: 10_000 };

const ME = { sub: 'me', email: 'me@example.org', app_admin: false, team_perm: 0 } as UserClaims;

/** A bike of the solver's fixtures, read as a stored bike. */
export function fixtureBike(name: string, fields: Partial<BikeDefinition> = {}): BikeDefinition {
  const text = readFileSync(`pivrax/tests/fixtures/bikes/${name}.json`, 'utf8');
  return { ...readStoredBike(JSON.parse(text)), database: 1, ...fields };
}

export async function travelHarness(daqSettings: Record<string, unknown> = {}) {
  const cloud = new MemoryCloud();
  cloud.seedUsers([{ uid: 'me', email: ME.email }]);
  const port = cloud.connect();
  await port.auth.signInWithCustomToken(cloud.mintCustomToken('me'));
  let clock = Date.UTC(2025, 0, 1);
  const service = createCloudDataService({ port, logger: { emit: vi.fn() }, now: () => new Date((clock += 60_000)) });
  const state = reactive({
    claims: ME as UserClaims | null,
    userInfo: { daqSettings } as { daqSettings: unknown },
    publicBikes: [] as BikeInfo[],
    privateBikes: [] as BikeInfo[],
    teamBikes: [] as BikeInfo[],
  });
  const stopList = service.subscribeCollection(
    service.getCollectionRef(1, 'me', 'bike-info'),
    (list) => (state.privateBikes = list),
    bikeInfoSchema,
  );
  const updateUserData = vi.fn(async (fields: Record<string, unknown>) => {
    Object.assign(state.userInfo, fields);
    return cloudSuccess(null);
  });
  const logger = { emit: vi.fn(), toast: vi.fn(() => '') };
  const settings = daqSettingsSetup(() => ({ state, updateUserData }), logger);
  const loadBike = vi.fn((listing: BikeInfo, library: number) => service.loadBike(listing, state.claims!, library));
  const toast = vi.fn();
  const solver = { solve: vi.fn(pageSolver.solve), shockStroke: vi.fn(pageSolver.shockStroke) } satisfies TravelSolver;
  const source = createTravelMapSource(
    {
      settings: () => settings.settings.value,
      updateDaqSettings: settings.updateDaqSettings,
      isSignedIn: () => state.claims !== null,
      bikeList: (library) => (library === 1 ? state.privateBikes : []),
      loadBike,
      toast,
    },
    { solver },
  );

  /** Saves a bike to the private library (again when it has an id) and waits for its listing. */
  async function saveBike(bike: BikeDefinition): Promise<BikeDefinition> {
    const saved = await service.saveBike(bike, ME, !!bike.id);
    if (saved.error || !saved.data) throw new Error(saved.message);
    const stamp = saved.data.dateUpdated.getTime();
    await vi.waitFor(() => {
      if (!state.privateBikes.some((l) => l.id === saved.data!.id && l.dateUpdated.getTime() === stamp)) throw new Error('not listed yet');
    }, WAIT);
    return saved.data;
  }

  const whenSettled = () =>
    vi.waitFor(() => {
      if (source.travelMap.value.status === 'pending') throw new Error('still pending');
    }, WAIT);

  return {
    cloud,
    state,
    settings,
    source,
    solver,
    loadBike,
    toast,
    logger,
    updateUserData,
    saveBike,
    whenSettled,
    close: () => {
      stopList();
      port.close();
    },
  };
}

export type TravelHarness = Awaited<ReturnType<typeof travelHarness>>;
