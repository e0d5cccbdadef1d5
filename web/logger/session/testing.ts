// The page's stores over a scripted worker and a stand-in user store, for
// tests. Each call makes a fresh pinia.
import { createPinia, setActivePinia } from 'pinia';
import { reactive } from 'vue';
import { vi } from 'vitest';
import type { ApiResult } from '@/cloud';
import { DaqWorkerClient } from '../client';
import { fakeWorkers, runFile, seriesData, type FakeWorker } from '../client/testing';
import type { DaqUserSource } from './daqSettings';
import { defineDaqStores, type DaqStoreOptions } from './stores';

export { runFile, seriesData };

export interface StandInUser extends DaqUserSource {
  state: { claims: unknown; userInfo: { daqSettings?: unknown } | null };
  /** The answer of the next writes; a success that stores the fields by default. */
  answer: ApiResult<null> | null;
}

export function standInUser(daqSettings: unknown = {}): StandInUser {
  const user: StandInUser = reactive({
    state: { claims: { sub: 'u1' }, userInfo: { daqSettings } },
    answer: { error: false, status: 'success', message: '', data: null } as ApiResult<null> | null,
    updateUserData: vi.fn(async (fields: Record<string, unknown>) => {
      const answer = user.answer;
      if (answer && !answer.error && user.state.userInfo) Object.assign(user.state.userInfo, fields);
      return answer;
    }),
  }) as StandInUser;
  return user;
}

export function daqHarness(options: Partial<DaqStoreOptions> & { daqSettings?: unknown } = {}) {
  setActivePinia(createPinia());
  const workers = fakeWorkers();
  const user = standInUser(options.daqSettings);
  const logger = { emit: vi.fn(), toast: vi.fn(() => '') };
  const defined = defineDaqStores({
    user: () => user,
    createClient: () => new DaqWorkerClient({ createWorker: workers.create }),
    logger,
    ...options,
  });
  const stores = defined.useDaqStores();
  /** The decode id a run was kept under in the last keep. */
  const decodeIdOf = (runId: number): number => {
    const at = stores.runs.keptIds.indexOf(runId);
    return workers.last.keptDecodeIds[at]!;
  };
  return { ...stores, defined, workers, user, logger, decodeIdOf, get worker(): FakeWorker { return workers.last; } };
}

export type DaqHarness = ReturnType<typeof daqHarness>;

/** Lets pending promise callbacks run (timers are fake). */
export const settle = () => vi.advanceTimersByTimeAsync(0);

/**
 * Decodes a run in the scripted worker, answers its distance series (`distance`
 * points over the duration, none by default) and its processing.
 */
export async function decodeAndProcess(
  h: DaqHarness,
  runId: number,
  { duration = 10, distance = 0, report = {} as Record<string, unknown> } = {},
): Promise<void> {
  const decodeId = h.decodeIdOf(runId);
  h.worker.decoded(decodeId, { duration, report });
  await settle();
  answerProcess(h, decodeId, duration);
  await settle();
  answerDistance(h, decodeId, distance, duration);
  await settle();
}

/** Answers the open distance request of a decode with n points evenly over the duration at 5 m/s. */
export function answerDistance(h: DaqHarness, decodeId: number, n: number, duration: number): void {
  const request = h.worker.unanswered('series').find((r) => r.decodeId === decodeId && r.key === 'distance');
  if (!request) throw new Error(`no distance request for decode ${decodeId}`);
  const x = Array.from({ length: n }, (_, i) => (n > 1 ? (i * duration) / (n - 1) : 0));
  h.worker.reply(request, { data: seriesData(x, x.map((t) => 5 * t)) });
}

export function answerProcess(h: DaqHarness, decodeId: number, duration: number, channels = ['time', 'front_filtered']): void {
  const request = h.worker.unanswered('process').find((r) => r.decodeId === decodeId);
  if (!request) throw new Error(`no process request for decode ${decodeId}`);
  h.worker.reply(request, { report: { durationS: duration, rateHz: 1000, channels } });
}
